#include "sheetcast/Sheetcast.h"

#include "automation/automation.h"
#include "rtl/format.h"
#include "rtl/strings.h"
#include "rtl/text.h"
#include "sheetcast/DiagnosticText.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

namespace {

constexpr std::string_view HostProgId = "Excel.Application";

// The host's search over the values of Area (formula results included), row by row and
// forwards, for the first cell after After whose text matches Pattern ("*" any text)
// in part or whole; empty when none does. Cells without a value are never found.
constexpr std::int32_t xlValues = -4163, xlWhole = 1, xlPart = 2, xlByRows = 1, xlNext = 1;

Variant FindNext(const Variant& Area, std::string_view Pattern, std::int32_t LookAt, const Variant& After)
{
    Variant Found = Area.Call("Find", std::string(Pattern), After, xlValues, LookAt, xlByRows, xlNext, false);
    const DispatchRef* Object = Found.TryGet<DispatchRef>();
    if (Object == nullptr || *Object == nullptr)
        return {};
    return Found;
}

// A sheet's Visible: -1 visible; 0 hidden and 2 very hidden, which the host cannot activate.
constexpr std::int32_t xlSheetVisible = -1;

bool IsVisible(const Variant& Sheet)
{
    return Sheet.Get("Visible").AsInteger() == xlSheetVisible;
}

// Activates the workbook's first visible sheet, chart sheets included; a workbook without
// one is left as it is. Sheet 1 is nearly always visible: the count is asked only when it
// is not.
void ActivateFirstVisibleSheet(const Variant& Workbook)
{
    const Variant Sheets = Workbook.Get("Sheets");
    for (std::int32_t i = 1, Count = 1; i <= Count; ++i) {
        const Variant Sheet = Sheets.Get("Item", i);
        if (IsVisible(Sheet)) {
            Sheet.Call("Activate");
            return;
        }
        if (i == 1)
            Count = Sheets.Get("Count").AsInteger();
    }
}

// The text that a placeholder puts in place of itself, and whether it counts as a number.
struct TRendering {
    std::string Text;
    bool Numeric = false;
};

// Renders a property's value by its declared type: the string list by name, then
// Boolean by name, then the integer, floating and string kinds; every other kind
// (enumerations, sets, other classes, events, ...) renders as empty text. Integers render
// as their own value, whatever their width and signedness.
TRendering RenderProperty(const TRttiProperty& Property, const TObject& Target)
{
    const TValue Value = Property.GetValue(Target);
    const TRttiType& Type = *Property.PropertyType();
    if (Type.Name() == "TStrings") {
        TObject* List = Value.AsObject();
        if (List == nullptr)
            return {};
        const auto* Strings = dynamic_cast<const TStrings*>(List);
        if (Strings == nullptr)
            throw EInvalidCast("Invalid class typecast");
        return {Strings->Text()};
    }
    if (Type.Name() == "Boolean")
        return {Value.AsBoolean() ? "True" : "False"};
    switch (Type.TypeKind()) {
    case tkInteger:
    case tkInt64:
        return {Value.IsUnsigned() ? IntToStr(Value.AsUInt64()) : IntToStr(Value.AsInt64()), true};
    case tkFloat:
        return {FloatToStr(Value.AsExtended()), true};
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
        return {Value.AsString()};
    default:
        return {};
    }
}

}  // namespace

void TSheetcast::DeclareRtti(TClassBuilder<TSheetcast>& c)
{
    c.Published("TemplateFileName", &TSheetcast::TemplateFileName, &TSheetcast::SetTemplateFileName)
        .Published("OutputPath", &TSheetcast::OutputPath, &TSheetcast::SetOutputPath)
        .Published("ShowWorkbook", &TSheetcast::ShowWorkbook, &TSheetcast::SetShowWorkbook)
        .Published("FailOnDiagnostic", &TSheetcast::FailOnDiagnostic, &TSheetcast::SetFailOnDiagnostic)
        .Published("SavedFileName", &TSheetcast::SavedFileName)
        .Declared(TMemberVisibility::mvPublished, "Diagnostics", &TTemplateDiagnostics::StaticClass(),
                  &TSheetcast::Diagnostics);
}

void TSheetcast::Show()
{
    FChecking = false;
    Run();
}

const TTemplateDiagnostics& TSheetcast::Check()
{
    FChecking = true;
    try {
        Run();
    } catch (...) {
        FChecking = false;
        throw;
    }
    FChecking = false;
    return *FDiagnostics;
}

