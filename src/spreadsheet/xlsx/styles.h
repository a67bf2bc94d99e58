// The styles part (xl/styles.xml): number formats, fonts, fills, borders, cell formats
// and named cell styles.
#pragma once

#include <string>
#include <string_view>

#include "spreadsheet/model.h"
#include "spreadsheet/xlsx/xml_reader.h"
#include "spreadsheet/xlsx/xml_writer.h"

namespace sheet::xlsx {

// Reads the part into `out` (replacing its lists). Raises sheet::error naming `path`
// when it is not valid XML.
void read_styles(std::string_view xml, styles& out, const std::string& path);

// Serialises the style table.
std::string write_styles(const styles& table);

// A colour element (<color>, <fgColor>, ...).
color read_color(const pugi::xml_node& node);
// A font from a <font> or a run's <rPr> element.
font read_font(const pugi::xml_node& node);
// The children of a <font> (run = false) or <rPr> (run = true) element.
void write_font_properties(xml_writer& w, const font& f, bool run);

}  // namespace sheet::xlsx
