// Cell references in formula text: parsing, formatting, and rewriting them when
// rows are inserted or when a formula is copied to another cell.
//
// The workbook model calls shift_rows for every formula cell, defined name and
// print area of every sheet on each batch of inserted rows, and shift_sqref /
// shift_range for merges, conditional formats, data validations, hyperlinks,
// autofilters and tables; translate expands a shared formula from its master
// cell. Each call is one left-to-right pass over the text (no regular
// expressions, no backtracking beyond a reference's own characters).
//
// Formula text is in the A1 grammar stored in a workbook part's <f> element
// (ECMA-376-1 section 18.17): no leading "=", function names in upper case, sheet
// names quoted with apostrophes when they need it. The sheet has rows
// 1..max_rows and columns 1..max_columns (A..XFD); a name like "XFE1" or
// "A1048577" lies outside it and is therefore a defined name, not a reference.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sheet::formula {

inline constexpr int max_rows = 1048576;
inline constexpr int max_columns = 16384;

// One cell, 1-based; the flags say which parts carry a "$".
struct cell_ref {
    int row = 0;
    int column = 0;
    bool row_absolute = false;
    bool column_absolute = false;

    bool operator==(const cell_ref&) const = default;
};

// A rectangle of cells as written, from `first` to `last` (not reordered).
struct range_ref {
    cell_ref first;
    cell_ref last;

    bool operator==(const range_ref&) const = default;
};

// Column number of "A".."XFD" (either letter case): A = 1, Z = 26, AA = 27, XFD = 16384.
// Returns 0 for anything else (empty, not letters, more than three letters, beyond XFD).
int column_number(std::string_view letters) noexcept;

// Letters of a column, column_name(28) == "AB". Raises EArgumentError outside 1..max_columns.
std::string column_name(int column);

// "B5", "$B$5", "b$5" -> the cell; std::nullopt when the text is not exactly one cell
// reference inside the sheet.
std::optional<cell_ref> parse_cell(std::string_view text) noexcept;

// The cell as "B5" (with "$" where absolute). Raises EArgumentError when the row or
// column lies outside the sheet.
std::string format_cell(const cell_ref& cell);

// "B5:E7" or a single cell "B5" (then first == last); std::nullopt when the text is
// neither. Whole rows and whole columns ("5:7", "A:C") are not cell ranges here.
std::optional<range_ref> parse_range(std::string_view text) noexcept;

// "B5:E7", or "B5" when first == last. Raises EArgumentError like format_cell.
std::string format_range(const range_ref& range);

// Formula text with its references to sheet `target` rewritten for `count` rows
// inserted before row `at`: every row number >= at grows by count, in relative and
// absolute references alike (they name cells, not offsets). So a range that spans
// the insertion point grows (SUM(E4:E5), rows inserted at 5 -> SUM(E4:E6) for one
// row), a range that ends just above it stays as it is, whole rows (5:7) move or
// grow, whole columns (A:A) never change. A reference pushed wholly past the last
// row becomes #REF! (keeping its sheet name); a range whose end would pass it ends
// at the last row instead, so A2:A1048576 keeps meaning "to the bottom".
//
// `host` is the sheet that holds the formula: references without a sheet name
// belong to it. Both sheet names are given as the workbook lists them, without quotes. A reference with a sheet name ('My sheet'!A1, Sheet2!A1:B2) changes
// only when that sheet is `target` (names compared without regard to ASCII letter
// case). Left untouched: text in strings ("A1"), defined names (Tax_2024),
// function names (LOG10( is a call, not cell LOG10), Booleans, error literals,
// structured references (Table1[Col]), references into other workbooks
// ([1]Sheet1!A1), and 3-D references (Sheet1:Sheet3!A1) unless both ends name
// `target`. For a defined name, which has no host sheet, pass an empty host.
//
// Example: shift_rows("SUM(B2:B4)+Data!B2", "Data", "Data", 1, 2) == "SUM(B4:B6)+Data!B4".
// Raises EArgumentError when `at` is outside 1..max_rows or `count` is negative.
std::string shift_rows(std::string_view formula, std::string_view host, std::string_view target,
                       int at, int count);

// A space-separated list of ranges (a "sqref", as conditional formats and data
// validations carry) shifted as shift_range does. Ranges that fall off the sheet are
// dropped; the result is empty when all of them do. Raises EConvertError naming the
// list when an item is not a range, EArgumentError like shift_rows.
std::string shift_sqref(std::string_view sqref, int at, int count);

// One reference without a sheet name ("B5:E7", "A1", also "5:7" and "A:C") shifted as
// in shift_rows; returns an empty string when it falls off the sheet. Raises
// EConvertError naming the text when it is not a reference, EArgumentError like
// shift_rows.
std::string shift_range(std::string_view range, int at, int count);

// Formula text as it reads in the cell `drow` rows down and `dcol` columns right of
// the cell it was written for (negative: up or left), as when a shared formula's
// master is applied to the other cells of its range: relative row and column parts
// move, absolute ("$") parts stay, on every sheet. A reference moved off the sheet
// becomes #REF!.
//
// Example: translate("A1+$A1+A$1+$A$1", 2, 1) == "B3+$A3+B$1+$A$1".
std::string translate(std::string_view formula, int drow, int dcol);

} // namespace sheet::formula
