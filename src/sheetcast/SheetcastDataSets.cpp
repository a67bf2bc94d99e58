// Marker rows: a row whose first column names a data set of the owner receives the
// current record in its field-name cells; with a "*" before the name it grows into a
// table of every record.
#include <algorithm>
#include <regex>
#include <span>
#include <vector>

#include "db/DB.h"
#include "sheetcast/DiagnosticText.h"
#include "sheetcast/Sheetcast.h"

namespace {

// The column count of the sheet's used range, read afresh for every marker row.
std::int32_t UsedColumnCount(const Variant& Sheet)
{
    return Sheet.Get("UsedRange").Get("Columns").Get("Count").AsInteger();
}

// The names of the data set's fields: its field objects, or its definitions while it is
// closed and has none.
std::vector<std::string> FieldNames(const TDataSet& DataSet)
{
    std::vector<std::string> Names;
    for (int i = 0; i < DataSet.FieldCount(); ++i)
        Names.push_back(DataSet.Fields(i)->FieldName());
    if (Names.empty())
        for (int i = 0; i < DataSet.FieldDefs().Count(); ++i)
            Names.push_back(DataSet.FieldDefs().Items(i).Name);
    return Names;
}

// A formula's ranges that end on Row and start at or above it: "E5:E5" in "=SUM(E5:E5)".
// References to other sheets are left out; they do not move with this sheet's rows.
std::vector<std::string> RangesEndingOn(const std::string& Formula, std::int32_t Row)
{
    static const std::regex Reference(R"((^|[^A-Za-z0-9_!.$'])\$?([A-Za-z]{1,3})\$?([0-9]{1,7}):\$?([A-Za-z]{1,3})\$?([0-9]{1,7}))");
    std::vector<std::string> Ranges;
    for (auto it = std::sregex_iterator(Formula.begin(), Formula.end(), Reference); it != std::sregex_iterator(); ++it) {
        const std::int32_t First = std::stoi((*it)[3].str());
        const std::int32_t Last = std::stoi((*it)[5].str());
        if (First <= Row && Last == Row)
            Ranges.push_back((*it)[0].str().substr((*it)[1].length()));
    }
    return Ranges;
}

}  // namespace

void TSheetcast::CheckFieldCells(const Variant& Sheet, std::int32_t Row, const std::vector<std::string>& Texts,
                                 TDataSet& DataSet, bool Starred)
{
    const std::vector<std::string> Fields = FieldNames(DataSet);
    std::size_t First = Texts.size(), Last = 0;
    for (std::size_t i = 0; i < Texts.size(); ++i)
        if (DataSet.FindField(Texts[i]) != nullptr) {
            First = std::min(First, i);
            Last = i;
        }
    for (std::size_t i = 0; i < Texts.size(); ++i) {
        const std::string& Text = Texts[i];
        if (Text.empty() || DataSet.FindField(Text) != nullptr)
            continue;
        const auto Column = static_cast<std::int32_t>(i) + 2;
        if (diagnostics::IsNearMiss(Text, Fields))
            Report(Sheet, Row, Column, TDiagnosticKind::dkUnknownField, Text,
                   Text + " is no field of " + DataSet.Name(), diagnostics::ClosestNames(Text, Fields));
        else if (Starred && i > First && i < Last)
            Report(Sheet, Row, Column, TDiagnosticKind::dkUnknownField, Text,
                   Text + " is no field of " + DataSet.Name() +
                       ", and the table leaves its column empty, since it stands between two field cells");
    }
}

