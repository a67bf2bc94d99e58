// The JSON reader, over nlohmann-json: the document is parsed whole, then its records are
// typed column by column as the CSV reader types its columns.
#include "db/JsonFile.h"

#include <nlohmann/json.hpp>

#include <unordered_map>

#include "db/TextValues.h"
#include "rtl/text.h"

namespace jsonfile {

namespace {

using json = nlohmann::ordered_json;

// Nesting deeper than this is refused before it can exhaust the stack of the parser.
constexpr int MaxDepth = 512;

// The line and column (both from 1, the column in bytes) of a byte offset.
std::pair<std::size_t, std::size_t> Position(std::string_view Text, std::size_t Offset)
{
    Offset = std::min(Offset, Text.size());
    std::size_t Line = 1, Column = 1;
    for (std::size_t i = 0; i < Offset; ++i) {
        if (Text[i] == '\n') {
            ++Line;
            Column = 1;
        } else {
            ++Column;
        }
    }
    return {Line, Column};
}

// Parses one JSON value; syntax errors name the line and column, counted from the start
// of Text plus FirstLine - 1.
json Parse(std::string_view Text, const std::string& Source, std::size_t FirstLine)
{
    int Depth = 0;
    bool TooDeep = false;
    const json::parser_callback_t Guard = [&](int CallDepth, json::parse_event_t Event, json&) {
        if (Event == json::parse_event_t::object_start || Event == json::parse_event_t::array_start)
            Depth = CallDepth + 1;
        if (Depth > MaxDepth)
            TooDeep = true;
        return !TooDeep;
    };
    try {
        json Value = json::parse(Text.begin(), Text.end(), Guard);
        if (TooDeep)
            throw EDatabaseError("Cannot read " + Source + ": values are nested more than " +
                                 std::to_string(MaxDepth) + " deep");
        return Value;
    } catch (const json::parse_error& e) {
        // The byte count points just past the character at fault.
        const auto [Line, Column] = Position(Text, e.byte == 0 ? 0 : e.byte - 1);
        std::string Why = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error while
        // parsing value - invalid literal; last read: 'tru,'": the part after the position.
        if (const std::size_t Colon = Why.find(": "); Colon != std::string::npos)
            Why = Why.substr(Colon + 2);
        throw EDatabaseError("Cannot read " + Source + ", line " + std::to_string(Line + FirstLine - 1) +
                             ", column " + std::to_string(Column) + ": " + Why);
    } catch (const json::exception& e) {
        // A number too large for a double ("number overflow parsing '1e999'"), which the
        // parser reports without a position.
        std::string Why = e.what();
        if (const std::size_t Bracket = Why.find("] "); Bracket != std::string::npos)
            Why = Why.substr(Bracket + 2);
        throw EDatabaseError("Cannot read " + Source +
                             (FirstLine > 1 || Text.find('\n') == std::string_view::npos
                                  ? ", line " + std::to_string(FirstLine)
                                  : std::string()) +
                             ": " + Why);
    }
}

class TBuilder {
public:
    TBuilder(const std::string& Source, const tableformat::TLimits& Limits) : FSource(Source), FLimits(Limits) {}

    void AddRecord(const json& Object, const std::string& Where)
    {
        if (!Object.is_object())
            throw EDatabaseError("Cannot read " + FSource + ", " + Where + ": a record must be an object, not " +
                                 std::string(Object.type_name() == std::string("array") ? "an array" : Object.type_name()));
        FRecords.push_back(&Object);
        for (const auto& [Key, Value] : Object.items()) {
            auto Found = FIndex.find(Key);
            if (Found == FIndex.end()) {
                if (Key.empty())
                    throw EDatabaseError("Cannot read " + FSource + ", " + Where + ": a key is empty");
                if (FNames.size() >= static_cast<std::size_t>(FLimits.MaxFields))
                    throw EDatabaseError("Cannot read " + FSource + ": the records have more than " +
                                         std::to_string(FLimits.MaxFields) + " keys");
                Found = FIndex.emplace(Key, FNames.size()).first;
                FNames.push_back(Key);
            }
        }
    }

