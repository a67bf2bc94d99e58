// The host's object model as automation clients see it: values in and out with their
// variant types, and the errors of calls that cannot be carried out.
#include <gtest/gtest.h>

#include "automation/automation.h"
#include "rtl/format.h"
#include "sheet_test_support.h"
#include "spreadsheet/automation_host.h"
#include "spreadsheet/engine.h"
#include "support/messages.h"

using testing_support::MessageOf;

namespace {

// Starts every test with a newly registered host, one workbook made from values.xlsx, and that
// workbook's first sheet. The tests work on these objects by member name through Variant's Get,
// Put and Call, as a late-bound client would, so a misspelt name shows up only when the test runs.
class AutomationHost : public sheet_test::temp_folder_test {
protected:
    void SetUp() override
    {
        // The base class goes first here and last in TearDown, so whatever it sets up is there for
        // as long as host objects exist.
        temp_folder_test::SetUp();
        CoInitialize(nullptr);
        // Registration has to come before CreateOleObject, which finds the host by its ProgId.
        RegisterSpreadsheetHost();
        FHost = CreateOleObject(SpreadsheetHostProgId);
        FBook = FHost.Get("Workbooks").Call("Add", sheet_test::fixture("values.xlsx"));
        FSheet = FBook.Get("Sheets").Get("Item", 1);
    }
    void TearDown() override
    {
        // The object references must go before the host is unregistered and COM is shut down; a
        // Variant released after CoUninitialize would call into an object whose library is already
        // closed. The assignments run from right to left: host, workbook, sheet.
        FSheet = FBook = FHost = Variant();
        UnregisterSpreadsheetHost();
        CoUninitialize();
        temp_folder_test::TearDown();
    }

    // FBook was added to FHost and FSheet is item 1 of FBook's Sheets. Tests may write to FSheet
    // freely, because each test gets its own workbook from the template.
    Variant FHost, FBook, FSheet;
};

}  // namespace

