// The spreadsheet engine: the operations a spreadsheet program performs on a workbook,
// on the plain model of model.h. The automation object model is a thin layer over
// these functions; nothing here knows of automation.
//
// Sheets are given by 0-based index into workbook::sheets; rows and columns from 1,
// row first. A bad index or an argument outside the sheet raises sheet::error with
// a message naming the operation and the value.
//
// Row insertions are recorded and applied together: consecutive insertions at one
// place (as when a table grows one row at a time) coalesce into one, so that N
// single-row insertions cost O(N) and not O(N^2). Every other function here applies
// what is pending before it reads or changes the workbook; code that reads the model
// directly calls apply_pending_inserts first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/model.h"

namespace sheet {

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// Reads a workbook file, deciding its format from its content: an .xlsx/.xlsm/.xltx/.xltm
// package or a legacy .xls. The file is opened for reading only. Raises sheet::error
// naming the file and the reason when it cannot be read (missing, encrypted, a binary
// .xlsb, an OpenDocument file, text, damaged).
workbook open_workbook(const std::string& path);

// A new workbook based on a template file: its content as read, to be saved under a
// name of its own. The template file is never changed.
workbook new_workbook_from_template(const std::string& path);

struct save_options {
    bool overwrite = false;      // replace an existing file (else an existing file is an error)
    unsigned mode = 0644;        // permission bits of the new file (before the umask)
    int compression = 0;         // deflate level, 1 fastest to 9 smallest; 0: the host's setting
    unsigned threads = 0;        // threads that compress; 0: the host's setting
};

// Writes the workbook as .xlsx (macro-enabled when it carries macros) to `path`: to a
// temporary file in the same folder, flushed to disk, then renamed into place, so
// that a reader never sees a partial file. Raises sheet::error naming the file.
void save_workbook(workbook& book, const std::string& path, const save_options& options = {});

// Makes the names that other programs refuse valid, as save_workbook does before it
// writes: sheet names that are empty, longer than 31 characters, hold / \ ? * [ ] : or
// equal an earlier one but for letter case, and defined names that read as a cell (as
// names of the legacy format's smaller grid can: "On2"). Every formula, defined name,
// chart series and hyperlink that uses a renamed name changes with it.
void make_names_valid(workbook& book);

// The file extension the workbook is saved with: ".xlsm" with macros, else ".xlsx".
std::string_view workbook_extension(const workbook& book) noexcept;

// ---------------------------------------------------------------------------
// Sheets and ranges
// ---------------------------------------------------------------------------

// Number of sheets.
std::int32_t sheet_count(const workbook& book) noexcept;

// Makes a sheet the active one (its tab selected). Raises sheet::error for a hidden sheet.
void activate_sheet(workbook& book, std::int32_t sheet);

// Shows or hides a sheet. Raises sheet::error when it would hide the last visible sheet.
// Hiding the active sheet makes the next visible sheet active (the one before it when it
// is the last visible tab), as a spreadsheet program does.
void set_sheet_state(workbook& book, std::int32_t sheet, sheet_state state);

// The used range of a sheet as a spreadsheet program defines it: the rectangle from the
// first to the last row and column of the cells that hold a value, a formula or a
// format of their own, and of merged ranges. Styles given to whole rows or columns do
// not count. An empty sheet gives the single cell A1.
range_ref used_range(workbook& book, std::int32_t sheet);

// ---------------------------------------------------------------------------
// Cell values
// ---------------------------------------------------------------------------

// A cell's value as a spreadsheet program gives it: a formula gives its cached result.
struct cell_value {
    value_type type = value_type::empty;  // empty, number, text, Boolean or error
    double number = 0;                    // the number; 1 or 0 for a Boolean
    std::string text;                     // the text
    error_code error = error_code::null;  // the error
    bool is_date = false;                 // a number shown in a date or time format
};

// The value of one cell.
cell_value read_cell(workbook& book, std::int32_t sheet, std::int32_t row, std::int32_t column);

// A value to write: the text is not copied until it is stored.
struct input_value {
    enum class kind : std::uint8_t { empty, number, text, boolean, date, error };
    kind type = kind::empty;               // empty clears the value and keeps the format
    double number = 0;                     // number, date serial, or Boolean (non-zero is true)
    std::string_view text;                 // text, stored as it is (never read as a formula or number)
    error_code error = error_code::na;     // error value

