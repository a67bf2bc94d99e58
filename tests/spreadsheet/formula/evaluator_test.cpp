// The evaluator's semantics and the workbook calculation: coercions, errors, implicit
// intersection, dates, order across sheets, names, tables, cycles, stale results.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "formula_test_support.h"
#include "spreadsheet/formula/functions.h"

namespace sheet_test {
namespace {

// Sheet1: A1:A5 = 1..5, B1 "2" (text), B2 TRUE, B3 "abc", B4 blank, B5 #N/A,
// C1:C3 = 10, 20, 30 ; Data!A1 = 7.
sheet::workbook sample()
{
    book_builder b({"Sheet1", "Data", "My 'Sheet"});
    for (int i = 1; i <= 5; ++i) b.number("A" + std::to_string(i), i);
    b.set("B1", "'2").set("B2", "TRUE").set("B3", "abc").set("B5", "#N/A");
    b.number("C1", 10).number("C2", 20).number("C3", 30);
    b.number("A1", 7, 1);
    b.number("B2", 100, 2);
    b.name("Rate", "0.25").name("Items", "Sheet1!$A$1:$A$5").name("Local", "Data!$A$1", 1);
    return b.book;
}

struct formula_case {
    const char* formula;
    const char* expected;
};

void check_all(const sheet::workbook& book, std::initializer_list<formula_case> cases, std::string_view cell = "Z1000")
{
    for (const auto& c : cases) EXPECT_EQ(result_of(book, c.formula, cell), c.expected) << "=" << c.formula;
}

TEST(evaluator_test, operators_have_spreadsheet_precedence_and_associativity)
{
    check_all(sample(), {
        {"1+2*3", "7"},         {"(1+2)*3", "9"},     {"-2^2", "4"},          {"2^3^2", "64"},
        {"-2^-2", "0.25"},      {"10-4-3", "3"},      {"100/10/5", "2"},      {"2*50%", "1"},
        {"50%^2", "0.25"},      {"1+2&3", "\"33\""},  {"1+2=3", "TRUE"},      {"\"a\"&1=\"a1\"", "TRUE"},
        {"1<2<3", "FALSE"},     {"--3", "3"},         {"+-+3", "-3"},         {"3 - -3", "6"},
        {"2*-3^2", "18"},       {"5%%", "0.0005"},
    });
}

TEST(evaluator_test, values_coerce_as_a_spreadsheet_program_does)
{
    check_all(sample(), {
        {"\"1\"+1", "2"},           {"TRUE+1", "2"},          {"B1+1", "3"},           {"B2*3", "3"},
        {"\"abc\"+1", "#VALUE!"},   {"B4+1", "1"},            {"B4&\"x\"", "\"x\""},   {"\"1e3\"*1", "1000"},
        {"\" 12 \"+0", "12"},       {"\"50%\"*2", "1"},       {"\"1,5\"+0", "#VALUE!"}, {"\"1,000\"+0", "1000"},
        {"1/3&\"\"", "\"0.333333333333333\""}, {"1E+15&\"\"", "\"1E+15\""}, {"123456789012345&\"\"", "\"123456789012345\""},
        {"TRUE&\"\"", "\"TRUE\""},  {"0.1+0.2=0.3", "TRUE"},  {"1-0.9-0.1", "0"},      {"-0", "0"},
        {"A1", "1"},                {"B4", "0"},              {"B3", "\"abc\""},       {"\"2024-03-01\"+0", "45352"},
        {"\"10:30\"*24", "10.5"},
    });
}

TEST(evaluator_test, comparisons_follow_the_type_order_and_ignore_case)
{
    check_all(sample(), {
        {"\"abc\"=\"ABC\"", "TRUE"}, {"\"a\"<\"B\"", "TRUE"},   {"1<\"0\"", "TRUE"},   {"\"z\"<TRUE", "TRUE"},
        {"FALSE<TRUE", "TRUE"},      {"B4=0", "TRUE"},          {"B4=\"\"", "TRUE"},   {"B4=FALSE", "TRUE"},
        {"\"\"=0", "FALSE"},         {"2>=2", "TRUE"},          {"\"b\"<>\"B\"", "FALSE"},
    });
}

TEST(evaluator_test, errors_propagate_from_the_left)
{
    check_all(sample(), {
        {"1/0", "#DIV/0!"},    {"B5+1", "#N/A"},        {"1/0+B5", "#DIV/0!"},   {"B5&1/0", "#N/A"},
        {"SQRTX(1)", "none"},  {"NoSuchName", "#NAME?"}, {"(A1:A2 C5:C6)", "#NULL!"}, {"#REF!+1", "#REF!"},
        {"0^0", "#NUM!"},      {"(-8)^(1/3)", "#NUM!"}, {"10^400", "#NUM!"},      {"B5=1", "#N/A"},
    });
}

TEST(evaluator_test, ranges_give_one_value_by_implicit_intersection)
{
    // In row 2 a column range gives its row-2 cell; in a row outside it, #VALUE!.
    check_all(sample(), {{"A1:A5*10", "20"}, {"C1:C3", "20"}, {"SUM(A1:A5 A2:C2)", "2"}, {"(A1:A5)+0", "2"}}, "H2");
    check_all(sample(), {{"A1:A5*10", "#VALUE!"}, {"A1:C1", "#VALUE!"}}, "H9");
    check_all(sample(), {{"A1:C1", "10"}}, "C9");
}

TEST(evaluator_test, references_resolve_sheets_names_and_3d_ranges)
{
    check_all(sample(), {
        {"Data!A1*2", "14"},         {"'My ''Sheet'!B2", "100"}, {"Rate*4", "1"},         {"SUM(Items)", "15"},
        {"Sheet1!Rate", "#NAME?"},   {"Data!Local", "7"},         {"Local", "#NAME?"},     {"SUM(Sheet1:Data!A1)", "8"},
        {"Nope!A1", "#REF!"},        {"SUM(A:A)", "15"},          {"SUM(1:1)", "11"},      {"SUM($A$1:$A$2,C:C)", "63"},
        {"SUM((A1,C1))", "11"},      {"ROWS(A:A)", "1048576"},    {"COLUMNS(1:1)", "16384"}, {"SUM(A1:A5 A3)", "3"},
        {"[1]Sheet1!A1", "none"},    {"SUM(A1:INDEX(A1:A5,3))", "6"},
    });
    // A sheet-scoped name is seen from its own sheet.
    book_builder b;
    b.book = sample();
    b.set("C5", "=Local", 1);
    sheet::calculate(b.book);
    EXPECT_EQ(shown(b.book, "C5", 1), "7");
}

TEST(evaluator_test, text_that_is_no_formula_keeps_its_text_and_gets_no_result)
{
    for (const char* bad : {"1+", "SUM(1", "\"open", "(1))", "1 +* 2", "{1,2;3}", "A1:", "#WHAT", "SUM(,,", "IF()", "'Sheet"}) {
        book_builder b;
        b.set("A1", std::string("=") + bad);
        sheet::calculate(b.book);
        EXPECT_EQ(shown(b.book, "A1"), "none") << bad;
        EXPECT_EQ(b.book.sheets[0].formulas[0].text, bad);
        EXPECT_FALSE(b.book.calculated);
    }
}

TEST(evaluator_test, deep_nesting_and_long_formulas_do_not_overflow_the_stack)
{
    const std::string deep = std::string(10000, '(') + "1" + std::string(10000, ')');
    EXPECT_EQ(result_of(sample(), deep), "none");
    std::string ok = std::string(150, '(') + "1" + std::string(150, ')');
    EXPECT_EQ(result_of(sample(), ok), "1");
    std::string sum = "1";
    while (sum.size() < 65536) sum += "+1";
    EXPECT_EQ(result_of(sample(), sum), sheet::formula::number_to_text(double(sum.size() / 2 + 1)));
    EXPECT_EQ(result_of(sample(), std::string(65536, '-') + "1"), "1");
    std::string calls;
    for (int i = 0; i < 10000; ++i) calls += "ABS(";
    calls += "1" + std::string(10000, ')');
    EXPECT_EQ(result_of(sample(), calls), "none");
}

TEST(evaluator_test, dates_count_from_1900_with_its_leap_day_or_from_1904)
{
    using sheet::formula::date_to_serial;
    using sheet::formula::serial_to_date;
    EXPECT_EQ(date_to_serial(1900, 1, 1, false), 1);
    EXPECT_EQ(date_to_serial(1900, 2, 28, false), 59);
    EXPECT_EQ(date_to_serial(1900, 3, 1, false), 61);
    EXPECT_EQ(date_to_serial(2024, 3, 1, false), 45352);
    EXPECT_EQ(date_to_serial(1904, 1, 1, true), 0);
    EXPECT_EQ(date_to_serial(2024, 3, 1, true), 45352 - 1462);
    EXPECT_EQ(date_to_serial(2023, 14, 1, false), date_to_serial(2024, 2, 1, false));
    sheet::formula::civil_date d;
    ASSERT_TRUE(serial_to_date(60, false, d));
    EXPECT_EQ(d.month * 100 + d.day, 229);
    ASSERT_TRUE(serial_to_date(61, false, d));
    EXPECT_EQ(d.month * 100 + d.day, 301);
    ASSERT_TRUE(serial_to_date(0, true, d));
    EXPECT_EQ(d.year, 1904);
    EXPECT_FALSE(serial_to_date(-1, false, d));
    // Text read as a date follows the workbook's system.
    sheet::workbook b1904 = sample();
    b1904.date1904 = true;
    EXPECT_EQ(result_of(b1904, "\"2024-03-01\"+0"), "43890");
}

TEST(evaluator_test, formulas_calculate_in_dependency_order_across_sheets)
{
    // Written so that every formula reads one that comes after it.
    book_builder b({"Summary", "Orders"});
    b.set("A1", "=Orders!E8*2", 0);
    b.set("A2", "=SUM(Amounts)", 0);
    b.set("E8", "=SUM(E6:E7)", 1);
    b.set("F6", "=E6/$E$8", 1);
    b.set("F7", "=E7/$E$8", 1);
    b.set("E6", "=C6*D6", 1).number("C6", 3, 1).number("D6", 10, 1);
    b.number("E7", 70, 1);
    b.name("Amounts", "Orders!$E$6:$E$7");
    sheet::calculate(b.book);
    EXPECT_EQ(shown(b.book, "A1", 0), "200");
    EXPECT_EQ(shown(b.book, "A2", 0), "100");
    EXPECT_EQ(shown(b.book, "F6", 1), "0.3");
    EXPECT_EQ(shown(b.book, "F7", 1), "0.7");
    EXPECT_TRUE(b.book.calculated);

    // A chain of 200,000 formulas, each reading the one below it, costs no stack.
    book_builder chain;
    const int n = 200000;
    for (int r = 1; r < n; ++r) chain.set("A" + std::to_string(r), "=A" + std::to_string(r + 1) + "+1");
    chain.number("A" + std::to_string(n), 0);
    sheet::calculate(chain.book);
    EXPECT_EQ(shown(chain.book, "A1"), std::to_string(n - 1));
}

TEST(evaluator_test, circular_references_end_without_results_for_them_and_their_dependents)
{
    book_builder b;
    b.set("A1", "=B1+1").set("B1", "=C1+1").set("C1", "=A1+1").set("D1", "=A1*2").set("E1", "=1+1");
    b.set("F1", "=F1").set("G1", "=SUM(G2:G3)").set("G2", "=G1");
    sheet::calculate(b.book);
    for (const char* c : {"A1", "B1", "C1", "D1", "F1", "G1", "G2"}) EXPECT_EQ(shown(b.book, c), "none") << c;
    EXPECT_EQ(shown(b.book, "E1"), "2");
    EXPECT_FALSE(b.book.calculated);
}

TEST(evaluator_test, uncalculable_formulas_leave_their_dependents_without_results)
{
    book_builder b;
    b.set("A1", "=NOSUCHFUNCTION(1)").set("A2", "=A1+1").set("A3", "=SUM(A1:A2)").set("A4", "=5");
    b.set("A5", "=[1]Other!A1").set("A6", "=IFERROR(A5,0)");
    // A data table at C1:C2 with a stale result in C2, and a formula reading it.
    b.set("C1", "=").number("C2", 99).set("D1", "=C2+1");
    sheet::cell_formula& table = b.book.sheets[0].formulas[b.book.sheets[0].find_cell(1, 3)->formula];
    table.data_table = true;
    table.array = sheet::range_ref{{1, 3}, {2, 3}};
    sheet::calculate(b.book);
    for (const char* c : {"A1", "A2", "A3", "A5", "A6", "C1", "C2", "D1"}) EXPECT_EQ(shown(b.book, c), "none") << c;
    EXPECT_EQ(shown(b.book, "A4"), "5");
}

TEST(evaluator_test, stale_cached_results_never_survive)
{
    // A cached result from the file is replaced, or removed when it cannot be recalculated.
    book_builder b;
    b.number("A1", 2).set("A2", "=A1*3").set("A3", "=UNKNOWN.FN(A1)");
    for (const char* c : {"A2", "A3"}) {
        const auto ref = *sheet::parse_cell_ref(c);
        sheet::cell& cell = *b.book.sheets[0].find_cell(ref.row, ref.column);
        cell.type = sheet::value_type::number;
        cell.number = 999;
    }
    sheet::calculate(b.book);
    EXPECT_EQ(shown(b.book, "A2"), "6");
    EXPECT_EQ(shown(b.book, "A3"), "none");
    setenv("SHEETCAST_CALCULATION", "off", 1);
    sheet::calculate(b.book);
    unsetenv("SHEETCAST_CALCULATION");
    EXPECT_EQ(shown(b.book, "A2"), "none");
    EXPECT_FALSE(b.book.calculated);
}

TEST(evaluator_test, volatile_functions_take_their_values_at_calculation_time)
{
    // INDIRECT and OFFSET name their cells only when evaluated: B3 is read although no
    // formula names it, and A1 (read by INDIRECT before its turn) is calculated first.
    book_builder b;
    b.set("A3", "=INDIRECT(\"B\"&ROW())").number("B3", 4);
    b.set("A4", "=OFFSET(A3,0,1)*2+INDIRECT(\"A9\")").set("A9", "=B3*10");
    sheet::calculate(b.book);
    EXPECT_EQ(shown(b.book, "A3"), "4");
    EXPECT_EQ(shown(b.book, "A4"), "48");
    b.number("B3", 5);
    sheet::calculate(b.book);
    EXPECT_EQ(shown(b.book, "A3"), "5");
    EXPECT_EQ(shown(b.book, "A4"), "60");
    // RAND and NOW take new values in each calculation; every NOW of one agrees.
    book_builder r;
    r.set("A1", "=RAND()").set("A2", "=AND(A1>=0,A1<1)").set("A3", "=NOW()-NOW()").set("A4", "=NOW()>45000");
    sheet::calculate(r.book);
    const std::string first = shown(r.book, "A1");
    EXPECT_EQ(shown(r.book, "A2"), "TRUE");
    EXPECT_EQ(shown(r.book, "A3"), "0");
    EXPECT_EQ(shown(r.book, "A4"), "TRUE");
    sheet::calculate(r.book);
    EXPECT_NE(shown(r.book, "A1"), first);
}

TEST(evaluator_test, indirect_of_garbage_is_a_reference_error)
{
    check_all(sample(), {
        {"INDIRECT(\"garbage!!\")", "#REF!"}, {"INDIRECT(\"\")", "#REF!"},  {"INDIRECT(\"1+1\")", "#REF!"},
        {"INDIRECT(\"SUM(A1)\")", "#REF!"},   {"INDIRECT(\"A0\")", "#REF!"}, {"INDIRECT(\"XFE1\")", "#REF!"},
        {"INDIRECT(\"Nope!A1\")", "#REF!"},   {"INDIRECT(\"Data!A1\")", "7"}, {"SUM(INDIRECT(\"A1:A3\"))", "6"},
        {"INDIRECT(\"R2C1\",FALSE)", "2"},    {"INDIRECT(\"R[-999]C\",FALSE)", "#REF!"},
        {"INDIRECT(\"'My ''Sheet'!B2\")", "100"}, {"INDIRECT(\"Items\")", "1"},
    }, "H1");
}

TEST(evaluator_test, a_whole_column_reference_on_a_full_sheet_visits_only_cells_that_exist)
{
    book_builder b;
    const int rows = 200000;
    for (int r = 1; r <= rows; ++r) b.number("A" + std::to_string(r), 1);
    for (int k = 1; k <= 50; ++k) b.set("C" + std::to_string(k), "=SUM(A:A)+COUNTIF(A:A,1)+SUMIF(A:A,\">0\",A:A)");
    const auto start = std::chrono::steady_clock::now();
    sheet::calculate(b.book);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(shown(b.book, "C50"), std::to_string(3 * rows));
    // A generous bound: visiting a million rows per column reference would take far longer.
    EXPECT_LT(seconds, 30.0);
}

TEST(evaluator_test, array_formulas_fill_their_range)
{
    book_builder b;
    for (int i = 1; i <= 3; ++i) b.number("A" + std::to_string(i), i).number("B" + std::to_string(i), 10 * i);
    b.set("C1", "=A1:A3*B1:B3");
    sheet::cell_formula& f = b.book.sheets[0].formulas.back();
    f.array = sheet::range_ref{{1, 3}, {3, 3}};
    b.set("D1", "=SUM(C1:C3)").set("E1", "=SUM(A1:A3*B1:B3)");
    b.book.sheets[0].formulas.back().array = sheet::range_ref{{1, 5}, {1, 5}};
    // The array's cell C2 is made before the calculation, in front of this formula's cell.
    b.set("F2", "=A2+1");
    sheet::calculate(b.book);
    EXPECT_EQ(shown(b.book, "C1"), "10");
    EXPECT_EQ(shown(b.book, "C2"), "40");
    EXPECT_EQ(shown(b.book, "F2"), "3");
    EXPECT_EQ(shown(b.book, "C3"), "90");
    EXPECT_EQ(shown(b.book, "D1"), "140");
    EXPECT_EQ(shown(b.book, "E1"), "140");
}

TEST(evaluator_test, array_constants)
{
    check_all(sample(), {
        {"SUM({1,2;3,4})", "10"}, {"INDEX({1,2;3,4},2,1)", "3"}, {"{1,2}+10", "11"}, {"ROWS({1;2;3})", "3"},
        {"SUM({1,\"a\",TRUE})", "1"}, {"COUNTA({1,\"a\",TRUE,#N/A})", "4"}, {"SUM({-1,-2.5})", "-3.5"},
    });
}

}  // namespace
}  // namespace sheet_test
