#include "sheetcast/Sheetcast.h"

#include "automation/automation.h"
#include "rtl/text.h"

namespace {

constexpr std::string_view HostProgId = "Excel.Application";

// Events back on and the host shown. Visible is written three times: the host brings
// its window to the front reliably only after being hidden once more.
void FinishHost(const Variant& Excel)
{
    Excel.Put("EnableEvents", true);
    Excel.Put("Visible", true);
    Excel.Put("Visible", false);
    Excel.Put("Visible", true);
}

}  // namespace

void TSheetcast::DeclareRtti(TClassBuilder<TSheetcast>& c)
{
    c.Published("TemplateFileName", &TSheetcast::TemplateFileName, &TSheetcast::SetTemplateFileName);
}

void TSheetcast::Show()
{
    if (!path::FileExists(FTemplateFileName))
        throw Exception("Template file \"" + FTemplateFileName + "\" not found");
    TGUID ClassID;
    if (CLSIDFromProgID(HostProgId, ClassID) != S_OK)
        throw Exception("MS Excel application not found");

    // When the host cannot even be created there is nothing to finish: that failure
    // leaves Show as it is.
    const Variant Excel = CreateOleObject(HostProgId);
    try {
        Excel.Put("EnableEvents", false);
        Excel.Put("Visible", false);
        const Variant Workbook = Excel.Get("Workbooks").Call("Add", FTemplateFileName);
        const std::int32_t SheetCount = Workbook.Get("Sheets").Get("Count").AsInteger();
        for (std::int32_t i = 1; i <= SheetCount; ++i)
            ProcessSheet(Workbook.Get("Sheets").Get("Item", i));
        Workbook.Get("Sheets").Get("Item", 1).Call("Activate");
    } catch (...) {
        // A failure of the finishing sequence itself replaces the one that brought us here.
        FinishHost(Excel);
        throw;
    }
    FinishHost(Excel);
}

void TSheetcast::ProcessSheet(const Variant& Sheet)
{
    Sheet.Call("Activate");

    // The scan area runs from (1, 1) to one row and one column past the used range,
    // wherever the used range starts.
    const Variant UsedRange = Sheet.Get("UsedRange");
    const std::int32_t FirstRow = UsedRange.Get("Row").AsInteger();
    const std::int32_t FirstColumn = UsedRange.Get("Column").AsInteger();
    const std::int32_t RowCount = UsedRange.Get("Rows").Get("Count").AsInteger();
    const std::int32_t ColumnCount = UsedRange.Get("Columns").Get("Count").AsInteger();
    std::int32_t LastRow = FirstRow + RowCount;
    const std::int32_t LastColumn = FirstColumn + ColumnCount;

    for (std::int32_t Row = 1; Row <= LastRow; ++Row)
        for (std::int32_t Column = 1; Column <= LastColumn; ++Column)
            if (Sheet.Get("Cells", Row, Column).AsString().find('[') != std::string::npos)
                ReplacePlaceholder(Sheet, Row, Column);

    // A table that grows pushes the rest of the sheet down: the pass skips the rows it
    // inserted and goes on as far as the template's last row has moved.
    for (std::int32_t Row = 1; Row <= LastRow; ++Row) {
        if (Sheet.Get("Cells", Row, 1).AsString().empty())
            continue;
        const std::int32_t Inserted = FillDataSetRow(Sheet, Row);
        Row += Inserted;
        LastRow += Inserted;
    }

    Sheet.Get("Columns", 1).Put("Hidden", true);
}

void TSheetcast::ReplacePlaceholder(const Variant&, std::int32_t, std::int32_t) {}

std::int32_t TSheetcast::FillDataSetRow(const Variant&, std::int32_t)
{
    return 0;
}

std::int32_t TSheetcast::FillDataSetTable(const Variant&, std::int32_t, TDataSet&)
{
    return 0;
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