void TSheetcast::Run()
{
    FDiagnostics->Clear();
    FSavedFileName.clear();
    // Something that is there but no file (a folder, a pipe, a device) is left to the host,
    // which says what it is.
    std::error_code Ignored;
    if (!path::FileExists(FTemplateFileName) &&
        (FTemplateFileName.empty() || !std::filesystem::exists(std::filesystem::path(FTemplateFileName), Ignored)))
        throw Exception("Template file \"" + FTemplateFileName + "\" not found");
    TGUID ClassID;
    if (CLSIDFromProgID(HostProgId, ClassID) != S_OK)
        throw Exception("MS Excel application not found");

    // When the host cannot even be created there is nothing to finish: that failure
    // leaves Show as it is.
    const Variant Host = CreateOleObject(HostProgId);
    Variant Workbook;
    try {
        Host.Put("EnableEvents", false);
        Host.Put("Visible", false);
        Workbook = Host.Get("Workbooks").Call("Add", FTemplateFileName);
        // Worksheets alone: a chart sheet has no cells to fill and no column to hide.
        const std::int32_t SheetCount = Workbook.Get("Worksheets").Get("Count").AsInteger();
        for (std::int32_t i = 1; i <= SheetCount; ++i)
            ProcessSheet(Workbook.Get("Worksheets").Get("Item", i));
        if (!FChecking)
            ActivateFirstVisibleSheet(Workbook);
    } catch (...) {
        // A failure of the finishing sequence itself replaces the one that brought us here.
        if (!FChecking)
            Finish(Host, Workbook);
        throw;
    }
    // A check lets the host go with its workbook unsaved: no file is written.
    if (!FChecking)
        Finish(Host, Workbook);
}

// Saves the workbook where the program asked (a workbook shown in the host's own folder
// is saved by the host as it is shown), turns events back on and shows the host. Visible
// is written three times: the host brings its window to the front reliably only after
// being hidden once more. The saved file's name is taken on every way out, so that a
// failure to show the workbook still tells where it is.
void TSheetcast::Finish(const Variant& Host, const Variant& Workbook)
{
    const auto TakeSavedFileName = [&] {
        if (Workbook.IsEmpty())
            return;
        // A workbook never saved has no file: the host gives its bare name then.
        const std::string FullName = Workbook.Get("FullName").AsString();
        if (!FullName.empty() && FullName.front() == '/')
            FSavedFileName = FullName;
    };
    try {
        if (!Workbook.IsEmpty()) {
            if (!FOutputPath.empty())
                Workbook.Call("SaveAs", FOutputPath);
            else if (!FShowWorkbook)
                Workbook.Call("Save");
        }
        Host.Put("EnableEvents", true);
        if (FShowWorkbook) {
            Host.Put("Visible", true);
            Host.Put("Visible", false);
            Host.Put("Visible", true);
        }
    } catch (...) {
        const std::exception_ptr Failure = std::current_exception();
        try {
            TakeSavedFileName();
        } catch (...) {
            // The first failure is the one to report.
        }
        std::rethrow_exception(Failure);
    }
    TakeSavedFileName();
}

void TSheetcast::Report(const Variant& Sheet, std::int32_t Row, std::int32_t Column, TDiagnosticKind Kind,
                        std::string Text, std::string Message, std::vector<std::string> Suggestions)
{
    TTemplateDiagnostic Diagnostic;
    Diagnostic.Kind = Kind;
    Diagnostic.Sheet = Sheet.Get("Name").AsString();
    Diagnostic.Row = Row;
    Diagnostic.Column = Column;
    Diagnostic.Cell = diagnostics::CellReference(Diagnostic.Sheet, Row, Column);
    Diagnostic.Text = std::move(Text);
    Diagnostic.Message = std::move(Message) + diagnostics::DidYouMean(Suggestions);
    Diagnostic.Suggestions = std::move(Suggestions);
    if (FFailOnDiagnostic && !FChecking)
        throw ETemplateError(std::move(Diagnostic));
    FDiagnostics->Add(std::move(Diagnostic));
}

