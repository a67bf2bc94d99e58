// The CSV reader: one pass that splits the text into fields (views into the text where
// nothing needs unquoting), then the column types, then the values.
#include "db/CsvFile.h"

#include <deque>

#include "db/TextValues.h"
#include "rtl/text.h"

namespace csvfile {

namespace {

class TReader {
public:
    TReader(std::string_view Text, const std::string& Source, const TOptions& Options,
            const tableformat::TLimits& Limits)
        : FText(Text), FSource(Source), FOptions(Options), FLimits(Limits)
    {
    }

    tableformat::TStoredTable Read()
    {
        if (FText.substr(0, 3) == "\xEF\xBB\xBF")
            FText.remove_prefix(3);
        if (const std::size_t Bad = textvalues::FindInvalidUtf8(FText); Bad != std::string_view::npos)
            Fail(LineAt(Bad), "the text is not UTF-8 (byte " + std::to_string(ColumnAt(Bad)) + " of the line)");
        if (FOptions.Delimiter == '"' || FOptions.Delimiter == '\n' || FOptions.Delimiter == '\r')
            throw EDatabaseError("Cannot read " + FSource + ": a quote or a line break cannot separate fields");
        FCells.reserve(FText.size() / 8 + 16);
        Split();
        if (FRecordLines.empty())
            throw EDatabaseError("Cannot read " + FSource + ": there is no header row naming the fields");
        return Build();
    }

private:
    [[noreturn]] void Fail(std::size_t Line, const std::string& Why) const
    {
        throw EDatabaseError("Cannot read " + FSource + ", line " + std::to_string(Line) + ": " + Why);
    }
    std::size_t LineAt(std::size_t Offset) const
    {
        std::size_t Line = 1;
        for (std::size_t i = 0; i < Offset; ++i)
            if (FText[i] == '\n' || (FText[i] == '\r' && (i + 1 >= FText.size() || FText[i + 1] != '\n')))
                ++Line;
        return Line;
    }
    std::size_t ColumnAt(std::size_t Offset) const
    {
        const std::size_t Start = FText.find_last_of("\r\n", Offset == 0 ? 0 : Offset - 1);
        return Start == std::string_view::npos || Offset == 0 ? Offset + 1 : Offset - Start;
    }

