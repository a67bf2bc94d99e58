// The formula decompiler: tokens in, A1 formula text out, or a refusal that
// leaves the cached value in place.
#include "spreadsheet/xls/formula_decompiler.h"

#include <gtest/gtest.h>

#include <clocale>

#include "spreadsheet/xls/builders.h"

namespace sheet::xls {
namespace {

using namespace sheet::xls::testing;

// Token writers. Columns carry the relative flags in bits 14 (column) and 15 (row).
struct tokens {
    // The token stream itself; extra holds the data that follows the tokens, which only the array
    // constant uses. The writers append and return the object, so a chain reads in token order.
    bytes b;
    bytes extra;
    tokens& t(unsigned id) { return put8(b, id), *this; }
    // By default both parts are relative: ref(0, 0) stores column 0xC000 and reads A1. With both
    // flags off, ref(2, 1) stores a plain 1 and reads $B$3. Other ids reuse the same layout for
    // the deleted reference and the offset form.
    tokens& ref(unsigned row, unsigned col, bool row_rel = true, bool col_rel = true, unsigned id = 0x44) {
        put8(b, id);
        put16(b, row);
        put16(b, col | (col_rel ? 0x4000 : 0) | (row_rel ? 0x8000 : 0));
        return *this;
    }
    // Both rows come before both columns, and the one flag makes all four parts relative or all
    // four absolute.
    tokens& area(unsigned r1, unsigned r2, unsigned c1, unsigned c2, bool rel = true, unsigned id = 0x25) {
        put8(b, id);
        put16(b, r1);
        put16(b, r2);
        put16(b, c1 | (rel ? 0xC000 : 0));
        put16(b, c2 | (rel ? 0xC000 : 0));
        return *this;
    }
    tokens& ref3d(unsigned ixti, unsigned row, unsigned col) {
        put8(b, 0x3A);
        put16(b, ixti);
        put16(b, row);
        put16(b, col | 0xC000);
        return *this;
    }
    // The columns carry no flags, so these areas always read as absolute, unlike those of ref3d.
    tokens& area3d(unsigned ixti, unsigned r1, unsigned r2, unsigned c1, unsigned c2) {
        put8(b, 0x3B);
        put16(b, ixti);
        put16(b, r1);
        put16(b, r2);
        put16(b, c1);
        put16(b, c2);
        return *this;
    }
    tokens& integer(unsigned v) { return put8(b, 0x1E), put16(b, v), *this; }
    tokens& number(double v) { return put8(b, 0x1F), put_double(b, v), *this; }
    // The length is a single byte, so one token holds at most 255 characters; longer text has to
    // be joined from several.
    tokens& str(std::string_view s) {
        put8(b, 0x17);
        put8(b, static_cast<unsigned>(s.size()));
        put8(b, 0);
        put_ascii(b, s);
        return *this;
    }
    tokens& func(unsigned index) { return put8(b, 0x41), put16(b, index), *this; }
    tokens& funcvar(unsigned argc, unsigned index) { return put8(b, 0x42), put8(b, argc), put16(b, index), *this; }
    tokens& attr(unsigned kind, unsigned data) { return put8(b, 0x19), put8(b, kind), put16(b, data), *this; }
    // Name indexes count from one: 1 is Total, the first entry of defined_names.
    tokens& name(unsigned index) { return put8(b, 0x43), put16(b, index), put16(b, 0), *this; }
    // The first index picks an entry of sheet_ranges, whose book decides where the name is looked
    // up. Entry 0 leads to this workbook and Total, entry 5 to the add-in and EOMONTH, entry 4 to
    // the other workbook, which is refused.
    tokens& namex(unsigned ixti, unsigned index) { return put8(b, 0x59), put16(b, ixti), put16(b, index), put16(b, 0), *this; }
};

formula_context sample_context() {
    formula_context c;
    c.sheet_names = {"Data", "My Sheet", "Jan", "Mar", "2024", "A1"};
    c.books = {{formula_context::book_kind::self, {}}, {formula_context::book_kind::add_in, {"EOMONTH"}},
               {formula_context::book_kind::external, {"Rate"}}};
    // Each entry is a book, a first sheet and a last sheet, and the tests use its position as the
    // sheet index. Entry 2 spans Jan to Mar, entry 3 has no sheet left and reads #REF!, and
    // entries 6 and 7 lead to the names 2024 and A1, which need quotes.
    c.sheet_ranges = {{0, 0, 0}, {0, 1, 1}, {0, 2, 3}, {0, -1, -1}, {2, 0, 0}, {1, -2, -2}, {0, 4, 4}, {0, 5, 5}};
    c.defined_names = {"Total", "_xlnm.Print_Area"};
    return c;
}

// Drops the reason for a refusal, so callers see only an empty optional.
std::optional<std::string> text(const tokens& t, cell_position base = {}) {
    return decompile(t.b, t.extra, sample_context(), base).text;
}

// Tokens come in postfix order, so 1 2 3 with 0x05 and 0x03 reads 1+2*3. Parentheses appear where
// precedence or left association needs them, as in 1-(2-3), or where token 0x15 asks for them;
// when both apply, only one pair is written. Negation binds tighter than the power, so -A1^2 needs
// none but -(A1^2) does.
TEST(FormulaDecompiler, OperandsOperatorsAndFunctions) {
    struct row {
        const char* expected;
        tokens t;
    };
    // An area over all 65536 rows is written as columns, and one over all 256 columns as rows.
    // Numbers keep 15 significant digits, so 0.28400000000000003 gives 0.284. A union inside a
    // call keeps its own parentheses, or SUM((A1,C1)) would turn into two arguments. For EOMONTH
    // the count of 3 includes the name pushed first, leaving two arguments.
    const std::vector<row> rows = {
        {"A1", tokens().ref(0, 0)},
        {"$B$3", tokens().ref(2, 1, false, false)},
        {"$C7", tokens().ref(6, 2, true, false)},
        {"IV65536", tokens().ref(65535, 255)},
        {"A1:B2", tokens().area(0, 1, 0, 1)},
        {"$A$1:$B$2", tokens().area(0, 1, 0, 1, false)},
        {"C:D", tokens().area(0, 65535, 2, 3)},
        {"$C:$D", tokens().area(0, 65535, 2, 3, false)},
        {"3:5", tokens().area(2, 4, 0, 255)},
        {"1+2*3", tokens().integer(1).integer(2).integer(3).t(0x05).t(0x03)},
        {"(1+2)*3", tokens().integer(1).integer(2).t(0x03).integer(3).t(0x05)},
        {"(1+2)*3", tokens().integer(1).integer(2).t(0x03).t(0x15).integer(3).t(0x05)},
        {"1-(2-3)", tokens().integer(1).integer(2).integer(3).t(0x04).t(0x04)},
        {"1-2-3", tokens().integer(1).integer(2).t(0x04).integer(3).t(0x04)},
        {"2^3^2", tokens().integer(2).integer(3).t(0x07).integer(2).t(0x07)},
        {"-A1^2", tokens().ref(0, 0).t(0x13).integer(2).t(0x07)},
        {"-(A1^2)", tokens().ref(0, 0).integer(2).t(0x07).t(0x13)},
        {"A1%", tokens().ref(0, 0).t(0x14)},
        {"+A1", tokens().ref(0, 0).t(0x12)},
        {"\"a\"&\"b\"", tokens().str("a").str("b").t(0x08)},
        {"A1<>B1", tokens().ref(0, 0).ref(0, 1).t(0x0E)},
        {"A1<=B1", tokens().ref(0, 0).ref(0, 1).t(0x0A)},
        {"A1>=B1", tokens().ref(0, 0).ref(0, 1).t(0x0C)},
        {"A1=B1", tokens().ref(0, 0).ref(0, 1).t(0x0B)},
        {"A1&B1=\"x\"", tokens().ref(0, 0).ref(0, 1).t(0x08).str("x").t(0x0B)},
        {"(A1&B1)=\"x\"", tokens().ref(0, 0).ref(0, 1).t(0x08).t(0x15).str("x").t(0x0B)},
        {"A1&(B1=\"x\")", tokens().ref(0, 0).ref(0, 1).str("x").t(0x0B).t(0x08)},
        {"A1:B2 B1:C3", tokens().area(0, 1, 0, 1).area(0, 2, 1, 2).t(0x0F)},
        {"SUM((A1,C1))", tokens().ref(0, 0).ref(0, 2).t(0x10).funcvar(1, 4)},
        {"A1:C1", tokens().ref(0, 0).ref(0, 2).t(0x11)},
        {"\"say \"\"hi\"\"\"", tokens().str("say \"hi\"")},
        {"TRUE", tokens().t(0x1D).t(1)},
        {"#DIV/0!", tokens().t(0x1C).t(0x07)},
        {"#N/A", tokens().t(0x1C).t(0x2A)},
        {"0.1", tokens().number(0.1)},
        {"1E+20", tokens().number(1e20)},
        {"1.5E-07", tokens().number(1.5e-7)},
        {"65535", tokens().integer(65535)},
        {"0.284", tokens().number(0.28400000000000003)},
        {"123456789012346", tokens().number(123456789012345.6)},
        {"-2.5", tokens().number(-2.5)},
        {"ABS(A1)", tokens().ref(0, 0).func(24)},
        {"ROUND(A1,2)", tokens().ref(0, 0).integer(2).func(27)},
        {"PI()", tokens().func(19)},
        {"SUM(A1:A3,5)", tokens().area(0, 2, 0, 0).integer(5).funcvar(2, 4)},
        {"IF(A1,,2)", tokens().ref(0, 0).t(0x16).integer(2).funcvar(3, 1)},
        {"SUM(A1:A9)", tokens().area(0, 8, 0, 0).attr(0x10, 0)},
        {"IF(A1>0,1,2)", tokens().ref(0, 0).integer(0).t(0x0D).attr(0x02, 7).integer(1).attr(0x08, 3).integer(2)
                             .attr(0x08, 3).funcvar(3, 1)},
        {"CHOOSE(2,\"a\",\"b\")", [] {
             tokens t;
             t.integer(2);
             t.attr(0x04, 2);
             put16(t.b, 8), put16(t.b, 12), put16(t.b, 16);  // jump table of CHOOSE
             // The attr tokens between the choices only steer evaluation and add no text. The
             // count of 3 is the index 2 plus the two strings.
             t.str("a").attr(0x08, 4).str("b").attr(0x08, 0).funcvar(3, 100);
             return t;
         }()},
        {"NOW()", tokens().attr(0x01, 0).func(74)},
        {"A1+B1", tokens().ref(0, 0).attr(0x40, 0x0100).ref(0, 1).t(0x03)},
        {"Total*2", tokens().name(1).integer(2).t(0x05)},
        {"Total", tokens().namex(0, 1)},
        {"EOMONTH(A1,1)", tokens().namex(5, 1).ref(0, 0).integer(1).funcvar(3, 255)},
        {"Data!A1", tokens().ref3d(0, 0, 0)},
        {"'My Sheet'!A1", tokens().ref3d(1, 0, 0)},
        {"Jan:Mar!$A$1:$B$2", tokens().area3d(2, 0, 1, 0, 1)},
        {"'2024'!A1", tokens().ref3d(6, 0, 0)},
        {"'A1'!A1", tokens().ref3d(7, 0, 0)},
        {"#REF!", tokens().ref3d(3, 0, 0)},
        {"#REF!", tokens().ref(0, 0, true, true, 0x2A)},
        {"SUM(Data!$A$1:$A$3)", [] {
             tokens t;
             put8(t.b, 0x29), put16(t.b, 0x0F);  // tMemFunc around the reference
             t.area3d(0, 0, 2, 0, 0);
             t.funcvar(1, 4);
             return t;
         }()},
        {"SUM({1,2;3,\"x\"})", [] {
             tokens t;
             put8(t.b, 0x60);
             // These seven bytes only fill out the token; the values are taken from extra.
             for (int i = 0; i < 7; ++i) put8(t.b, 0);
             t.funcvar(1, 4);
             // Both dimensions are stored less one.
             put8(t.extra, 1);  // two columns
             put16(t.extra, 1); // two rows
             // Values follow row by row, each after a type byte: 1 for a number, 2 for a string
             // with its 16-bit length and a flag byte.
             put8(t.extra, 1), put_double(t.extra, 1);
             put8(t.extra, 1), put_double(t.extra, 2);
             put8(t.extra, 1), put_double(t.extra, 3);
             put8(t.extra, 2), put16(t.extra, 1), put8(t.extra, 0), put_ascii(t.extra, "x");
             return t;
         }()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.expected);
        // Comparing optionals makes a refusal a plain mismatch instead of reading an empty value.
        EXPECT_EQ(text(r.t), std::optional<std::string>(r.expected));
    }
}

// Shared formulas store relative references as offsets from the cell they are
// used in: a signed 16-bit row offset and a signed 8-bit column offset.
TEST(FormulaDecompiler, RelativeFormsResolveAgainstTheCell) {
    struct row {
        const char* expected;
        cell_position base;
        tokens t;
    };
    // From B3, which is {2, 1}, the offsets 0xFFFF and 0xFF are both -1 and give A2. From D5, 0xFD
    // and 0xFF are -3 and -1, giving A5:C5. A column offset that leaves the sheet wraps around:
    // one to the left of A is IV. A part without its relative flag is taken as it stands, as in
    // $A3 and C$1.
    const std::vector<row> rows = {
        {"B3", {2, 1}, tokens().ref(0, 0, true, true, 0x4C)},
        {"A2", {2, 1}, tokens().ref(0xFFFF, 0xFF, true, true, 0x4C)},
        {"$A3", {2, 1}, tokens().ref(0, 0, true, false, 0x4C)},
        {"C$1", {9, 1}, tokens().ref(0, 1, false, true, 0x4C)},
        {"A5:C5", {4, 3}, tokens().area(0, 0, 0xFD, 0xFF, true, 0x2D)},
        {"IV1", {0, 0}, tokens().ref(0, 0xFF, true, true, 0x4C)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.expected);
        EXPECT_EQ(text(r.t, r.base), std::optional<std::string>(r.expected));
    }
}

TEST(FormulaDecompiler, RefusesWhatItCannotWrite) {
    struct row {
        const char* name;
        tokens t;
        // Only a fragment of the reason, so the wording around it can change.
        const char* reason;
    };
    // Several cases fail on the operand stack: an addition with one operand, a SUM of three with
    // one value, and two values left at the end. Others run out of bytes, such as a number with
    // two of its eight, or use an index past its table, such as name 9 of two.
    const std::vector<row> rows = {
        {"unknown token", tokens().t(0x1A), "unknown token"},
        {"data table", tokens().t(0x02).t(0).t(0).t(0).t(0), "data table"},
        {"shared formula reference", tokens().t(0x01).t(0).t(0).t(0).t(0), "shared or array"},
        {"operator without operands", tokens().integer(1).t(0x03), "lacks its operands"},
        {"two expressions", tokens().integer(1).integer(2), "one expression"},
        {"truncated token", tokens().t(0x1F).t(0).t(0), "run past"},
        {"unknown function", tokens().func(253), "function number"},
        {"fixed function without its count", tokens().func(4), "argument count"},
        {"macro command", tokens().funcvar(0, 0x8001), "macro command"},
        {"missing defined name", tokens().name(9), "defined name"},
        {"other workbook", tokens().ref3d(4, 0, 0), "another workbook"},
        {"external name", tokens().namex(4, 1), "another workbook"},
        {"sheet reference out of range", tokens().ref3d(40, 0, 0), "does not exist"},
        {"array constant without its data", tokens().t(0x60).t(0).t(0).t(0).t(0).t(0).t(0).t(0), "run past"},
        {"function arguments missing", tokens().integer(1).funcvar(3, 4), "lacks its arguments"},
        {"longer than a formula may be", [] {
             tokens t;
             t.str(std::string(200, 'x'));
             // Together 51 strings of 202 characters with their quotes and 50 ampersands make
             // 10352, well past the limit.
             for (int i = 0; i < 50; ++i) t.str(std::string(200, 'x')).t(0x08);
             return t;
         }(), "longer than 8192 characters"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto result = decompile(r.t.b, r.t.extra, sample_context(), {});
        // The message is evaluated only when the check fails, that is when there is a text to
        // show.
        EXPECT_FALSE(result.text.has_value()) << *result.text;
        EXPECT_NE(result.reason.find(r.reason), std::string::npos) << result.reason;
    }
}

// Long operator chains and deep nesting are written out in one pass.
TEST(FormulaDecompiler, LongChainsAndDeepNesting) {
    tokens chain;
    chain.integer(1);
    // Each addition takes the whole chain so far as its left operand, so no parentheses are due.
    // The result has 4001 characters, below the limit of 8192.
    for (int i = 0; i < 2000; ++i) chain.integer(1).t(0x03);
    std::string expected = "1";
    for (int i = 0; i < 2000; ++i) expected += "+1";
    EXPECT_EQ(text(chain), expected);

    tokens nested;
    nested.integer(7);
    // Every 0x15 wraps the expression once more, and repeated pairs are kept. At 6001 characters
    // this too stays within the limit.
    for (int i = 0; i < 3000; ++i) nested.t(0x15);
    EXPECT_EQ(text(nested), std::string(3000, '(') + "7" + std::string(3000, ')'));
}

TEST(FormulaDecompiler, NumbersDoNotFollowTheProcessLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // A later setlocale call may overwrite the string behind the returned pointer, so the name is
    // copied before the locale changes.
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no comma-decimal locale installed";
    // In this locale the C library prints a decimal comma, which a formula would take as an
    // argument separator.
    EXPECT_EQ(formula_number(1234.5), "1234.5");
    EXPECT_EQ(text(tokens().number(0.25).number(2.5).t(0x03)), std::optional<std::string>("0.25+2.5"));
    // The locale belongs to the whole process, so it is put back for the tests that run later. The
    // checks above are EXPECTs, so a failing one still reaches this line.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(FormulaDecompiler, SheetNamesAreQuotedOnlyWhenTheyMustBe) {
    // Quotes are needed where a bare name would read as something else: a number, a cell such as
    // AB12, an R1C1 reference, a logical value, or a subtraction in a-b. Sheet1 is no cell, as its
    // letters are too many for a column, and letters beyond ASCII need no quotes. An apostrophe
    // inside the name is doubled.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Data", "Data"},       {"Sheet1", "Sheet1"},     {"My Sheet", "'My Sheet'"}, {"O'Neil", "'O''Neil'"},
        {"2024", "'2024'"},     {"AB12", "'AB12'"},       {"R1C1", "'R1C1'"},         {"TRUE", "'TRUE'"},
        {"Übersicht", "Übersicht"}, {"a-b", "'a-b'"},      {"", "''"},
    };
    for (const auto& [name, expected] : rows) EXPECT_EQ(formula_sheet_name(name), expected) << name;
}

}  // namespace
}  // namespace sheet::xls