// Writes each case to its own cell in column B, reads it back as a typed value and as text, then
// does the same with a block, and finally has a separate program read the saved file.
TEST_F(AutomationHost, ValuesWrittenComeBackInTheirSpreadsheetForms)
{
    struct TCase {
        const char* Tag;
        Variant Written;
        TVarType ReadType;
        const char* Text;
    };
    // ReadType is often not the type written: integers and currency come back as doubles, and
    // empty text and null both as an empty cell. Currency counts ten-thousandths, so 123450 is
    // 12.345. The sum 0.1 + 0.2 is not exactly 0.3 as a double, yet its text is "0.3". Text that
    // looks like a formula or a number must stay text.
    const TCase cases[] = {
        {"32-bit integer", Variant(std::int32_t(42)), varDouble, "42"},
        {"64-bit integer", Variant(std::int64_t(1) << 40), varDouble, "1099511627776"},
        {"currency", Variant(Currency::FromScaled(123450)), varDouble, "12.345"},
        {"double", Variant(0.1 + 0.2), varDouble, "0.3"},
        {"Boolean", Variant(true), varBoolean, "True"},
        {"date", Variant(EncodeDate(2024, 2, 29)), varDate, "2024-02-29"},
        {"text like a formula", Variant("=SUM(A1:A2)"), varUString, "=SUM(A1:A2)"},
        {"text like a number", Variant("0042"), varUString, "0042"},
        {"error", Variant::Error(TCellError::NA), varError, "#N/A"},
        {"empty text", Variant(""), varEmpty, ""},
        {"null", Variant::Null(), varEmpty, ""},
    };
    // The cases fill B30 to B40 in table order. The date check below and the Python script name
    // these cells directly, so a case inserted anywhere but at the end shifts their addresses.
    std::int32_t row = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Tag);
        FSheet.Put("Cells", row, 2, c.Written);
        // The type is taken from Value, while the text below is asked of the cell object itself,
        // which covers its default value as well.
        const Variant read = FSheet.Get("Cells", row, 2).Get("Value");
        EXPECT_EQ(read.VarType(), c.ReadType);
        EXPECT_EQ(FSheet.Get("Cells", row, 2).AsString(), c.Text);
        ++row;
    }
    // Row 35 holds the sixth case, the date: 30 + 5.
    EXPECT_EQ(FSheet.Get("Cells", 35, 2).Get("Value").AsDateTime(), EncodeDate(2024, 2, 29));

    // A block goes in as one array and comes out as one, bounds from 1.
    Variant block = VarArrayCreate({1, 2, 1, 3});
    // The bounds are pairs of low and high, here rows 1 to 2 and columns 1 to 3. Only two of the
    // six elements are set; the others stay empty and must come back empty.
    block.At(1, 1) = 1;
    block.At(2, 3) = "last";
    // The two corner cells are (50,2) and (51,4), which is the B50:D51 named as text further down.
    const Variant range = FSheet.Get("Range", FSheet.Get("Cells", 50, 2), FSheet.Get("Cells", 51, 4));
    range.Put("Value", block);
    const Variant back = range.Get("Value");
    EXPECT_EQ(back.ArrayHighBound(1), 2);
    EXPECT_EQ(back.ArrayHighBound(2), 3);
    EXPECT_EQ(back.At(1, 1).AsDouble(), 1);
    EXPECT_TRUE(back.At(1, 2).IsEmpty());
    EXPECT_EQ(back.At(2, 3).AsString(), "last");
    EXPECT_EQ(FSheet.Get("Range", "B50:D51").Get("Count").AsInteger(), 6);
    EXPECT_EQ(range.Get("Rows").Get("Count").AsInteger(), 2);
    EXPECT_EQ(range.Get("Columns").Get("Count").AsInteger(), 3);

    // What was written is what a second reader finds in the saved file.
    const std::string out = path("values-out.xlsx");
    FBook.Call("SaveAs", out);
    // Skipping leaves the test at this point, so it comes after all the checks that need no
    // Python; a failure among those is still reported.
    if (!sheet_test::have_openpyxl())
        GTEST_SKIP() << "Debian's python3 with openpyxl is not installed";
    // A failed assert gives a nonzero exit code, with the cell's value in the output for most of
    // them. The data type 's' of B36 shows that "=SUM(A1:A2)" was saved as a string; openpyxl
    // would give a formula the type 'f'. D51 is element (2,3) of the block.
    const auto r = sheet_test::run_python(
        "import sys, datetime, openpyxl\n"
        "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
        "assert ws['B30'].value == 42 and ws['B30'].data_type == 'n', ws['B30'].value\n"
        "assert ws['B32'].value == 12.345, ws['B32'].value\n"
        "assert ws['B34'].value is True, ws['B34'].value\n"
        "assert ws['B35'].value == datetime.datetime(2024, 2, 29), ws['B35'].value\n"
        "assert ws['B36'].value == '=SUM(A1:A2)' and ws['B36'].data_type == 's'\n"
        "assert ws['B38'].value == '#N/A', ws['B38'].value\n"
        "assert ws['B39'].value is None and ws['B40'].value is None\n"
        "assert ws['D51'].value == 'last'\n",
        {out});
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// An array fills a range from its top-left corner whatever its bounds, cut where the range
// ends, with #N/A in the cells beyond it; a single value fills every cell.
TEST_F(AutomationHost, AnArrayFillsTheRangeFromItsCornerAndNAFillsTheRest)
{
    // Builds an array whose elements tell their own indexes, so the cells show which element
    // landed where. Two bounds make one dimension with "v" and the index; four make two dimensions
    // with row * 10 + column. Bounds {0, 1, 5, 6} give 5, 6, 15 and 16. Where a high bound is
    // below its low one, the loops do nothing and the array stays without elements.
    const auto filled = [](std::initializer_list<int> bounds) {
        Variant a = VarArrayCreate(bounds);
        const bool two = bounds.size() == 4;
        for (int r = a.ArrayLowBound(1); r <= a.ArrayHighBound(1); ++r) {
            if (!two) {
                a.At(r) = "v" + std::to_string(r);
                continue;
            }
            for (int c = a.ArrayLowBound(2); c <= a.ArrayHighBound(2); ++c)
                a.At(r, c) = r * 10 + c;
        }
        return a;
    };
    // The range has two rows of three cells. An array of 4 by 5 loses its columns 4 and 5 and its
    // rows 3 and 4. A one-dimensional array fills the first row only and is not repeated in the
    // second, which gets #N/A.
    const struct {
        const char* Tag;
        Variant Written;
        const char* Cells;  // B60:D61, row by row
    } cases[] = {
        {"bounds from 0 and 5", filled({0, 1, 5, 6}), "5 6 #N/A 15 16 #N/A"},
        {"larger than the range", filled({1, 4, 1, 5}), "11 12 13 21 22 23"},
        {"one dimension: the first row", filled({3, 4}), "v3 v4 #N/A #N/A #N/A #N/A"},
        {"no columns", filled({1, 2, 1, 0}), "#N/A #N/A #N/A #N/A #N/A #N/A"},
        {"no elements", filled({1, 0}), "#N/A #N/A #N/A #N/A #N/A #N/A"},
        {"a single value", Variant("x"), "x x x x x x"},
    };
    // All cases write to the same range, so a cell that a write failed to touch would still show
    // the value of the case before.
    const Variant range = FSheet.Get("Range", "B60:D61");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Tag);
        range.Put("Value", c.Written);
        const Variant back = range.Get("Value");
        std::string cells;
        for (int r = 1; r <= 2; ++r)
            for (int col = 1; col <= 3; ++col)
                cells += (cells.empty() ? "" : " ") + back.At(r, col).AsString();
        EXPECT_EQ(cells, c.Cells);
    }

    // A table of more cells than are converted at a time, with texts repeated and new.
    constexpr int Rows = 3000;
    Variant table = VarArrayCreate({1, Rows, 1, 2});
    // The lot texts differ in every row, while the kind texts repeat three values, so both new and
    // already known texts occur all through the table.
    for (int r = 1; r <= Rows; ++r) {
        table.At(r, 1) = "lot " + std::to_string(r);
        table.At(r, 2) = "kind " + std::to_string(r % 3);
    }
    FSheet.Get("Range", "F1:G3000").Put("Value", table);
    // Checks the first and last rows and those on either side of 2048. A shift by one row would
    // show in both columns: rows 2047, 2048 and 2049 hold kinds 1, 2 and 0.
    for (const int r : {1, 2047, 2048, 2049, 2999, 3000}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(FSheet.Get("Cells", r, 6).AsString(), "lot " + std::to_string(r));
        EXPECT_EQ(FSheet.Get("Cells", r, 7).AsString(), "kind " + std::to_string(r % 3));
    }
}