    tableformat::TStoredTable Build()
    {
        const std::size_t Columns = FNames.size();
        // Fields are known only from the keys of records.
        if (Columns == 0)
            throw EDatabaseError("Cannot read " + FSource + ": it holds no record with a key, so it names no fields");
        if (FRecords.size() * Columns > FLimits.MaxValues)
            throw EDatabaseError("Cannot read " + FSource + ": it holds more than " +
                                 std::to_string(FLimits.MaxValues) + " values, the most a table may hold");
        // Keys differing only in letter case would make two fields that no name could
        // tell apart.
        for (std::size_t c = 0; c < Columns; ++c)
            for (std::size_t k = 0; k < c; ++k)
                if (text::SameText(FNames[c], FNames[k]))
                    throw EDatabaseError("Cannot read " + FSource + ": the keys '" + FNames[k] + "' and '" +
                                         FNames[c] + "' name the same field");

        // A column is numeric when all its values are numbers, Boolean when all are
        // Booleans, typed like CSV text when all are strings, else text.
        enum class TKind { None, Number, Boolean, String, Mixed };
        std::vector<TKind> Kinds(Columns, TKind::None);
        textvalues::TColumnTypes Types;
        Types.Resize(Columns);
        std::vector<std::string> Texts(FRecords.size() * Columns);
        std::vector<bool> Present(FRecords.size() * Columns, false);
        for (std::size_t r = 0; r < FRecords.size(); ++r)
            for (const auto& [Key, Value] : FRecords[r]->items()) {
                const std::size_t c = FIndex.at(Key);
                if (Value.is_null())
                    continue;
                const std::size_t Cell = r * Columns + c;
                Present[Cell] = true;
                TKind Kind = TKind::Mixed;
                if (Value.is_number()) {
                    Kind = TKind::Number;
                    Types.AddNumber(c, !Value.is_number_float());
                    if (Value.is_number_unsigned() && Value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
                        Kind = TKind::Mixed;  // beyond a 64-bit integer: kept as its text
                    Texts[Cell] = Value.dump();
                    if (Value.is_number_integer())
                        Types.Add(c, Texts[Cell]);
                } else if (Value.is_boolean()) {
                    Kind = TKind::Boolean;
                    Texts[Cell] = Value.get<bool>() ? "true" : "false";
                } else if (Value.is_string()) {
                    Kind = TKind::String;
                    Texts[Cell] = Value.get<std::string>();
                    Types.Add(c, Texts[Cell]);
                } else {
                    Texts[Cell] = Value.dump();
                }
                Kinds[c] = Kinds[c] == TKind::None || Kinds[c] == Kind ? Kind : TKind::Mixed;
            }

        tableformat::TStoredTable Table;
        std::size_t Longest = 0;
        for (std::size_t c = 0; c < Columns; ++c) {
            TFieldType Type;
            switch (Kinds[c]) {
            case TKind::Number: Type = Types.Type(c) == ftFloat ? ftFloat : Types.Type(c); break;
            case TKind::Boolean: Type = ftBoolean; break;
            case TKind::String: Type = Types.Type(c); break;
            default: Type = ftMemo; break;
            }
            if (Type == ftMemo || Type == ftWideString) {
                Longest = 0;
                for (std::size_t r = 0; r < FRecords.size(); ++r)
                    Longest = std::max(Longest, textvalues::Utf8Length(Texts[r * Columns + c]));
                Type = Longest > static_cast<std::size_t>(MaxFieldSize) ? ftMemo : ftWideString;
            }
            Table.Fields.push_back({FNames[c], Type, FieldTypeHasSize(Type) ? std::max<int>(1, int(Longest)) : 0});
        }
        Table.Records = TRecordStore(Table.Fields);
        Table.Records.Reserve(FRecords.size(), 0);
        for (std::size_t r = 0; r < FRecords.size(); ++r)
            for (std::size_t c = 0; c < Columns; ++c) {
                const std::size_t Cell = r * Columns + c;
                if (!Present[Cell]) {
                    Table.Records.AppendNull();
                    continue;
                }
                const TFieldType Type = Table.Fields[c].DataType;
                // Text fields keep even the empty string; the types chosen above read every
                // value of their column.
                if (Type == ftWideString || Type == ftMemo)
                    Table.Records.AppendText(Texts[Cell]);
                else
                    Table.Records.Append(ViewOf(textvalues::ConvertText(Texts[Cell], Type).value_or(TFieldValue{})));
                Texts[Cell] = std::string();
            }
        return Table;
    }

private:
    const std::string& FSource;
    const tableformat::TLimits& FLimits;
    std::vector<const json*> FRecords;
    std::vector<std::string> FNames;
    std::unordered_map<std::string, std::size_t> FIndex;
};

}  // namespace

tableformat::TStoredTable Read(std::string_view Text, const std::string& Source, const tableformat::TLimits& Limits)
{
    if (Text.substr(0, 3) == "\xEF\xBB\xBF")
        Text.remove_prefix(3);
    const std::size_t Start = Text.find_first_not_of(" \t\r\n");
    TBuilder Builder(Source, Limits);
    std::vector<json> Documents;
    if (Start == std::string_view::npos)
        throw EDatabaseError("Cannot read " + Source + ": it holds no JSON value");
    if (Text[Start] == '[') {
        Documents.push_back(Parse(Text, Source, 1));
        const json& Array = Documents.back();
        if (!Array.is_array())
            throw EDatabaseError("Cannot read " + Source + ": the document is not an array of objects");
        for (std::size_t i = 0; i < Array.size(); ++i)
            Builder.AddRecord(Array[i], "record " + std::to_string(i + 1));
        return Builder.Build();
    }
    // One object per line; blank lines are passed over.
    std::size_t Line = 1;
    std::size_t Lines = 0;
    for (std::size_t i = 0; i <= Text.size(); ++Line) {
        std::size_t End = Text.find('\n', i);
        if (End == std::string_view::npos)
            End = Text.size();
        const std::string_view Piece = Text.substr(i, End - i);
        if (Piece.find_first_not_of(" \t\r") != std::string_view::npos)
            ++Lines;
        i = End + 1;
    }
    Documents.reserve(Lines);
    Line = 1;
    for (std::size_t i = 0; i <= Text.size(); ++Line) {
        std::size_t End = Text.find('\n', i);
        if (End == std::string_view::npos)
            End = Text.size();
        const std::string_view Piece = Text.substr(i, End - i);
        if (Piece.find_first_not_of(" \t\r") != std::string_view::npos) {
            Documents.push_back(Parse(Piece, Source, Line));
            Builder.AddRecord(Documents.back(), "line " + std::to_string(Line));
        }
        i = End + 1;
    }
    return Builder.Build();
}

}  // namespace jsonfile
