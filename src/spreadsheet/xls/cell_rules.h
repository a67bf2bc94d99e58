// Formats by condition and data validation of a BIFF8 sheet.
//
// A CONDFMT record gives the ranges of a group of rules; the CF records after it are
// its rules, each a kind (cell value or formula), an operator, one or two formulas
// and a differential format (the font, border, fill and number format it applies).
// A DV record is one validation with its ranges. Both become the worksheet elements
// the .xlsx reader would keep for them (<conditionalFormatting>, <dataValidations>),
// so that the writer and the row insertion handle them as they handle an .xlsx
// template's; the differential formats go into the workbook's <dxfs>.
//
// Later writers add CONDFMT12 groups of CF12 rules (each a future record that starts
// with its own header), which hold every rule type the .xlsx form has: colour scales,
// data bars and icon sets with their points, and the filter-style rules (top and
// bottom, above average, duplicate values, text, blanks, errors, dates), each with
// its priority, stop-if-true and a differential format with full colours. A CFEX
// record extends one CF rule of a CONDFMT the same way, or announces a CF12 record
// right after it that adds a rule to a CONDFMT (see extended_rules.cpp).
//
// Formulas are decompiled relative to the first cell of the ranges, as the file
// writes them. A record too short for its fields, or a rule whose formula cannot be
// decompiled, is left out; the sheet is still read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "spreadsheet/model.h"
#include "spreadsheet/xls/formula_decompiler.h"
#include "spreadsheet/xls/record_reader.h"

namespace sheet::xls {

// What the rules need of the workbook being read.
struct rule_context {
    // Formula text of tokens at a base cell (counted from 0); nullopt when refused.
    std::function<std::optional<std::string>(std::span<const std::byte>, cell_position)> decompile;
    // The colour of a palette index (none for the automatic colours).
    std::function<color(std::uint16_t)> palette;
    // The workbook's number format id of a format code, a new one when it has none.
    std::function<std::int32_t(const std::string&)> format_id;
};

namespace detail {
// Writes <element rgb|theme|indexed="..." [tint="..."]/>; nothing for an automatic colour.
void append_color(std::string& out, std::string_view element, const color& c);
// The type and operator attributes of a cell-value (kind 1) or formula (kind 2) rule,
// trimming formulas to the count the rule takes; false when they do not fit.
bool cell_rule_attributes(std::uint8_t kind, std::uint8_t op, std::vector<std::string>& formulas,
                          std::string& attributes);
}  // namespace detail

class cell_rules {
public:
    explicit cell_rules(rule_context context) : context_(std::move(context)) {}

    void read_condfmt(record_reader& rec);
    void read_cf(record_reader& rec);
    void read_condfmt12(record_reader& rec);
    void read_cf12(record_reader& rec);
    void read_cfex(record_reader& rec);
    void read_dv(record_reader& rec);

    // Adds the sheet's elements to ws and their differential formats to dxfs (each a
    // serialised <dxf>, numbered from the list's size on).
    void finish(worksheet& ws, std::vector<std::string>& dxfs);

    // The parts of a differential format, kept apart until the colour extension of
    // a later writer has had its say.
    struct dxf_parts {
        std::string font;           // <font> children but the colour
        color font_color;
        std::string number_format;  // a <numFmt> element
        bool fill = false;
        bool pattern_shown = false; // a pattern other than none is set
        std::string pattern;        // patternType, empty for the default
        color fg, bg;
        struct side {
            std::string style;
            color c;
        };
        std::array<side, 4> sides;  // left, right, top, bottom
    };

private:
    struct rule {
        std::string xml_attributes;  // type, operator and the type's own attributes
        std::vector<std::string> formulas;
        std::string body;            // <colorScale>, <dataBar> or <iconSet>
        std::string dxf;             // empty for the rules that take no format
        std::optional<std::int64_t> priority;
        bool stop_if_true = false;
        std::size_t index = 0;       // which CF record of its group it came from
    };
    struct group {
        std::vector<range_ref> ranges;
        std::vector<rule> rules;
        std::uint16_t id = 0;        // what CFEX records name it by
        bool extended = false;       // a CONDFMT12 group, which CFEX does not extend
        std::size_t records = 0;     // its rule records seen so far
    };
    bool read_group(record_reader& rec, bool extended);
    // The DXFN block structure (shared by CF, CF12 and CFEX); false when cut short.
    bool read_dxfn(record_reader& rec, dxf_parts& parts);
    // A DXFN12: its size, the DXFN and the colour extension after it, as a <dxf>
    // (empty when the size is 0); false when the record is too short for it.
    bool read_dxfn12(record_reader& rec, std::string& dxf);
    std::string dxf_xml(const dxf_parts& parts) const;

    rule_context context_;
    std::vector<group> groups_;
    std::size_t rules_expected_ = 0;  // CF or CF12 records the last group announced
    std::optional<std::size_t> cf12_group_;  // the CONDFMT a CFEX gives the next CF12 to
    std::vector<std::string> validations_;  // serialised <dataValidation> elements
};

}  // namespace sheet::xls