    // Splits the text into records of fields, checking that each record has as many
    // fields as the first.
    void Split()
    {
        const char Delimiter = FOptions.Delimiter;
        const std::size_t n = FText.size();
        const char* p = FText.data();
        std::size_t i = 0;
        std::size_t Line = 1;
        while (i < n) {
            // Lines with nothing on them are not records.
            if (p[i] == '\n' || p[i] == '\r') {
                i += (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
                ++Line;
                continue;
            }
            const std::size_t RecordLine = Line;
            const std::size_t First = FCells.size();
            for (;;) {
                if (i < n && p[i] == '"') {
                    const std::size_t QuoteLine = Line;
                    const std::size_t Start = ++i;
                    bool Doubled = false;
                    for (;;) {
                        if (i >= n)
                            Fail(QuoteLine, "the quoted field that starts here is not closed");
                        const char c = p[i];
                        if (c == '"') {
                            if (i + 1 < n && p[i + 1] == '"') {
                                Doubled = true;
                                i += 2;
                                continue;
                            }
                            break;
                        }
                        if (c == '\n' || (c == '\r' && (i + 1 >= n || p[i + 1] != '\n')))
                            ++Line;
                        ++i;
                    }
                    std::string_view Field(p + Start, i - Start);
                    ++i;  // the closing quote
                    if (Doubled) {
                        std::string& Unquoted = FUnquoted.emplace_back();
                        Unquoted.reserve(Field.size());
                        for (std::size_t k = 0; k < Field.size(); ++k) {
                            Unquoted += Field[k];
                            if (Field[k] == '"')
                                ++k;
                        }
                        Field = Unquoted;
                    }
                    AddCell(Field);
                    if (i < n && p[i] != Delimiter && p[i] != '\n' && p[i] != '\r')
                        Fail(Line, "text follows the closing quote of field " + std::to_string(FCells.size() - First) +
                                       " (a quote inside a quoted field is written twice)");
                } else {
                    const std::size_t Start = i;
                    while (i < n && p[i] != Delimiter && p[i] != '\n' && p[i] != '\r')
                        ++i;
                    AddCell(std::string_view(p + Start, i - Start));
                }
                if (i < n && p[i] == Delimiter) {
                    ++i;
                    continue;
                }
                break;
            }
            const std::size_t Fields = FCells.size() - First;
            if (FRecordLines.empty())
                FColumns = Fields;
            else if (Fields != FColumns)
                Fail(RecordLine, "the record has " + std::to_string(Fields) + " fields, the header row has " +
                                     std::to_string(FColumns));
            FRecordLines.push_back(RecordLine);
            if (i < n) {
                i += (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
                ++Line;
            }
        }
    }

    void AddCell(std::string_view Cell)
    {
        if (FCells.size() >= FLimits.MaxValues)
            throw EDatabaseError("Cannot read " + FSource + ": it holds more than " +
                                 std::to_string(FLimits.MaxValues) + " values, the most a table may hold");
        FCells.push_back(Cell);
    }

    tableformat::TStoredTable Build()
    {
        tableformat::TStoredTable Table;
        if (FColumns > static_cast<std::size_t>(FLimits.MaxFields))
            Fail(1, "the header row names " + std::to_string(FColumns) + " fields, at most " +
                        std::to_string(FLimits.MaxFields) + " are allowed");
        std::vector<TFieldType> Given(FColumns, ftUnknown);
        for (std::size_t c = 0; c < FColumns; ++c) {
            const std::string Name(FCells[c]);
            if (text::Trim(Name).empty())
                Fail(FRecordLines[0], "field " + std::to_string(c + 1) + " of the header row has no name");
            for (std::size_t k = 0; k < c; ++k)
                if (text::SameText(FCells[k], Name))
                    Fail(FRecordLines[0], "the header row names the field '" + Name + "' twice");
            Table.Fields.push_back({Name, ftUnknown, 0});
        }
        for (const auto& [Name, Type] : FOptions.Schema) {
            std::size_t c = 0;
            while (c < FColumns && !text::SameText(FCells[c], Name))
                ++c;
            if (c == FColumns)
                throw EDatabaseError("Cannot read " + FSource + ": the schema names the field '" + Name +
                                     "', which its header row does not have");
            Given[c] = Type;
        }

        const std::size_t Records = FRecordLines.size() - 1;
        const std::string_view* Cells = FCells.data() + FColumns;
        textvalues::TColumnTypes Types(FOptions.DecimalSeparator);
        Types.Resize(FColumns);
        for (std::size_t r = 0; r < Records; ++r)
            for (std::size_t c = 0; c < FColumns; ++c)
                if (Given[c] == ftUnknown)
                    Types.Add(c, Cells[r * FColumns + c]);
        for (std::size_t c = 0; c < FColumns; ++c) {
            TFieldDef& Def = Table.Fields[c];
            Def.DataType = Given[c] != ftUnknown ? Given[c] : Types.Type(c);
            Def.Size = FieldTypeHasSize(Def.DataType) ? Types.Size(c) : 0;
        }

        Table.Records = TRecordStore(Table.Fields);
        Table.Records.Reserve(Records, 0);
        for (std::size_t r = 0; r < Records; ++r)
            for (std::size_t c = 0; c < FColumns; ++c) {
                const std::string_view Cell = Cells[r * FColumns + c];
                auto Value = textvalues::ConvertText(Cell, Table.Fields[c].DataType, FOptions.DecimalSeparator);
                if (!Value)
                    Fail(FRecordLines[r + 1], "field '" + Table.Fields[c].Name + "': '" + std::string(Cell) +
                                                  "' is not " + TypeArticle(Table.Fields[c].DataType));
                Table.Records.Append(ViewOf(*Value));
            }
        return Table;
    }

    static std::string TypeArticle(TFieldType Type)
    {
        switch (Type) {
        case ftFloat: return "a decimal number";
        case ftDate: return "a date (YYYY-MM-DD)";
        case ftDateTime: return "a date and time (YYYY-MM-DDTHH:MM:SS)";
        case ftBoolean: return "true or false";
        default: return "an integer";
        }
    }

    std::string_view FText;
    const std::string& FSource;
    const TOptions& FOptions;
    const tableformat::TLimits& FLimits;
    std::vector<std::string_view> FCells;      // every field of every record, the header first
    std::deque<std::string> FUnquoted;         // fields whose doubled quotes were undone
    std::vector<std::size_t> FRecordLines;     // the line each record starts on
    std::size_t FColumns = 0;
};

}  // namespace

tableformat::TStoredTable Read(std::string_view Text, const std::string& Source, const TOptions& Options,
                               const tableformat::TLimits& Limits)
{
    return TReader(Text, Source, Options, Limits).Read();
}

}  // namespace csvfile