void TSheetcast::ProcessSheet(const Variant& Sheet)
{
    // A hidden sheet is filled like any other but cannot be activated: the active sheet
    // stays the last visible one walked.
    if (IsVisible(Sheet))
        Sheet.Call("Activate");

    // The scan area runs from (1, 1) to one row and one column past the used range,
    // wherever the used range starts.
    const Variant UsedRange = Sheet.Get("UsedRange");
    const std::int32_t FirstRow = UsedRange.Get("Row").AsInteger();
    const std::int32_t FirstColumn = UsedRange.Get("Column").AsInteger();
    const std::int32_t RowCount = UsedRange.Get("Rows").Get("Count").AsInteger();
    const std::int32_t ColumnCount = UsedRange.Get("Columns").Get("Count").AsInteger();
    // A used range that reaches the sheet's last row or column has nothing past it.
    const std::int32_t SheetRows = Sheet.Get("Rows").Get("Count").AsInteger();
    const std::int32_t SheetColumns = Sheet.Get("Columns").Get("Count").AsInteger();
    std::int32_t LastRow = std::min(FirstRow + RowCount, SheetRows);
    const std::int32_t LastColumn = std::min(FirstColumn + ColumnCount, SheetColumns);

    // Both passes visit only the cells that hold something, through the host's search,
    // in the order of a walk row by row: a template whose few cells lie far apart costs
    // no more than one whose cells lie together. Each search goes on after the cell the
    // previous one found, and the pass ends when the search comes round to the start.
    const Variant Corner = Sheet.Get("Cells", 1, 1);
    const Variant LastCell = Sheet.Get("Cells", LastRow, LastColumn);
    const Variant Area = Sheet.Get("Range", Corner, LastCell);
    Variant After = LastCell;
    for (std::pair<std::int32_t, std::int32_t> Previous{0, 0};;) {
        const Variant Found = FindNext(Area, "[", xlPart, After);
        if (Found.IsEmpty())
            break;
        const std::pair<std::int32_t, std::int32_t> Cell{Found.Get("Row").AsInteger(), Found.Get("Column").AsInteger()};
        if (Cell <= Previous)
            break;
        ReplacePlaceholder(Sheet, Cell.first, Cell.second);
        Previous = Cell;
        After = Found;
    }

    // A table that grows pushes the rest of the sheet down: the pass skips the rows it
    // inserted and goes on as far as the template's last row has moved. Any text in
    // column 1, blanks included, makes a marker row.
    for (std::int32_t Row = 0; Row < LastRow;) {
        const Variant Top = Sheet.Get("Cells", 1, 1);
        const Variant Bottom = Sheet.Get("Cells", LastRow, 1);
        const Variant Column1 = Sheet.Get("Range", Top, Bottom);
        const Variant Found = FindNext(Column1, "*", xlWhole, Row == 0 ? Bottom : Sheet.Get("Cells", Row, 1));
        if (Found.IsEmpty())
            break;
        const std::int32_t MarkerRow = Found.Get("Row").AsInteger();
        if (MarkerRow <= Row)
            break;
        const std::int32_t Inserted = FillDataSetRow(Sheet, MarkerRow);
        Row = MarkerRow + Inserted;
        LastRow = std::min(LastRow + Inserted, SheetRows);
    }

    if (!FChecking)
        Sheet.Get("Columns", 1).Put("Hidden", true);
}

void TSheetcast::ReplacePlaceholder(const Variant& Sheet, std::int32_t Row, std::int32_t Column)
{
    // The placeholder is what stands between the first "[" and the first "]"; a cell
    // holds one at most, and a later bracketed name stays literal text.
    const std::string Text = Sheet.Get("Cells", Row, Column).AsString();
    const std::size_t Open = Text.find('[');
    const std::size_t Close = Text.find(']');
    if (Open == std::string::npos || Close == std::string::npos || Close <= Open + 1)
        return;
    const std::string Name = Text.substr(Open + 1, Close - Open - 1);
    const std::string Prefix = Text.substr(0, Open);
    const std::string Suffix = Text.substr(Close + 1);

    // "Component.Property" names a property of a component that the owner owns; a name
    // without a dot names a property of the owner itself.
    if (Owner() == nullptr)
        return;
    const TObject* Target = Owner();
    std::string PropertyName = Name;
    const std::string Placeholder = "[" + Name + "]";
    if (const std::size_t Dot = Name.find('.'); Dot != std::string::npos) {
        const std::string ComponentName = Name.substr(0, Dot);
        Target = Owner()->FindComponent(ComponentName);
        if (Target == nullptr) {
            Report(Sheet, Row, Column, TDiagnosticKind::dkUnknownComponent, Text,
                   "the placeholder " + Placeholder + " names no component of " + diagnostics::DisplayName(*Owner()),
                   diagnostics::ClosestNames(ComponentName, diagnostics::ComponentNames(*Owner(), false)));
            return;
        }
        PropertyName = Name.substr(Dot + 1);
    }
    const TRttiProperty* Property = TRttiContext().GetType(*Target)->GetProperty(PropertyName);
    if (Property == nullptr) {
        Report(Sheet, Row, Column, TDiagnosticKind::dkUnknownProperty, Text,
               "the placeholder " + Placeholder + " names no property of " + diagnostics::DisplayName(*Target),
               diagnostics::ClosestNames(PropertyName, diagnostics::PropertyNames(*Target)));
        return;
    }

    // A number standing alone goes in as a number, rounded as its text shows it.
    const TRendering Value = RenderProperty(*Property, *Target);
    if (Value.Numeric && text::Trim(Prefix).empty() && text::Trim(Suffix).empty())
        Sheet.Put("Cells", Row, Column, static_cast<double>(StrToFloat(Value.Text)));
    else
        Sheet.Put("Cells", Row, Column, Prefix + Value.Text + Suffix);
}

void RunSheetcast(TComponent* Owner, std::string TemplatePath)
{
    if (Owner == nullptr)
        throw EArgumentError("RunSheetcast needs an owner: the component whose properties and data sets the "
                             "template names");
    auto* Sheetcast = new TSheetcast(Owner);
    Sheetcast->SetTemplateFileName(TemplatePath);
    Sheetcast->Show();
    // Reached only when Show succeeded: after a failure the component stays with its
    // owner, which destroys it in its own time.
    delete Sheetcast;
}
