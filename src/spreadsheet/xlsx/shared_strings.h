// The shared strings part (xl/sharedStrings.xml), and the string items that it and
// inline strings share: plain text in <t>, or rich runs <r><rPr/><t/></r>.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/model.h"
#include "spreadsheet/xlsx/xml_reader.h"

namespace sheet::xlsx {

// One string item (<si> or <is>), its escapes decoded.
rich_string read_string_item(const pugi::xml_node& item);

// Reads the part into `table`; `index` receives, for each item of the part in order,
// its index in the table. Raises sheet::error naming `path` when it is not valid XML.
void read_shared_strings(std::string_view xml, string_table& table, std::vector<std::uint32_t>& index,
                         const std::string& path);

// Appends the content of a string item (what goes inside <si> or <is>): the text in <t>
// when there are no runs, else the runs; then the phonetic properties as read.
void append_string_item(std::string& out, std::string_view text, std::span<const text_run> runs,
                        std::string_view phonetic_xml);
inline void append_string_item(std::string& out, const rich_string& s) {
    append_string_item(out, s.text, s.runs, s.phonetic_xml);
}

// The part holding the items `order` of the table (each an index into it); `references`
// is the number of cells that refer to them. With a `sink` the text is handed over in
// pieces of about a megabyte as it is made (and the function returns what is left); then
// the items of a large part are written on `threads` threads at once (see make_in_order).
std::string write_shared_strings(const string_table& table, const std::vector<std::uint32_t>& order,
                                 std::uint64_t references, const std::function<void(std::string_view)>* sink = nullptr,
                                 unsigned threads = 1);

}  // namespace sheet::xlsx
