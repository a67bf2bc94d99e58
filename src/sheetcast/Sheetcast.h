// TSheetcast: fills a template workbook from the live state of its owner and leaves
// the result on screen in the spreadsheet host.
//
// The template's cells carry two kinds of markup. A placeholder, a name in square
// brackets ("[Amount]", "[Memo1.Lines]"), receives the current value of a property of
// the owner or of a component it owns. A marker row names a data set of the owner in
// its first column; its field-name cells receive the current record, and a name
// prefixed with "*" grows the row into a table of every record. The first column is
// hidden in the result. The template file itself is never changed.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/component.h"
#include "rtl/variant.h"

class TDataSet;

class TSheetcast : public TComponent {
    RTTI_CLASS(TSheetcast, TComponent)
public:
    using TComponent::TComponent;

    const std::string& TemplateFileName() const noexcept { return FTemplateFileName; }
    void SetTemplateFileName(const std::string& Value) { FTemplateFileName = Value; }

    // Makes a new workbook in the spreadsheet host from the template, fills every sheet
    // and shows the host. Raises when the template is missing, when no host is
    // registered, and on any failure of the host or of the owner's properties; the host
    // is shown with the workbook as far as it got.
    void Show();

private:
    // Walks one worksheet: placeholders first, then marker rows, then hides column 1.
    void ProcessSheet(const Variant& Sheet);
    // Puts the value of the property that the cell's placeholder names into the cell.
    void ReplacePlaceholder(const Variant& Sheet, std::int32_t Row, std::int32_t Column);
    // Fills the marker row with its data set; returns how many rows it inserted below it.
    std::int32_t FillDataSetRow(const Variant& Sheet, std::int32_t Row);
    // Grows a starred marker row into a table of every record; returns the rows inserted.
    std::int32_t FillDataSetTable(const Variant& Sheet, std::int32_t Row, TDataSet& DataSet);

    std::string FTemplateFileName;
};

// Fills the template at TemplatePath on behalf of Owner, whose properties, components
// and data sets the template names, and shows the result. Raises EArgumentError when
// Owner is null. When the run fails, the component stays owned by Owner.
void RunSheetcast(TComponent* Owner, std::string TemplatePath);
