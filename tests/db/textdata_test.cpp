// The readers of CSV and JSON files: the forms of RFC 4180, the types inferred for each
// column, and the errors, each naming the source and the line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "db/CsvFile.h"
#include "db/JsonFile.h"
#include "db/TextValues.h"
#include "rtl/format.h"
#include "support/messages.h"

using testing_support::MessageOf;

namespace {

const std::string Source = "\"orders.csv\"";

csvfile::TOptions Separators(char Delimiter, char DecimalSeparator)
{
    csvfile::TOptions Options;
    Options.Delimiter = Delimiter;
    Options.DecimalSeparator = DecimalSeparator;
    return Options;
}

std::vector<TFieldType> TypesOf(const tableformat::TStoredTable& Table)
{
    std::vector<TFieldType> Types;
    for (const TFieldDef& Def : Table.Fields)
        Types.push_back(Def.DataType);
    return Types;
}

double Day(int Year, int Month, int Dayn) { return EncodeDate(Year, Month, Dayn).Value; }

}  // namespace

TEST(CsvFile, QuotedFieldsHoldSeparatorsQuotesAndLineBreaks)
{
    const auto Table = csvfile::Read("\xEF\xBB\xBFid,name\r\n1,\"a, b\"\r\n2,\"say \"\"hi\"\"\"\r\n3,\"two\r\nlines\"\n"
                                     "\n4,\n",
                                     Source);
    ASSERT_EQ(Table.Fields.size(), 2u);
    EXPECT_EQ(Table.Fields[0].Name, "id");  // the byte-order mark is not part of the name
    EXPECT_EQ(TypesOf(Table), (std::vector<TFieldType>{ftInteger, ftWideString}));
    EXPECT_EQ(Table.Fields[1].Size, 10);
    const std::vector<TFieldValue> Expected = {std::int64_t(1), "a, b",        std::int64_t(2), "say \"hi\"",
                                               std::int64_t(3), "two\r\nlines", std::int64_t(4), TFieldValue{}};
    EXPECT_EQ(Table.Values(), Expected);
}

TEST(CsvFile, ColumnTypesAreInferredOverTheWholeFile)
{
    struct TCase {
        const char* Values;  // one value a line
        TFieldType Type;
    };
    const TCase Cases[] = {
        {"1\n-2\n+3", ftInteger},
        {"1\n5000000000", ftLargeint},
        {"1\n2.5\n-3e2", ftFloat},
        {"2024-01-15\n2024-02-29", ftDate},
        {"2024-01-15\n2024-02-29T09:30:00.5", ftDateTime},
        {"true\nFALSE", ftBoolean},
        {"1\n2\nthree", ftWideString},
        {"007\n008", ftWideString},      // leading zeros are codes, not numbers
        {"2024-02-30", ftWideString},    // not a day of the calendar
        {"\n\n", ftWideString},          // no value at all
        {"1\ntrue", ftWideString},
        {"nan\ninf", ftWideString},
    };
    for (const TCase& Case : Cases) {
        // Empty lines are passed over, so an empty value needs a second column.
        std::string WithKey = "k,x\n";
        int n = 0;
        std::string_view Rest = Case.Values;
        while (true) {
            const std::size_t End = Rest.find('\n');
            WithKey += std::to_string(n++) + "," + std::string(Rest.substr(0, End)) + "\n";
            if (End == std::string_view::npos)
                break;
            Rest.remove_prefix(End + 1);
        }
        const auto Table = csvfile::Read(WithKey, Source);
        EXPECT_EQ(Table.Fields[1].DataType, Case.Type) << Case.Values;
    }
}

TEST(CsvFile, ValuesAreReadIndependentlyOfTheLocale)
{
    const auto Comma = csvfile::Read("d;a\n2024-03-01T09:30:00;12,5\n1999-12-31;-0,25\n", Source, Separators(';', ','));
    EXPECT_EQ(TypesOf(Comma), (std::vector<TFieldType>{ftDateTime, ftFloat}));
    EXPECT_DOUBLE_EQ(std::get<double>(Comma.Values()[0]), Day(2024, 3, 1) + 9.5 / 24);
    EXPECT_EQ(std::get<double>(Comma.Values()[1]), 12.5);
    EXPECT_EQ(std::get<double>(Comma.Values()[3]), -0.25);
}

TEST(CsvFile, TheSchemaGivesTypes)
{
    csvfile::TOptions Options;
    Options.Schema = {{"ID", ftMemo}, {"when", ftDate}};
    const auto Table = csvfile::Read("id,when\n007,2024-01-15\n", Source, Options);
    EXPECT_EQ(TypesOf(Table), (std::vector<TFieldType>{ftMemo, ftDate}));
    EXPECT_EQ(Table.Values()[0], TFieldValue{"007"});

    Options.Schema = {{"when", ftDate}};
    EXPECT_EQ(MessageOf([&] { csvfile::Read("id,when\n1,2024-01-15\n2,soon\n", Source, Options); }),
              "Cannot read \"orders.csv\", line 3: field 'when': 'soon' is not a date (YYYY-MM-DD)");
    Options.Schema = {{"whom", ftDate}};
    EXPECT_EQ(MessageOf([&] { csvfile::Read("id,when\n", Source, Options); }),
              "Cannot read \"orders.csv\": the schema names the field 'whom', which its header row does not have");
}

