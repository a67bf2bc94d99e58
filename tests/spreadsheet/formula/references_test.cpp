// Reference parsing and rewriting of formula text: scenarios of row insertion and
// of shared formulas applied to other cells, one table per behaviour.

#include <gtest/gtest.h>

#include "rtl/exceptions.h"
#include "spreadsheet/formula/references.h"

#include <ostream>
#include <string>

namespace sheet::formula {
namespace {

// ---------------------------------------------------------------------------
// Columns, cells and ranges

TEST(column_test, letters_and_numbers_agree_over_the_whole_sheet)
{
    for (int column = 1; column <= max_columns; ++column)
        ASSERT_EQ(column_number(column_name(column)), column) << column_name(column);

    const std::pair<const char*, int> known[] = {
        {"A", 1}, {"Z", 26}, {"AA", 27}, {"AZ", 52}, {"BA", 53}, {"ZZ", 702}, {"AAA", 703}, {"XFD", 16384},
    };
    for (const auto& [letters, number] : known) {
        EXPECT_EQ(column_name(number), letters);
        EXPECT_EQ(column_number(letters), number);
    }
    EXPECT_EQ(column_number("xfd"), 16384);
}

TEST(column_test, outside_the_sheet_is_refused)
{
    for (const char* text : {"", "XFE", "ZZZ", "AAAA", "A1", "$A", "A-"})
        EXPECT_EQ(column_number(text), 0) << '"' << text << '"';
    EXPECT_THROW(column_name(0), EArgumentError);
    EXPECT_THROW(column_name(max_columns + 1), EArgumentError);
}

TEST(cell_test, parses_every_absolute_form)
{
    EXPECT_EQ(parse_cell("B5"), (cell_ref{5, 2, false, false}));
    EXPECT_EQ(parse_cell("$B$5"), (cell_ref{5, 2, true, true}));
    EXPECT_EQ(parse_cell("B$5"), (cell_ref{5, 2, true, false}));
    EXPECT_EQ(parse_cell("$b5"), (cell_ref{5, 2, false, true}));
    EXPECT_EQ(parse_cell("XFD1048576"), (cell_ref{max_rows, max_columns, false, false}));
    for (const char* text : {"", "B", "5", "B0", "B1048577", "XFE1", "B5:C6", "B5 ", " B5", "B$", "$$B5", "B5C"})
        EXPECT_EQ(parse_cell(text), std::nullopt) << '"' << text << '"';
}

TEST(cell_test, formats_what_it_parses)
{
    for (const char* text : {"A1", "$A$1", "A$1", "$A1", "XFD1048576", "AB27"})
        EXPECT_EQ(format_cell(*parse_cell(text)), text);
    EXPECT_THROW(format_cell(cell_ref{0, 1}), EArgumentError);
    EXPECT_THROW(format_cell(cell_ref{1, max_columns + 1}), EArgumentError);
}

TEST(range_test, parses_and_formats_cell_ranges)
{
    EXPECT_EQ(parse_range("B5:E7"), (range_ref{cell_ref{5, 2}, cell_ref{7, 5}}));
    EXPECT_EQ(parse_range("$A$1"), (range_ref{cell_ref{1, 1, true, true}, cell_ref{1, 1, true, true}}));
    EXPECT_EQ(parse_range("E7:B5"), (range_ref{cell_ref{7, 5}, cell_ref{5, 2}})) << "kept as written";
    for (const char* text : {"A:A", "5:7", "B5:", "B5:E", "B5:E7:F8", "Sheet1!A1"})
        EXPECT_EQ(parse_range(text), std::nullopt) << '"' << text << '"';
    EXPECT_EQ(format_range(range_ref{cell_ref{5, 2}, cell_ref{7, 5}}), "B5:E7");
    EXPECT_EQ(format_range(range_ref{cell_ref{5, 2, true}, cell_ref{5, 2, true}}), "B$5");
}

// ---------------------------------------------------------------------------
// Row insertion in formula text

struct shift_case {
    const char* name;
    const char* formula;
    const char* host;
    const char* target;
    int at;
    int count;
    const char* expected;
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const shift_case& c, std::ostream* os)
{
    *os << c.name;
}

class shift_rows_test : public testing::TestWithParam<shift_case> {};

TEST_P(shift_rows_test, rewrites_references)
{
    const shift_case& c = GetParam();
    EXPECT_EQ(shift_rows(c.formula, c.host, c.target, c.at, c.count), c.expected) << c.formula;
}

const shift_case shift_cases[] = {
    // Where the point lies relative to the reference.
    {"rows_inserted_above_a_range", "SUM(B2:B4)", "Sheet1", "Sheet1", 1, 2, "SUM(B4:B6)"},
    {"total_under_table_grows", "SUM(E4:E5)", "Sheet1", "Sheet1", 5, 3, "SUM(E4:E8)"},
    {"range_ending_just_above_stays", "SUM(E4:E5)", "Sheet1", "Sheet1", 6, 1, "SUM(E4:E5)"},
    {"range_starting_at_point_moves", "SUM(E5:E6)", "Sheet1", "Sheet1", 5, 1, "SUM(E6:E7)"},
    {"reversed_range_grows", "SUM(E9:E4)", "Sheet1", "Sheet1", 5, 1, "SUM(E10:E4)"},
    {"cells_above_and_at_point", "A4*2+A5*2", "Sheet1", "Sheet1", 5, 1, "A4*2+A6*2"},
    {"absolute_and_mixed_refs_move", "$A$5+$A5+A$5+A5", "Sheet1", "Sheet1", 5, 2, "$A$7+$A7+A$7+A7"},
    {"absolute_range_grows", "SUM($B$2:$B$9)", "Sheet1", "Sheet1", 3, 1, "SUM($B$2:$B$10)"},
    {"lower_case_refs", "a5+b$5", "Sheet1", "Sheet1", 5, 1, "A6+B$6"},
    {"intersection_of_ranges", "A5:C5 B4:B6", "Sheet1", "Sheet1", 5, 1, "A6:C6 B4:B7"},
    {"spill_reference", "SUM(A5#)", "Sheet1", "Sheet1", 5, 1, "SUM(A6#)"},
    {"array_constant_beside_range", "SUM(A5:A6*{1;2})", "Sheet1", "Sheet1", 5, 1, "SUM(A6:A7*{1;2})"},
    {"zero_rows", "A5", "Sheet1", "Sheet1", 5, 0, "A5"},

    // Whole rows and whole columns.
    {"whole_rows_move", "SUM(5:7)", "Sheet1", "Sheet1", 3, 1, "SUM(6:8)"},
    {"whole_rows_grow", "SUM($5:$7)+ROWS(7:7)", "Sheet1", "Sheet1", 6, 2, "SUM($5:$9)+ROWS(9:9)"},
    {"whole_columns_stay", "SUM(A:A)+SUM($B:$D)", "Sheet1", "Sheet1", 1, 5, "SUM(A:A)+SUM($B:$D)"},

    // Sheet names.
    {"qualified_ref_to_target", "SUM(Data!B2:B4)+B2", "Summary", "Data", 1, 2, "SUM(Data!B4:B6)+B2"},
    {"qualified_ref_to_other_sheet", "Other!A5+A5", "Sheet1", "Sheet1", 5, 1, "Other!A5+A6"},
    {"sheet_name_case_ignored", "data!A5", "Summary", "Data", 5, 1, "data!A6"},
    {"non_ascii_sheet_name", "Donn\u00e9es!A5+Donn\u00e9es2!A5", "Summary", "donn\u00e9es", 5, 1,
     "Donn\u00e9es!A6+Donn\u00e9es2!A5"},
    {"quoted_name_with_space", "'My sheet'!A5*2", "Summary", "My sheet", 5, 1, "'My sheet'!A6*2"},
    {"quoted_name_with_apostrophe", "'Bob''s data'!$C$10", "Summary", "Bob's data", 10, 1,
     "'Bob''s data'!$C$11"},
    {"quoted_name_longer_than_target", "'My sheet 2'!A5", "Summary", "My sheet", 5, 1, "'My sheet 2'!A5"},
    {"qualified_whole_rows", "SUM(Data!5:5)+SUM('Data'!$A:$A)", "Summary", "Data", 5, 1,
     "SUM(Data!6:6)+SUM('Data'!$A:$A)"},
    {"unqualified_ref_on_other_host", "A5+Sheet1!A5", "Sheet2", "Sheet1", 5, 1, "A5+Sheet1!A6"},
    {"prefix_governs_one_token_only", "Sheet1!MyName+A5", "Other", "Sheet1", 5, 1, "Sheet1!MyName+A5"},
    {"three_d_ref_untouched", "SUM(Sheet1:Sheet3!A5)+SUM('Jan:Mar'!A5)", "Sheet1", "Sheet1", 5, 1,
     "SUM(Sheet1:Sheet3!A5)+SUM('Jan:Mar'!A5)"},
    {"three_d_ref_on_target_alone", "SUM(Data:Data!A5)", "Summary", "Data", 5, 1, "SUM(Data:Data!A6)"},
    {"external_refs_untouched", "[1]Sheet1!A5+'[2]My sheet'!A5+[1]!Rate+A5", "Sheet1", "Sheet1", 5, 1,
     "[1]Sheet1!A5+'[2]My sheet'!A5+[1]!Rate+A6"},
    {"defined_name_with_sheet_prefix", "'My sheet'!$A$1:$D$20+B20", "", "My sheet", 10, 1,
     "'My sheet'!$A$1:$D$21+B20"},

    // Tokens that look like references but are not.
    {"strings_untouched", "\"A5\"&A5&\"say \"\"B7\"\" 'C9'!\"", "Sheet1", "Sheet1", 5, 1,
     "\"A5\"&A6&\"say \"\"B7\"\" 'C9'!\""},
    {"defined_names_untouched", "Tax_2024*A5+MyName+Rate.Q1+_A5+A5_", "Sheet1", "Sheet1", 5, 1,
     "Tax_2024*A6+MyName+Rate.Q1+_A5+A5_"},
    {"function_names_untouched", "LOG10(A5)+_xlfn.F.DIST(A5,B5,1)+LOG10", "Sheet1", "Sheet1", 5, 1,
     "LOG10(A6)+_xlfn.F.DIST(A6,B6,1)+LOG11"},
    {"structured_refs_untouched", "SUM(Table1[Amount])+Tbl1[[#This Row],['[Qty']]]+[@A5]+A5", "Sheet1",
     "Sheet1", 5, 1, "SUM(Table1[Amount])+Tbl1[[#This Row],['[Qty']]]+[@A5]+A6"},
    {"names_beyond_the_sheet", "XFE5+A1048577+XFD5+ABCD5", "Sheet1", "Sheet1", 5, 1,
     "XFE5+A1048577+XFD6+ABCD5"},
    {"booleans_and_errors", "IF(TRUE,A5,#N/A)+#REF!+#DIV/0!+FALSE", "Sheet1", "Sheet1", 5, 1,
     "IF(TRUE,A6,#N/A)+#REF!+#DIV/0!+FALSE"},
    {"numbers_untouched", "1E+10+A5*2.5E-3+.5+7%+1e5", "Sheet1", "Sheet1", 5, 1, "1E+10+A6*2.5E-3+.5+7%+1e5"},
    {"unterminated_string", "A5&\"A5", "Sheet1", "Sheet1", 5, 1, "A6&\"A5"},
    {"unterminated_quote", "A5&'A5", "Sheet1", "Sheet1", 5, 1, "A6&'A5"},

    // The end of the sheet.
    {"cell_pushed_off_the_sheet", "A1048576+A5", "Sheet1", "Sheet1", 5, 1, "#REF!+A6"},
    {"qualified_cell_pushed_off", "Data!B1048576", "Summary", "Data", 2, 1, "Data!#REF!"},
    {"range_pushed_off_entirely", "SUM(A1048570:A1048576)", "Sheet1", "Sheet1", 5, 10, "SUM(#REF!)"},
    {"range_end_stays_at_last_row", "SUM(B1048500:B1048576)+SUM(C2:C1048576)", "Sheet1", "Sheet1", 5, 10,
     "SUM(B1048510:B1048576)+SUM(C2:C1048576)"},
    {"whole_last_row_pushed_off", "SUM(1048576:1048576)", "Sheet1", "Sheet1", 1, 1, "SUM(#REF!)"},
    {"huge_count", "A2+A1", "Sheet1", "Sheet1", 2, 2147483647, "#REF!+A1"},
};

INSTANTIATE_TEST_SUITE_P(scenarios, shift_rows_test, testing::ValuesIn(shift_cases),
                         [](const testing::TestParamInfo<shift_case>& info) { return info.param.name; });

TEST(shift_rows_arguments, bad_insertion_point_or_count_is_refused)
{
    EXPECT_THROW(shift_rows("A1", "S", "S", 0, 1), EArgumentError);
    EXPECT_THROW(shift_rows("A1", "S", "S", max_rows + 1, 1), EArgumentError);
    EXPECT_THROW(shift_rows("A1", "S", "S", 1, -1), EArgumentError);
    EXPECT_EQ(shift_rows("A1", "S", "S", max_rows, 1), "A1");
}

// ---------------------------------------------------------------------------
// Ranges and range lists

TEST(shift_range_test, single_references)
{
    const struct {
        const char* range;
        int at;
        int count;
        const char* expected;
    } cases[] = {
        {"B5:E7", 6, 1, "B5:E8"},  {"B5:E7", 5, 2, "B7:E9"},  {"B5:E7", 8, 1, "B5:E7"},
        {"A1", 1, 1, "A2"},        {"$A$1", 1, 3, "$A$4"},    {"A1048576", 1, 1, ""},
        {"A:C", 1, 1, "A:C"},      {"5:7", 5, 1, "6:8"},      {"A2:A1048576", 1, 1, "A3:A1048576"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shift_range(c.range, c.at, c.count), c.expected) << c.range << " at " << c.at;
}

TEST(shift_range_test, text_that_is_no_range_is_refused)
{
    for (const char* text : {"", "junk", "A1:", "Sheet1!A1", "A1 B2"})
        EXPECT_THROW(shift_range(text, 1, 1), EConvertError) << '"' << text << '"';
    EXPECT_THROW(shift_range("A1", 0, 1), EArgumentError);
}

TEST(shift_sqref_test, every_range_of_the_list)
{
    EXPECT_EQ(shift_sqref("A1 B5:C7 D10:D1048576 A1048576", 5, 2), "A1 B7:C9 D12:D1048576");
    EXPECT_EQ(shift_sqref("A4:A5", 5, 1), "A4:A6");
    EXPECT_EQ(shift_sqref("A1048576 B1048576", 1, 1), "");
    EXPECT_EQ(shift_sqref("", 1, 1), "");
    try {
        shift_sqref("A1 oops", 1, 1);
        FAIL() << "a bad item must be refused";
    } catch (const EConvertError& e) {
        EXPECT_NE(e.Message.find("\"oops\""), std::string::npos) << e.Message;
        EXPECT_NE(e.Message.find("\"A1 oops\""), std::string::npos) << e.Message;
    }
}

// ---------------------------------------------------------------------------
// Shared formulas applied to other cells

struct translate_case {
    const char* name;
    const char* formula;
    int drow;
    int dcol;
    const char* expected;
};

void PrintTo(const translate_case& c, std::ostream* os)
{
    *os << c.name;
}

class translate_test : public testing::TestWithParam<translate_case> {};

TEST_P(translate_test, moves_relative_parts)
{
    const translate_case& c = GetParam();
    EXPECT_EQ(translate(c.formula, c.drow, c.dcol), c.expected) << c.formula;
}

const translate_case translate_cases[] = {
    {"relative_absolute_and_mixed", "A1+$A1+A$1+$A$1", 2, 1, "B3+$A3+B$1+$A$1"},
    {"up_and_left", "C3*2", -2, -2, "A1*2"},
    {"range", "SUM(A1:B2)", 1, 1, "SUM(B2:C3)"},
    {"range_with_absolute_start", "SUM($A$1:A1)", 3, 0, "SUM($A$1:A4)"},
    {"whole_rows_and_columns", "SUM(A:A)+SUM(1:1)+SUM($A:$A)+SUM($1:$1)", 1, 1,
     "SUM(B:B)+SUM(2:2)+SUM($A:$A)+SUM($1:$1)"},
    {"every_sheet", "Data!A1+'My sheet'!$A1", 1, 0, "Data!A2+'My sheet'!$A2"},
    {"strings_names_functions_untouched", "IF(A1>0,\"A1\",LOG10(A1))&Tax_2024&Table1[A1]", 1, 0,
     "IF(A2>0,\"A1\",LOG10(A2))&Tax_2024&Table1[A1]"},
    {"off_the_top", "A1+B2", -1, 0, "#REF!+B1"},
    {"off_the_right", "XFD1+Data!XFC1", 0, 1, "#REF!+Data!XFD1"},
    {"off_the_bottom", "A1048576", 1, 0, "#REF!"},
    {"range_partly_off", "SUM(A1:B2)", 0, -1, "SUM(#REF!)"},
    {"absolute_never_off", "$A$1", -5, -5, "$A$1"},
    {"no_offset", "A1+B2", 0, 0, "A1+B2"},
};

INSTANTIATE_TEST_SUITE_P(scenarios, translate_test, testing::ValuesIn(translate_cases),
                         [](const testing::TestParamInfo<translate_case>& info) { return info.param.name; });

} // namespace
} // namespace sheet::formula
