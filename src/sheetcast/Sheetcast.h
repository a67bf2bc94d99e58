// TSheetcast: fills a template workbook from the live state of its owner and leaves
// the result on screen in the spreadsheet host.
//
// The template's cells carry two kinds of markup. A placeholder, a name in square
// brackets ("[Amount]", "[Memo1.Lines]"), receives the current value of a property of
// the owner or of a component it owns. A marker row names a data set of the owner in
// its first column; its field-name cells receive the current record, and a name
// prefixed with "*" grows the row into a table of every record. The first column is
// hidden in the result. The template file itself is never changed.
//
// Around a run: OutputPath says where the workbook is saved (empty: the host's own
// folder of shown workbooks), ShowWorkbook whether it is shown or only saved, and
// SavedFileName, after the run, where it went. Diagnostics lists what the run passed
// over (see Diagnostics.h); FailOnDiagnostic makes the first of them end the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/component.h"
#include "sheetcast/Diagnostics.h"
#include "rtl/variant.h"

class TDataSet;

class TSheetcast : public TComponent {
    RTTI_CLASS(TSheetcast, TComponent)
public:
    using TComponent::TComponent;

    const std::string& TemplateFileName() const noexcept { return FTemplateFileName; }
    void SetTemplateFileName(const std::string& Value) { FTemplateFileName = Value; }

    // Where the workbook is saved: a folder (an existing one, or a path ending in "/"),
    // in which it is saved under the workbook's name without replacing a file, or a
    // file name, used as given and replaced when it exists. Empty (the default): the
    // host saves it only to show it, in a folder of its own.
    const std::string& OutputPath() const noexcept { return FOutputPath; }
    void SetOutputPath(const std::string& Value) { FOutputPath = Value; }

    // True (the default): the workbook is shown in the user's spreadsheet program at the
    // end of the run. False: it is only saved.
    bool ShowWorkbook() const noexcept { return FShowWorkbook; }
    void SetShowWorkbook(bool Value) { FShowWorkbook = Value; }

    // True: the first diagnostic ends the run with ETemplateError, as any failure does
    // (what was filled stays, the workbook is saved and shown). False (the default):
    // the run carries on and lists them in Diagnostics.
    bool FailOnDiagnostic() const noexcept { return FFailOnDiagnostic; }
    void SetFailOnDiagnostic(bool Value) { FFailOnDiagnostic = Value; }

    // After a run: the full path of the saved workbook, also when the run failed after
    // the workbook was made; empty before the first run and when no workbook was made.
    const std::string& SavedFileName() const noexcept { return FSavedFileName; }

    // After a run: what it passed over, in the order of the walk. Owned by the
    // component; cleared when a run starts.
    TTemplateDiagnostics* Diagnostics() const noexcept { return FDiagnostics.get(); }

    // The template against the owner, without filling, saving or showing anything
    // (see CheckTemplate); the result is also left in Diagnostics.
    const TTemplateDiagnostics& Check();

    // Makes a new workbook in the spreadsheet host from the template, fills every sheet
    // and shows the host. Raises when the template is missing, when no host is
    // registered, and on any failure of the host or of the owner's properties; the host
    // is shown with the workbook as far as it got.
    void Show();

private:
    // Records a diagnostic of the run or check at the sheet's cell; raises ETemplateError
    // instead when the run fails on the first one.
    void Report(const Variant& Sheet, std::int32_t Row, std::int32_t Column, TDiagnosticKind Kind,
                std::string Text, std::string Message, std::vector<std::string> Suggestions = {});
    // Makes the host, a workbook from the template, and walks every worksheet. The
    // finishing sequence runs on every exit once the host exists (Finish; a check only
    // lets the host go).
    void Run();
    void Finish(const Variant& Host, const Variant& Workbook);
    // The checks of a starred row that do not depend on its records: formulas below it
    // that will not grow with the table, and merged ranges across it.
    void CheckStarredRow(const Variant& Sheet, std::int32_t Row);
    // Reports the cells of a marker row that look meant as fields but name none: near
    // misses of a field name, and in a starred row ordinary cells between two field
    // cells, which the table empties. Texts holds the row's cells from column 2.
    void CheckFieldCells(const Variant& Sheet, std::int32_t Row, const std::vector<std::string>& Texts,
                         TDataSet& DataSet, bool Starred);
    // Walks one worksheet, hidden or not: placeholders first, then marker rows, then hides
    // column 1.
    void ProcessSheet(const Variant& Sheet);
    // Puts the value of the property that the cell's placeholder names into the cell.
    void ReplacePlaceholder(const Variant& Sheet, std::int32_t Row, std::int32_t Column);
    // Fills the marker row with its data set; returns how many rows it inserted below it.
    std::int32_t FillDataSetRow(const Variant& Sheet, std::int32_t Row);
    // Grows a starred marker row into a table of every record; returns the rows inserted.
    std::int32_t FillDataSetTable(const Variant& Sheet, std::int32_t Row, TDataSet& DataSet);

    std::string FTemplateFileName;
    std::string FOutputPath;
    bool FShowWorkbook = true;
    bool FFailOnDiagnostic = false;
    std::string FSavedFileName;
    bool FChecking = false;  // a check: nothing is filled, saved or shown, no data set moves
    std::unique_ptr<TTemplateDiagnostics> FDiagnostics = std::make_unique<TTemplateDiagnostics>();
};

// Fills the template at TemplatePath on behalf of Owner, whose properties, components
// and data sets the template names, and shows the result. Raises EArgumentError when
// Owner is null. When the run fails, the component stays owned by Owner.
void RunSheetcast(TComponent* Owner, std::string TemplatePath);
