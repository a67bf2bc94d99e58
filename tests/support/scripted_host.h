// A scripted spreadsheet host for tests: an automation application that a test
// registers under "Excel.Application", serving a workbook described by a small script,
// recording every call it receives in order, and failing at a chosen call.
//
// Script lines (one statement each; "#" starts a comment):
//     sheet <name> used <firstRow> <firstColumn> <rows> <columns> [hidden | veryhidden]
//     cell <row> <column> <value>       value: "text", a number, true/false, #N/A, or empty
//     fail <n> "<description>"          the n-th call (counted from 1) fails
//     fail <Object>.<Member> [<k>] "<description>"   the k-th call (default 1) of that member fails
//     fail create "<description>"       creating the application object fails
//
// Each call is recorded as one line: "<object> <kind> <Member>(<arguments>)", where kind
// is get, put, call or call-or-get and each argument is shown as "<Type> <value>"
// (Integer 3, Int64 3, Double 1.5, UnicodeString "x", Boolean True, Dispatch Sheet1!A1,
// Array 3x4). Objects are named Application, Workbooks, Workbook, Sheets, the sheet's
// name, "<sheet>.UsedRange", "<sheet>.UsedRange.Rows", "<sheet>.UsedRange.Columns",
// and ranges as "<sheet>!A1", "<sheet>!B5:E7", "<sheet>!A:A" (a column), "<sheet>!5:5" (a
// row).
//
// A sheet's Visible is -1, or 0 (hidden) or 2 (very hidden); activating a sheet that is not
// visible fails, as in a spreadsheet program.
// Sheets have 1048576 rows and 16384 columns (Rows.Count, Columns.Count). Range.Find
// searches the cells of the range after the given one, row by row, coming round to the
// start: the pattern "*" with LookAt 1 (whole) finds any text, any other pattern is found
// where a cell's text holds it (LookAt 2, part) or equals it (whole).
// Workbook.Worksheets serves the same sheets as Sheets; FullName is "Book1" until SaveAs
// or Save; UsedRange.Formula gives the used range's cells as they are; no range is merged.
//
// The host keeps the cells as a plain map: writes change them, Rows(r).Insert moves
// every cell at or below r down one row, Range.Value with an array writes the block.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtl/variant.h"

namespace testing_host {

struct TSheetData {
    std::string Name;
    int FirstRow = 1, FirstColumn = 1, Rows = 1, Columns = 1;
    int Visible = -1;  // -1 visible, 0 hidden, 2 very hidden
    std::map<std::pair<int, int>, Variant> Cells;  // (row, column) -> value
    bool Column1Hidden = false;
};

// What a run did, for tests to read after it.
struct THostState {
    std::vector<std::string> Calls;
    std::vector<TSheetData> Sheets;
    int ApplicationsCreated = 0;
    int WorkbooksAdded = 0;
    std::string AddedFrom;            // the path given to Workbooks.Add
    std::vector<Variant> ValueWrites; // every array written to a Range's Value, in order
    std::string ActiveSheet;
    bool Visible = false;
    bool EnableEvents = true;
    std::string SavedAs;              // the path given to Workbook.SaveAs ("/scripted/Book1.xlsx" after Save)

    // The cell's value, empty when the cell holds nothing.
    Variant Cell(const std::string& sheet, int row, int column) const;
    // The calls whose line starts with prefix, in order.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
};

// Registers the scripted host under "Excel.Application" for the lifetime of this
// object (and initialises automation for the thread); unregisters it afterwards.
class TScriptedHost {
public:
    explicit TScriptedHost(const std::string& script);
    ~TScriptedHost();
    TScriptedHost(const TScriptedHost&) = delete;
    TScriptedHost& operator=(const TScriptedHost&) = delete;

    THostState& State() { return *FState; }

    // A1-style name of a cell ("B5") and of a range ("B5:E7").
    static std::string CellName(int row, int column);

private:
    std::shared_ptr<THostState> FState;
};

// Formats a variant as the call log shows it ("Integer 3").
std::string DescribeArgument(const Variant& v);

}  // namespace testing_host