// Each call runs twice, first for its message and then for its exception type, so a case added
// here must fail in the same way when repeated.
TEST_F(AutomationHost, CallsThatCannotBeCarriedOutNameWhatWasWrong)
{
    // Message is the full expected text. Where it is null, as for the missing template, the
    // message only has to contain the file's path.
    const struct {
        const char* Tag;
        std::function<void()> Call;
        const char* Message;
    } cases[] = {
        {"row 0", [&] { FSheet.Get("Cells", 0, 1); }, "Worksheet.Cells: row 0 is outside 1 to 1048576"},
        {"column past XFD", [&] { FSheet.Get("Cells", 1, 16385); },
         "Worksheet.Cells: column 16385 is outside 1 to 16384"},
        {"no such sheet", [&] { FBook.Get("Sheets").Get("Item", 9); }, "Sheets.Item: sheet 9 is outside 1 to 1"},
        {"unknown member", [&] { FSheet.Get("Chart"); }, "Worksheet.Chart: unknown member name"},
        {"fill type", [&] {
             // The target B2:C5 contains the source B2:C2, which leaves the fill type as the only
             // thing to object to.
             const Variant a = FSheet.Get("Range", "B2:C2");
             a.Call("AutoFill", FSheet.Get("Range", "B2:C5"), 0);
         },
         "Range.AutoFill: fill type 0 is not supported; only 3 (formats) is"},
        {"hidden cells", [&] { FSheet.Get("Cells", 1, 1).Put("Hidden", true); },
         "Range.Hidden: only whole columns can be hidden here, not A1"},
        {"inserted cells", [&] { FSheet.Get("Cells", 1, 1).Call("Insert"); },
         "Range.Insert: only whole rows can be inserted here, not A1"},
        {"array in a cell", [&] { FSheet.Put("Cells", 1, 1, VarArrayCreate({1, 1})); },
         "Worksheet.Cells: a cell cannot hold a value of type Array Variant"},
        {"alignment", [&] { FSheet.Get("Range", "A1:B2").Put("VerticalAlignment", 7); },
         "Range.VerticalAlignment: no vertical alignment is numbered 7"},
        {"missing template", [&] { FHost.Get("Workbooks").Call("Add", path("absent.xlsx")); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Tag);
        const std::string message = MessageOf(c.Call);
        if (c.Message != nullptr)
            EXPECT_EQ(message, c.Message);
        else
            EXPECT_NE(message.find(path("absent.xlsx")), std::string::npos) << message;
        EXPECT_THROW(c.Call(), EOleException);
    }
}

TEST_F(AutomationHost, NewWorkbooksAreNamedAfterTheirTemplateAndCounted)
{
    // The number after "values" is not assumed to be 1; the second workbook must have the next
    // one. From "values1", substr(6) leaves "1" and the expected name is "values2".
    const std::string first = FBook.Get("Name").AsString();
    const Variant second = FHost.Get("Workbooks").Call("Add", sheet_test::fixture("values.xlsx"));
    EXPECT_EQ(first.rfind("values", 0), 0u) << first;
    EXPECT_EQ(second.Get("Name").AsString(), "values" + std::to_string(std::stoi(first.substr(6)) + 1));
    // The count includes the workbook that SetUp added.
    EXPECT_EQ(FHost.Get("Workbooks").Get("Count").AsInteger(), 2);
}

TEST_F(AutomationHost, SheetsHoldEverySheetAndWorksheetsOnlyTheWorksheets)
{
    const Variant book = FHost.Get("Workbooks").Call("Add", sheet_test::fixture("grouped_tabs.xlsx"));
    // Reads the names through Count and Item, so it also checks that Item numbers each collection
    // from 1 without gaps.
    const auto names = [](const Variant& sheets) {
        std::vector<std::string> out;
        for (std::int32_t i = 1; i <= sheets.Get("Count").AsInteger(); ++i)
            out.push_back(sheets.Get("Item", i).Get("Name").AsString());
        return out;
    };
    EXPECT_EQ(names(book.Get("Sheets")), (std::vector<std::string>{"Data", "Chart", "Notes"}));
    EXPECT_EQ(names(book.Get("Worksheets")), (std::vector<std::string>{"Data", "Notes"}));
    // Names are found whatever their letter case. Index is the position among all sheets: Notes is
    // second in Worksheets but third in the workbook.
    EXPECT_EQ(book.Get("Worksheets").Get("Item", "notes").Get("Index").AsInteger(), 3);
    EXPECT_EQ(MessageOf([&] { book.Get("Worksheets").Get("Item", "Chart"); }),
              "Sheets.Item: the workbook has no sheet named 'Chart'");
    // Rows go into each worksheet; the chart sheet is left alone.
    const Variant worksheets = book.Get("Worksheets");
    for (std::int32_t i = 1; i <= 2; ++i) {
        const Variant ws = worksheets.Get("Item", i);
        // Two whole rows as corners give rows 2 to 4, and Insert accepts whole rows only. Three
        // rows go in, so what stood in row 2 is read from row 5 below.
        ws.Get("Range", ws.Get("Rows", 2), ws.Get("Rows", 4)).Call("Insert");
    }
    EXPECT_EQ(worksheets.Get("Item", 1).Get("Cells", 5, 1).AsString(), "one");
}

// Range.Find goes row by row from after the given cell, comes round to the start, and
// gives Nothing when no value matches; the pattern's "*", "?" and "~" work as in a
// spreadsheet program, and letter case counts only when asked.
TEST_F(AutomationHost, FindVisitsMatchingValuesRowByRowAndComesRound)
{
    // These land in C2, A12, D12 and A40. The last lies below the searched area A1:D20 and must
    // never be found.
    FSheet.Put("Cells", 2, 3, "[x]");
    FSheet.Put("Cells", 12, 1, "a * star");
    FSheet.Put("Cells", 12, 4, "tail [");
    FSheet.Put("Cells", 40, 1, "[outside]");
    const Variant area = FSheet.Get("Range", "A1:D20");
    constexpr std::int32_t values = -4163, part = 2, whole = 1, byRows = 1, next = 1;
    // Gives the found cell as "column,row", column first, so "4,12" is D12. A result that is no
    // object and one that is a null object both count as Nothing.
    const auto found = [&](const std::string& what, const Variant& after, std::int32_t lookAt, bool matchCase) {
        const Variant cell = area.Call("Find", what, after, values, lookAt, byRows, next, matchCase);
        const DispatchRef* object = cell.TryGet<DispatchRef>();
        if (object == nullptr || *object == nullptr)
            return std::string("Nothing");
        return cell.Get("Column").AsString() + "," + cell.Get("Row").AsString();
    };
    // D20 is the last cell of the area, so a search after it begins at A1.
    const Variant last = FSheet.Get("Cells", 20, 4);
    EXPECT_EQ(found("[", last, part, false), "3,2");
    EXPECT_EQ(found("[", FSheet.Get("Cells", 2, 3), part, false), "4,12");
    EXPECT_EQ(found("[", FSheet.Get("Cells", 12, 4), part, false), "3,2") << "comes round to the start";
    // The same question as two lines up gets the same answer although another search came between:
    // the start depends on After alone.
    EXPECT_EQ(found("[", FSheet.Get("Cells", 2, 3), part, false), "4,12");
    EXPECT_EQ(found("*", last, whole, false), "1,1") << "any value, numbers included";
    EXPECT_EQ(found("*", FSheet.Get("Cells", 9, 1), whole, false), "1,10") << "a formula is found by its calculated result";
    EXPECT_EQ(found("PLAIN", last, part, false), "1,2");
    EXPECT_EQ(found("PLAIN", last, part, true), "Nothing");
    EXPECT_EQ(found("p?ain*", last, whole, false), "1,2");
    EXPECT_EQ(found("plain", last, whole, false), "Nothing") << "the whole value must match";
    // The tilde makes the star an ordinary character. Without it the pattern would match any value
    // and stop at A1.
    EXPECT_EQ(found("~*", last, part, false), "1,12");
    EXPECT_EQ(found("#N/A", last, whole, false), "1,5") << "errors as their text";
    EXPECT_EQ(found("outside", last, part, false), "Nothing");
    // Without After the search starts after the range's top-left cell (42.5), which it
    // reaches last: a part of the value matches by default.
    EXPECT_EQ(area.Call("Find", "4").Get("Row").AsInteger(), 2);
    // Only A1 holds "42.", so the search has to go all the way round to the cell it started from.
    EXPECT_EQ(area.Call("Find", "42.").Get("Row").AsInteger(), 1);

    // A40 is a single cell but lies outside the area, and is refused as After all the same.
    EXPECT_NE(MessageOf([&] { area.Call("Find", "[", FSheet.Get("Cells", 40, 1)); }).find("After must be one cell"),
              std::string::npos);
    EXPECT_NE(MessageOf([&] { area.Call("Find", "[", last, -4123); }).find("only values"), std::string::npos);
    // The sheet's size, through its rows and columns as a whole.
    EXPECT_EQ(FSheet.Get("Rows").Get("Count").AsInteger(), 1048576);
    EXPECT_EQ(FSheet.Get("Columns").Get("Count").AsInteger(), 16384);
    // The product is 17179869184, too large for 32 bits; hence AsInt64, and the cast before the
    // multiplication.
    EXPECT_EQ(FSheet.Get("Cells").Get("Count").AsInt64(), std::int64_t(1048576) * 16384);
}

// A workbook made from a template holds its formulas' results at once; after values
// change, Calculate on the worksheet, the workbook or the application brings them up
// to date.
TEST_F(AutomationHost, CalculateGivesFormulasTheirFreshResults)
{
    const std::string tpl = path("with-formulas.xlsx");
    {
        // The template is built with the engine directly, and the block ends the engine's workbook
        // before the host opens the file.
        sheet::workbook book = sheet::open_workbook(sheet_test::fixture("values.xlsx"));
        sheet::worksheet& ws = book.sheets[0];
        sheet::cell& a = ws.get_cell(40, 1);
        a.type = sheet::value_type::number;
        a.number = 5;
        sheet::cell_formula f;
        f.text = "A40*2";
        // The formula is added to the sheet and the cell keeps what add_formula returns. No result
        // is set for B40, so the 10 read below has been calculated from A40: 5 * 2.
        ws.get_cell(40, 2).formula = ws.add_formula(f);
        sheet::save_workbook(book, tpl);
    }
    const Variant book = FHost.Get("Workbooks").Call("Add", tpl);
    const Variant sheet = book.Get("Sheets").Get("Item", 1);
    EXPECT_EQ(sheet.Get("Range", "B40").Get("Value").AsDouble(), 10);
    int step = 0;
    // Each round writes a new number, 100, 200 and then 300, so a target whose Calculate did
    // nothing would leave the result of the round before.
    for (const Variant& target : {sheet, book, FHost}) {
        ++step;
        sheet.Get("Range", "A40").Put("Value", Variant(double(step * 100)));
        target.Call("Calculate");
        EXPECT_EQ(sheet.Get("Range", "B40").Get("Value").AsDouble(), step * 200) << step;
    }
}

// Visible gives a sheet's state as the automation constants number it (-1 visible, 0
// hidden, 2 very hidden, True and False also accepted). Hiding the active sheet makes the
// next visible one active; the last visible sheet cannot be hidden; a hidden sheet
// cannot be activated. The saved file keeps every state.
TEST_F(AutomationHost, SheetsAreShownAndHiddenThroughVisible)
{
    const Variant book = FHost.Get("Workbooks").Call("Add", sheet_test::fixture("grouped_tabs.xlsx"));
    const Variant sheets = book.Get("Sheets");
    // Lists the state of every sheet in workbook order, and checks each time that it reads as an
    // integer, even after True or False was written.
    const auto states = [&] {
        std::string out;
        for (std::int32_t i = 1; i <= sheets.Get("Count").AsInteger(); ++i) {
            const Variant visible = sheets.Get("Item", i).Get("Visible");
            EXPECT_EQ(visible.VarType(), varInteger);
            out += (i > 1 ? " " : "") + visible.AsString();
        }
        return out;
    };
    EXPECT_EQ(states(), "-1 -1 -1");
    // The steps build on each other: States is what all steps so far have led to, and a refused
    // step repeats the line before it. Notes cannot be hidden in step three because the first two
    // have hidden the other sheets. True is accepted for Chart, but the number 1 is not.
    const struct {
        const char* Sheet;
        Variant Written;
        const char* States;
        const char* Message;
    } steps[] = {
        {"Data", Variant(0), "0 -1 -1", nullptr},
        {"Chart", Variant(2), "0 2 -1", nullptr},
        {"Notes", Variant(false), "0 2 -1",
         "Worksheet.Visible: Visible: the sheet \"Notes\" is the workbook's last visible sheet and cannot be hidden"},
        {"Notes", Variant(1), "0 2 -1", "Worksheet.Visible: no sheet visibility is numbered 1"},
        {"Notes", Variant(-4146), "0 2 -1", "Worksheet.Visible: no sheet visibility is numbered -4146"},
        {"Data", Variant(2), "2 2 -1", nullptr},
        {"Chart", Variant(true), "2 -1 -1", nullptr},
        {"Data", Variant(0), "0 -1 -1", nullptr},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.Sheet) + " " + s.Written.AsString());
        const std::string message = MessageOf([&] { sheets.Get("Item", s.Sheet).Put("Visible", s.Written); });
        // MessageOf gives "(no error)" when the call goes through, so a step expected to succeed
        // is checked too.
        EXPECT_EQ(message, s.Message != nullptr ? s.Message : "(no error)");
        EXPECT_EQ(states(), s.States);
    }
    EXPECT_EQ(MessageOf([&] { sheets.Get("Item", "Data").Call("Activate"); }),
              "Worksheet.Activate: Activate: the sheet \"Data\" is hidden");

    // Data was active; hiding it moved the active sheet on to Chart, then hiding Chart to Notes.
    const std::string out = path("visibility.xlsx");
    book.Call("SaveAs", out);
    if (!sheet_test::have_openpyxl())
        GTEST_SKIP() << "Debian's python3 with openpyxl is not installed";
    const auto r = sheet_test::run_python(
        "import sys, openpyxl\n"
        "wb = openpyxl.load_workbook(sys.argv[1])\n"
        "print([(s.title, s.sheet_state) for s in wb._sheets], wb.active.title)\n",
        {out});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Data reads as 'hidden' because the last step took it from 2 back to 0. Notes stays active
    // although Chart is visible again: showing a sheet does not activate it.
    EXPECT_EQ(r.output, "[('Data', 'hidden'), ('Chart', 'visible'), ('Notes', 'visible')] Notes\n");
}