void TSheetcast::CheckStarredRow(const Variant& Sheet, std::int32_t Row)
{
    // The formulas of the used range, read in one call, as the template has it now. A used
    // range too large to read at once (a cell far out on the sheet) gives the rows just
    // below the starred row, where totals stand.
    const Variant Used = Sheet.Get("UsedRange");
    std::int32_t Top = Used.Get("Row").AsInteger();
    const std::int32_t Left = Used.Get("Column").AsInteger();
    const std::int32_t UsedRows = Used.Get("Rows").Get("Count").AsInteger();
    const std::int32_t UsedColumns = Used.Get("Columns").Get("Count").AsInteger();
    const std::int32_t Bottom = Top + UsedRows - 1;
    constexpr std::int64_t MostCellsRead = 1'000'000;
    Variant Formulas;
    if (static_cast<std::int64_t>(UsedRows) * UsedColumns <= MostCellsRead) {
        Formulas = Used.Get("Formula");
    } else if (Bottom > Row && UsedColumns <= MostCellsRead) {
        Top = Row + 1;
        const std::int32_t Last =
            std::min<std::int64_t>(Bottom, Top + std::min<std::int64_t>(1000, MostCellsRead / UsedColumns) - 1);
        Formulas = Sheet.Get("Range", Sheet.Get("Cells", Top, Left), Sheet.Get("Cells", Last, Left + UsedColumns - 1))
                       .Get("Formula");
    }
    const auto CheckFormula = [&](std::int32_t CellRow, std::int32_t CellColumn, const Variant& Value) {
        if (CellRow <= Row || Value.VarType() != varUString)
            return;
        const std::string Formula = Value.AsString();
        if (Formula.empty() || Formula.front() != '=')
            return;
        for (const std::string& Range : RangesEndingOn(Formula, Row)) {
            const auto Colon = Range.find(':');
            std::string Grown = Range.substr(0, Colon + 1);
            for (const char c : Range.substr(Colon + 1))
                if (!(c >= '0' && c <= '9'))
                    Grown += c;
            Grown += std::to_string(Row + 1);
            Report(Sheet, CellRow, CellColumn, TDiagnosticKind::dkTotalWillNotGrow, Formula,
                   "the range " + Range + " of " + Formula + " ends on the starred row " + std::to_string(Row) +
                       " and will not grow with the table; leave an empty row below the starred row and end the "
                       "range there (" + Grown + ")");
        }
    };
    if (Formulas.IsArray()) {
        for (std::int32_t i = Formulas.ArrayLowBound(1); i <= Formulas.ArrayHighBound(1); ++i)
            for (std::int32_t j = Formulas.ArrayLowBound(2); j <= Formulas.ArrayHighBound(2); ++j)
                CheckFormula(Top + i - Formulas.ArrayLowBound(1), Left + j - Formulas.ArrayLowBound(2), Formulas.At(i, j));
    } else if (!Formulas.IsEmpty()) {
        CheckFormula(Top, Left, Formulas);
    }

    // A merged range across the row and the rows beside it: the rows a table inserts go
    // into the merge, and the table cannot be written there. Merges within the row are
    // fine: the row's formats, merges included, are copied down.
    const Variant Merged = Sheet.Get("Rows", Row).Get("MergeCells");
    if (Merged.VarType() == varBoolean && !Merged.AsBoolean())
        return;
    const std::int32_t ColumnCount = Left + UsedColumns - 1;
    for (std::int32_t Column = 1; Column <= ColumnCount; ++Column) {
        const Variant Area = Sheet.Get("Cells", Row, Column).Get("MergeArea");
        const std::int32_t AreaTop = Area.Get("Row").AsInteger();
        const std::int32_t AreaRows = Area.Get("Rows").Get("Count").AsInteger();
        if (AreaRows < 2)
            continue;
        const std::int32_t AreaLeft = Area.Get("Column").AsInteger();
        const std::int32_t AreaColumns = Area.Get("Columns").Get("Count").AsInteger();
        const std::string Name = diagnostics::CellName(AreaTop, AreaLeft) + ":" +
                                 diagnostics::CellName(AreaTop + AreaRows - 1, AreaLeft + AreaColumns - 1);
        Report(Sheet, Row, Column, TDiagnosticKind::dkStarredRowInMerge, Sheet.Get("Cells", Row, Column).AsString(),
               "the starred row " + std::to_string(Row) + " lies in the merged range " + Name +
                   ", which would take in the rows of the table; keep merges within the row");
        Column = AreaLeft + AreaColumns - 1;
    }
}

