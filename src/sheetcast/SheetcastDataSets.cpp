// Marker rows: a row whose first column names a data set of the owner receives the
// current record in its field-name cells; with a "*" before the name it grows into a
// table of every record.
#include <vector>

#include "db/DB.h"
#include "sheetcast/Sheetcast.h"

namespace {

// The column count of the sheet's used range, read afresh for every marker row.
std::int32_t UsedColumnCount(const Variant& Sheet)
{
    return Sheet.Get("UsedRange").Get("Columns").Get("Count").AsInteger();
}

}  // namespace

std::int32_t TSheetcast::FillDataSetRow(const Variant& Sheet, std::int32_t Row)
{
    // Only the first character marks a table; the name is not trimmed.
    const std::string Marker = Sheet.Get("Cells", Row, 1).AsString();
    if (Marker.empty() || Owner() == nullptr)
        return 0;
    const bool Starred = Marker.front() == '*';
    auto* DataSet = dynamic_cast<TDataSet*>(Owner()->FindComponent(Starred ? Marker.substr(1) : Marker));
    if (DataSet == nullptr)
        return 0;
    if (Starred && DataSet->RecordCount() > 1)
        return FillDataSetTable(Sheet, Row, *DataSet);

    // The current record into the row's field cells: floats as numbers, the rest as text.
    const std::int32_t ColumnCount = UsedColumnCount(Sheet);
    for (std::int32_t Column = 2; Column <= ColumnCount; ++Column) {
        const TField* Field = DataSet->FindField(Sheet.Get("Cells", Row, Column).AsString());
        if (Field == nullptr)
            continue;
        if (Field->DataType() == ftFloat)
            Sheet.Put("Cells", Row, Column, Field->AsFloat());
        else
            Sheet.Put("Cells", Row, Column, Field->AsString());
    }
    return 0;
}

std::int32_t TSheetcast::FillDataSetTable(const Variant& Sheet, std::int32_t Row, TDataSet& DataSet)
{
    // The entries run from the first field cell to the last; an ordinary cell between
    // them is an empty entry (null here).
    const std::int32_t ColumnCount = UsedColumnCount(Sheet);
    std::vector<const TField*> Entries;
    std::int32_t FirstColumn = 0;
    for (std::int32_t Column = 2; Column <= ColumnCount; ++Column) {
        const TField* Field = DataSet.FindField(Sheet.Get("Cells", Row, Column).AsString());
        if (Field != nullptr && FirstColumn == 0)
            FirstColumn = Column;
        if (FirstColumn != 0)
            Entries.push_back(Field);
    }
    while (!Entries.empty() && Entries.back() == nullptr)
        Entries.pop_back();
    // Without a field cell there is no column span to fill: the row stays as it is.
    if (Entries.empty())
        return 0;
    const auto EntryCount = static_cast<std::int32_t>(Entries.size());
    const std::int32_t LastColumn = FirstColumn + EntryCount - 1;

    // Every record into one array before the sheet changes.
    DataSet.Last();
    DataSet.First();
    const std::int32_t RecordCount = DataSet.RecordCount();
    Variant Values = VarArrayCreate({1, RecordCount, 1, EntryCount});
    for (std::int32_t i = 1; !DataSet.Eof(); ++i, DataSet.Next())
        for (std::int32_t j = 1; j <= EntryCount; ++j) {
            const TField* Field = Entries[static_cast<std::size_t>(j - 1)];
            if (Field == nullptr)
                Values.At(i, j) = Variant("");
            else if (Field->DataType() == ftFloat)
                Values.At(i, j) = Field->AsFloat();
            else
                Values.At(i, j) = Field->AsVariant();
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