    static input_value empty() { return {}; }
    static input_value from_number(double v) { input_value x; x.type = kind::number; x.number = v; return x; }
    static input_value from_text(std::string_view t) { input_value x; x.type = kind::text; x.text = t; return x; }
    static input_value from_boolean(bool b) { input_value x; x.type = kind::boolean; x.number = b ? 1 : 0; return x; }
    // A date as its serial day number (days since the workbook's epoch, time as fraction).
    static input_value from_date(double serial) { input_value x; x.type = kind::date; x.number = serial; return x; }
    static input_value from_error(error_code e) { input_value x; x.type = kind::error; x.error = e; return x; }
};

// The next cell of `area` after the cell `after` (which lies in it), row by row, whose
// value `matches`; the search comes round from the area's end to its start and ends at
// `after` itself, as a spreadsheet program's search does. Cells without a value are
// passed over, so the cost grows with the cells the sheet holds, not with the area.
std::optional<cell_ref> find_cell(workbook& book, std::int32_t sheet, const range_ref& area, cell_ref after,
                                  const std::function<bool(const cell_value&)>& matches);

// Writes one cell. A formula the cell held is removed. A date gets a date format when
// the cell's number format is General.
void write_cell(workbook& book, std::int32_t sheet, std::int32_t row, std::int32_t column, const input_value& value);

// Writes a block of values in one call: `values` holds rows x columns values, row by row,
// for the rectangle whose top-left cell is `top_left`.
void write_block(workbook& book, std::int32_t sheet, cell_ref top_left, std::int32_t rows, std::int32_t columns,
                 std::span<const input_value> values);

// ---------------------------------------------------------------------------
// Rows, columns and formats
// ---------------------------------------------------------------------------

// Inserts `count` blank rows before row `at`, as a spreadsheet program does: the new rows
// take the formats of the row above; cells, row properties, merged ranges, formulas of
// every sheet, defined names, print areas, conditional formats, data validations,
// hyperlinks, the autofilter, tables, picture and chart anchors, chart series and
// comments that refer to rows at and below `at` move down. Raises sheet::error when
// cells would be pushed off the end of the sheet.
void insert_rows(workbook& book, std::int32_t sheet, std::int32_t at, std::int32_t count = 1);

// Applies the row insertions that are still pending.
void apply_pending_inserts(workbook& book);

// Copies the formats (cell formats and merged ranges), and only the formats, of `source`
// over `destination`, which contains it and extends it down or right: the source's
// pattern of rows (or columns) is repeated.
void copy_formats(workbook& book, std::int32_t sheet, const range_ref& source, const range_ref& destination);

// Switches text wrapping on or off for every cell of the range.
void set_wrap_text(workbook& book, std::int32_t sheet, const range_ref& range, bool wrap);

// Sets the vertical alignment of every cell of the range.
void set_vertical_alignment(workbook& book, std::int32_t sheet, const range_ref& range, vertical_alignment align);

// Hides or shows the columns first..last.
void set_columns_hidden(workbook& book, std::int32_t sheet, std::int32_t first, std::int32_t last, bool hidden);

// True when the column is hidden.
bool column_hidden(const workbook& book, std::int32_t sheet, std::int32_t column);

// ---------------------------------------------------------------------------
// Calculation
// ---------------------------------------------------------------------------

// Applies pending row insertions, then calculates every formula of every sheet in
// dependency order and stores each result as the cell's cached value, so that
// read_cell gives it and the file is saved with it; TODAY, NOW and RAND take their
// values now. A formula that cannot be calculated (text that is no formula, a
// function outside the library, a link to another workbook, a data table, a
// circular reference) and every formula that reads it get no cached value, and the
// saved file then asks to be recalculated when it is opened (book.calculated is
// false). With the setting SHEETCAST_CALCULATION=off nothing is calculated and every
// formula is left without a cached value (unset or "automatic": calculate).
// Workbooks are calculated when made from a template and when saved or shown.
void calculate(workbook& book);

// ---------------------------------------------------------------------------
// Showing
// ---------------------------------------------------------------------------

// The folder is $SHEETCAST_SHOW_DIR (made absolute), else $XDG_DATA_HOME/sheetcast/workbooks
// (by default ~/.local/share/sheetcast/workbooks), created with mode 0700; a folder that
// another user owns or can write to is refused. Saving there first removes what the host
// itself left there and no longer needs: the workbooks it saved there more than a week
// ago and that nobody changed since (each is marked with an extended attribute), and the
// temporary files of saves that were killed, more than a day old; nothing else.

// True when path is a folder (or a link to one).
bool is_folder(const std::string& path);

// Saves the workbook into `folder` under a name made from `name` ("DatasetDemo1.xlsx"),
// with a number added when that name is taken (" (2)"): nothing is overwritten. The
// name is shortened, never in a character, so that every name made fits the file
// system. Returns the saved file's path.
std::string save_in_folder(workbook& book, const std::string& folder, std::string_view name, unsigned mode);

// Saves the workbook in the show folder, mode 0600, as save_in_folder does, and returns
// the saved file.
std::string save_to_show_folder(workbook& book, std::string_view name);

// Opens a saved workbook in the user's spreadsheet program: $SHEETCAST_VIEWER ("none"
// shows nothing), else LibreOffice when found on PATH (opened with -n, as a new untitled
// document based on the file; the headless build is refused, since it cannot show
// anything), else xdg-open; started without a shell and detached, and given the file's
// absolute path. Raises sheet::error naming the file when no program can be started, or
// when the program ends with a failure within half a second. A program that hands the
// file to a running instance and ends with status 0 has shown it.
//
// A program still running after that half second is watched for ten seconds from a
// process of its own, so that the run does not wait: collect_viewer_failures gives,
// without waiting, what those programs reported since the last call, one message each
// for a program that ended with a failure, and viewers_watched tells whether any is
// still watched. A program with an event loop asks from time to time.
void show_saved_workbook(const std::string& path);
std::vector<std::string> collect_viewer_failures();
bool viewers_watched() noexcept;

// Saves the workbook to the show folder and opens it (save_to_show_folder, then
// show_saved_workbook). Returns the saved file.
std::string save_for_viewing(workbook& book, std::string_view name);

}  // namespace sheet