std::int32_t TSheetcast::FillDataSetRow(const Variant& Sheet, std::int32_t Row)
{
    // Only the first character marks a table; the name is not trimmed.
    const std::string Marker = Sheet.Get("Cells", Row, 1).AsString();
    if (Marker.empty() || Owner() == nullptr)
        return 0;
    const bool Starred = Marker.front() == '*';
    const std::string Name = Starred ? Marker.substr(1) : Marker;
    TComponent* Component = Owner()->FindComponent(Name);
    auto* DataSet = dynamic_cast<TDataSet*>(Component);
    if (DataSet == nullptr) {
        const std::string OwnerName = diagnostics::DisplayName(*Owner());
        Report(Sheet, Row, 1, TDiagnosticKind::dkUnknownDataSet, Marker,
               Component != nullptr ? "the marker " + Marker + " names " + Component->Name() + ", which is not a data set"
                                    : "the marker " + Marker + " names no data set of " + OwnerName,
               Component != nullptr ? std::vector<std::string>{}
                                    : diagnostics::ClosestNames(Name, diagnostics::ComponentNames(*Owner(), true)));
        return 0;
    }
    if (Starred)
        CheckStarredRow(Sheet, Row);
    if (FChecking) {
        // A check moves no data set and asks nothing of a closed one, whose record count
        // would end a run.
        if (!DataSet->Active()) {
            Report(Sheet, Row, 1, TDiagnosticKind::dkClosedDataSet, Marker,
                   "the marker " + Marker + " names the data set " + DataSet->Name() +
                       ", which is closed; open it before the run");
            return 0;
        }
        std::vector<std::string> Texts;
        const std::int32_t ColumnCount = UsedColumnCount(Sheet);
        for (std::int32_t Column = 2; Column <= ColumnCount; ++Column)
            Texts.push_back(Sheet.Get("Cells", Row, Column).AsString());
        CheckFieldCells(Sheet, Row, Texts, *DataSet, Starred);
        return 0;
    }
    if (Starred && DataSet->RecordCount() > 1)
        return FillDataSetTable(Sheet, Row, *DataSet);

    // The current record into the row's field cells: floats as numbers, the rest as text.
    const std::int32_t ColumnCount = UsedColumnCount(Sheet);
    std::vector<std::string> Texts;
    for (std::int32_t Column = 2; Column <= ColumnCount; ++Column) {
        Texts.push_back(Sheet.Get("Cells", Row, Column).AsString());
        const TField* Field = DataSet->FindField(Texts.back());
        if (Field == nullptr)
            continue;
        if (Field->DataType() == ftFloat)
            Sheet.Put("Cells", Row, Column, Field->AsFloat());
        else
            Sheet.Put("Cells", Row, Column, Field->AsString());
    }
    CheckFieldCells(Sheet, Row, Texts, *DataSet, Starred);
    return 0;
}

std::int32_t TSheetcast::FillDataSetTable(const Variant& Sheet, std::int32_t Row, TDataSet& DataSet)
{
    // The entries run from the first field cell to the last; an ordinary cell between
    // them is an empty entry (null here).
    const std::int32_t ColumnCount = UsedColumnCount(Sheet);
    std::vector<const TField*> Entries;
    std::int32_t FirstColumn = 0;
    std::vector<std::string> Texts;
    for (std::int32_t Column = 2; Column <= ColumnCount; ++Column) {
        Texts.push_back(Sheet.Get("Cells", Row, Column).AsString());
        const TField* Field = DataSet.FindField(Texts.back());
        if (Field != nullptr && FirstColumn == 0)
            FirstColumn = Column;
        if (FirstColumn != 0)
            Entries.push_back(Field);
    }
    while (!Entries.empty() && Entries.back() == nullptr)
        Entries.pop_back();
    CheckFieldCells(Sheet, Row, Texts, DataSet, true);
    // Without a field cell there is no column span to fill: the row stays as it is.
    if (Entries.empty())
        return 0;
    const auto EntryCount = static_cast<std::int32_t>(Entries.size());
    const std::int32_t LastColumn = FirstColumn + EntryCount - 1;

    // Every record into one array before the sheet changes.
    DataSet.Last();
    DataSet.First();
    const std::int32_t RecordCount = DataSet.RecordCount();
    // The elements are written in the array's own order, a record's entries one after
    // another; texts go into the array's shared blocks rather than a heap block each.
    Variant Values = VarArrayCreate({1, RecordCount, 1, EntryCount});
    const std::span<Variant> Items = Values.ArrayItems();
    for (std::size_t k = 0; k < Items.size() && !DataSet.Eof(); DataSet.Next())
        for (const TField* Field : Entries) {
            if (Field == nullptr)
                Values.SetArrayItemText(k, "");
            else if (Field->DataType() == ftFloat)
                Items[k] = Field->AsFloat();
            else if (const auto Text = Field->TextView())
                Values.SetArrayItemText(k, *Text);
            else
                Items[k] = Field->AsVariant();
            ++k;
        }

    // Room for the records below the marker row, which becomes the first record's row.
    for (std::int32_t i = 1; i < RecordCount; ++i)
        Sheet.Get("Rows", Row + 1).Call("Insert");
    const Variant TopLeft = Sheet.Get("Cells", Row, FirstColumn);
    const Variant TopRight = Sheet.Get("Cells", Row, LastColumn);
    const Variant BottomRight = Sheet.Get("Cells", Row + RecordCount - 1, LastColumn);
    const Variant Header = Sheet.Get("Range", TopLeft, TopRight);
    const Variant Table = Sheet.Get("Range", TopLeft, BottomRight);

    // The marker row's formats over the whole table (fill type 3: formats only), then the values.
    Header.Call("AutoFill", Table, 3);
    Table.Put("WrapText", true);
    Table.Put("VerticalAlignment", 1);
    Table.Put("Value", Values);
    return RecordCount - 1;
}