TEST(CsvFile, BadInputNamesTheLine)
{
    struct TCase {
        std::string Text;
        std::string Message;
    };
    const TCase Cases[] = {
        {"a,b\n1,2\n3\n", "line 3: the record has 1 fields, the header row has 2"},
        {"a,b\n1,\"two\nlines\"\n3,4,5\n", "line 4: the record has 3 fields, the header row has 2"},
        {"a,b\n1,\"open\n2,3\n", "line 2: the quoted field that starts here is not closed"},
        {"a,b\n1,\"x\"y\n", "line 2: text follows the closing quote of field 2 (a quote inside a quoted field is "
                            "written twice)"},
        {"a,b\n1,ok\n2,caf\xE9\n", "line 3: the text is not UTF-8 (byte 6 of the line)"},
        {"a,b\n1,\xC0\xAF\n", "line 2: the text is not UTF-8 (byte 3 of the line)"},
        {"a,,c\n", "line 1: field 2 of the header row has no name"},
        {"a,A\n", "line 1: the header row names the field 'A' twice"},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(MessageOf([&] { csvfile::Read(Case.Text, Source); }), "Cannot read \"orders.csv\", " + Case.Message)
            << Case.Text;
    EXPECT_EQ(MessageOf([&] { csvfile::Read("\xEF\xBB\xBF\r\n\n", Source); }),
              "Cannot read \"orders.csv\": there is no header row naming the fields");
}

TEST(JsonFile, ArraysAndLinesOfObjectsGiveTheSameTable)
{
    const std::string Array = R"([{"id": 1, "name": "Tea", "when": "2024-01-15", "amount": 12.5, "paid": true},
        {"id": 2, "amount": 3, "extra": {"a": [1, 2]}, "when": null}])";
    const std::string Lines = "{\"id\": 1, \"name\": \"Tea\", \"when\": \"2024-01-15\", \"amount\": 12.5, "
                              "\"paid\": true}\n\n{\"id\": 2, \"amount\": 3, \"extra\": {\"a\": [1, 2]}, \"when\": null}\n";
    for (const std::string& Text : {Array, Lines}) {
        const auto Table = jsonfile::Read(Text, "\"orders.json\"");
        // The union of the keys, in the order first seen.
        ASSERT_EQ(Table.Fields.size(), 6u);
        EXPECT_EQ(Table.Fields[5].Name, "extra");
        EXPECT_EQ(TypesOf(Table),
                  (std::vector<TFieldType>{ftInteger, ftWideString, ftDate, ftFloat, ftBoolean, ftWideString}));
        const std::vector<TFieldValue> Expected = {
            std::int64_t(1), "Tea",        Day(2024, 1, 15), 12.5, std::int64_t(1), TFieldValue{},
            std::int64_t(2), TFieldValue{}, TFieldValue{},    3.0,  TFieldValue{},    R"({"a":[1,2]})"};
        EXPECT_EQ(Table.Values(), Expected);
    }
}

TEST(JsonFile, BadInputNamesTheLineAndColumn)
{
    struct TCase {
        std::string Text;
        std::string Message;
    };
    const TCase Cases[] = {
        {"[{\"a\": 1},\n {\"a\": tru}]", "line 2, column 11: syntax error while parsing value - invalid literal; "
                                         "last read: '\"a\": tru}'"},
        {"{\"a\": 1}\n{\"a\": }\n", "line 2, column 7: syntax error while parsing value - unexpected '}'; expected "
                                    "'[', '{', or a literal"},
        {"[1, 2]", "record 1: a record must be an object, not number"},
        {"{\"a\": 1}\n[1]\n", "line 2: a record must be an object, not an array"},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(MessageOf([&] { jsonfile::Read(Case.Text, "\"orders.json\""); }),
                  "Cannot read \"orders.json\", " + Case.Message)
            << Case.Text;
    EXPECT_EQ(MessageOf([&] { jsonfile::Read(std::string(600, '[') + std::string(600, ']'), "s"); }),
              "Cannot read s: values are nested more than 512 deep");
    EXPECT_EQ(MessageOf([&] { jsonfile::Read("[{\"a\": 1, \"A\": 2}]", "s"); }),
              "Cannot read s: the keys 'a' and 'A' name the same field");
}

// The fuzzers' seeds and the inputs that once made them fail: each reads, or fails with
// the readers' own error, and what reads is a table whose values suit their fields.
TEST(TextData, FuzzCorpusReadsOrFailsCleanly)
{
    namespace fs = std::filesystem;
    int Files = 0;
    for (const char* Format : {"csv", "json"}) {
        for (const auto& Entry : fs::directory_iterator(fs::path(SHEETCAST_SOURCE_DIR) / "tests/fuzz/corpus" / Format)) {
            std::ifstream In(Entry.path(), std::ios::binary);
            const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
            ++Files;
            try {
                const auto Table = std::string_view(Format) == "csv" ? csvfile::Read(std::string_view(Text).substr(1), "s")
                                                                     : jsonfile::Read(Text, "s");
                ASSERT_FALSE(Table.Fields.empty()) << Entry.path();
                const std::vector<TFieldValue> Values = Table.Values();
                for (std::size_t i = 0; i < Values.size(); ++i)
                    EXPECT_EQ(CheckFieldValue(Table.Fields[i % Table.Fields.size()], Values[i]), Values[i])
                        << Entry.path();
            } catch (const EDatabaseError&) {
            }
        }
    }
    EXPECT_GT(Files, 4);
}
