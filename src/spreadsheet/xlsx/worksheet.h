// The worksheet parts (xl/worksheets/sheetN.xml): rows and cells, columns, views,
// merges and hyperlinks; every other child element is kept as XML in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/model.h"

namespace sheet::xlsx {

// The place of a worksheet child element among the others, as the format orders them
// (sheetPr first, extLst last); -1 for an element the format does not list there.
std::int32_t worksheet_slot(std::string_view local_name) noexcept;

struct worksheet_reading {
    const std::string& path;                     // the workbook file, for messages
    std::string_view part;                       // the part, for messages
    string_table& strings;                       // the workbook's strings
    const std::vector<std::uint32_t>& shared;    // shared string item -> strings index
    bool date1904;                               // date system for cells of type "d"
    std::size_t style_count;                     // cell formats in the style table
    std::uint64_t& cells_read;                   // cells read so far, over every sheet
    std::uint64_t max_cells;                     // the most cells a workbook may hold
};

// Reads the part into `ws` (whose name and relationships are already set). Raises
// sheet::error naming the file, part and cell when the part is not valid.
void read_worksheet(std::string_view xml, worksheet& ws, const worksheet_reading& how);

// Shared strings as the writer collects them from the cells it writes.
struct shared_string_collector {
    std::vector<std::uint32_t> slot;   // strings index -> item number + 1 (0 none yet)
    std::vector<std::uint32_t> order;  // item number -> strings index
    std::uint64_t references = 0;      // cells that refer to an item
    // The item of the string, numbered now when it has none yet; counts a reference.
    std::uint32_t item(std::uint32_t string_index);
    // The item of a string numbered before.
    std::uint32_t numbered(std::uint32_t string_index) const noexcept { return slot[string_index] - 1; }
};

// The part for a worksheet. `selected` marks its tab as selected (the active sheet);
// `links`, when given, replaces the sheet's hyperlinks (with relationship ids filled in).
// With a `sink` the text is handed over in pieces of about a megabyte as it is made (and
// the function returns what is left), so that a large sheet never exists whole; then the
// rows of a large sheet are written on `threads` threads at once (see make_in_order),
// their shared strings numbered first in the order of the cells, so that the text is
// the same whatever the number of threads.
std::string write_worksheet(const worksheet& ws, const workbook& book, bool selected,
                            shared_string_collector& strings, const std::vector<hyperlink>* links = nullptr,
                            const std::function<void(std::string_view)>* sink = nullptr, unsigned threads = 1);

// True when some cell of the sheet refers to a shared string (a text value, not a formula's
// cached text): the workbook then needs a shared strings part.
bool uses_shared_strings(const worksheet& ws) noexcept;

// The serial number of an ISO 8601 date-time ("2024-03-01T12:00:00"); false when the
// text is not one.
bool parse_iso_date(std::string_view text, bool date1904, double& serial) noexcept;

}  // namespace sheet::xlsx
