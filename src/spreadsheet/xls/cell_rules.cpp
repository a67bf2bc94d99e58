// Formats by condition and data validation of a BIFF8 sheet (see cell_rules.h).
#include "spreadsheet/xls/cell_rules.h"

#include <algorithm>
#include <array>

#include "spreadsheet/xls/byte_order.h"
#include "spreadsheet/xlsx/namespaces.h"
#include "spreadsheet/xlsx/worksheet.h"
#include "spreadsheet/xlsx/xml_writer.h"

namespace sheet::xls {

namespace {

constexpr std::array<std::string_view, 14> border_styles = {
    "none", "thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed",
    "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};
constexpr std::array<std::string_view, 19> pattern_names = {
    "none", "solid", "mediumGray", "darkGray", "lightGray", "darkHorizontal", "darkVertical",
    "darkDown", "darkUp", "darkGrid", "darkTrellis", "lightHorizontal", "lightVertical", "lightDown",
    "lightUp", "lightGrid", "lightTrellis", "gray125", "gray0625"};

// Operators of cell-value rules (CF, 1 to 8) and of validations (DV, 0 to 7).
constexpr std::array<std::string_view, 8> operators = {
    "between", "notBetween", "equal", "notEqual", "greaterThan", "lessThan", "greaterThanOrEqual", "lessThanOrEqual"};
constexpr std::array<std::string_view, 8> validation_types = {
    "none", "whole", "decimal", "list", "date", "time", "textLength", "custom"};
constexpr std::array<std::string_view, 3> error_styles = {"stop", "warning", "information"};

}  // namespace

// A colour as an .xlsx element: RGB, theme (with its tint) or palette index; nothing
// for the automatic colour.
void detail::append_color(std::string& out, std::string_view element, const color& c) {
    if (c.type != color::kind::rgb && c.type != color::kind::theme && c.type != color::kind::indexed) return;
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '<';
    out += element;
    if (c.type == color::kind::rgb) {
        out += " rgb=\"";
        for (int shift = 28; shift >= 0; shift -= 4) out += digits[(c.argb >> shift) & 0xF];
        out += '"';
    } else if (c.type == color::kind::theme) {
        out += " theme=\"";
        xlsx::append_int(out, c.theme);
        out += '"';
    } else {
        out += " indexed=\"";
        xlsx::append_int(out, c.indexed);
        out += '"';
    }
    if (c.tint != 0) {
        out += " tint=\"";
        xlsx::append_number(out, c.tint);
        out += '"';
    }
    out += "/>";
}

namespace {

// Reads a list of Ref8U ranges (first row, last row, first column, last column).
std::vector<range_ref> read_ranges(record_reader& rec, std::size_t count) {
    std::vector<range_ref> out;
    if (count * 8 > rec.remaining()) return out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t r1 = rec.u16(), r2 = rec.u16(), c1 = rec.u16(), c2 = rec.u16();
        if (r1 > r2 || c1 > c2 || c2 >= max_columns) continue;
        out.push_back({{r1 + 1, c1 + 1}, {r2 + 1, c2 + 1}});
    }
    return out;
}

std::string sqref_text(const std::vector<range_ref>& ranges) {
    std::string s;
    for (const range_ref& r : ranges) {
        if (!s.empty()) s += ' ';
        s += format_range_ref(r);
    }
    return s;
}

cell_position base_of(const std::vector<range_ref>& ranges) {
    return {static_cast<std::uint32_t>(ranges.front().first.row - 1),
            static_cast<std::uint32_t>(ranges.front().first.column - 1)};
}

// A validation's texts: a string of one NUL character stands for none.
std::string dv_string(record_reader& rec) {
    std::string s = rec.string16();
    if (s.size() == 1 && s[0] == '\0') s.clear();
    return s;
}

}  // namespace

bool cell_rules::read_group(record_reader& rec, bool extended) {
    const std::size_t rules = rec.u16();
    const std::uint16_t id = rec.u16() >> 1;  // after the recalculation flag
    rec.skip(8);                              // bounding range
    const std::size_t count = rec.u16();
    group g;
    g.ranges = read_ranges(rec, count);
    g.id = id;
    g.extended = extended;
    rules_expected_ = 0;
    cf12_group_.reset();
    if (!rec.ok() || g.ranges.empty()) return false;  // left out, and so are its rules
    rules_expected_ = rules;
    groups_.push_back(std::move(g));
    return true;
}

void cell_rules::read_condfmt(record_reader& rec) { read_group(rec, false); }

bool cell_rules::read_dxfn(record_reader& rec, dxf_parts& parts) {
    const std::uint32_t flags = rec.u32();
    const std::uint16_t flags2 = rec.u16();
    if (!rec.ok()) return false;
    // Each block is there when its bit says so.
    if (flags & 0x02000000) {  // number format
        if (flags2 & 0x0001) {
            rec.skip(2);
            const std::string code = rec.string16();
            if (!(flags & 0x00080000)) {
                parts.number_format = "<numFmt numFmtId=\"";
                xlsx::append_int(parts.number_format, context_.format_id(code));
                parts.number_format += "\" formatCode=\"";
                xlsx::append_escaped_attribute(parts.number_format, code);
                parts.number_format += "\"/>";
            }
        } else {
            rec.skip(1);
            const std::uint8_t id = rec.u8();
            const std::string_view code = builtin_number_format(id);
            if (!(flags & 0x00080000) && !code.empty()) {
                parts.number_format = "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"";
                xlsx::append_escaped_attribute(parts.number_format, code);
                parts.number_format += "\"/>";
            }
        }
    }
    if (flags & 0x04000000) {  // font
        const auto f = rec.bytes(118);
        if (f.size() == 118) {
            const std::byte* p = f.data();
            const std::uint32_t style = detail::le32(p + 68);
            const std::uint16_t weight = detail::le16(p + 72);
            const std::uint16_t script = detail::le16(p + 74);
            const std::uint8_t underline = std::to_integer<std::uint8_t>(p[76]);
            const std::uint32_t icv = detail::le32(p + 80);
            const std::uint32_t style_unset = detail::le32(p + 88);
            const bool script_unset = detail::le32(p + 92) != 0;
            const bool underline_unset = detail::le32(p + 96) != 0;
            const bool weight_unset = detail::le32(p + 100) != 0;
            std::string& font = parts.font;
            if (!weight_unset && weight >= 600) font += "<b/>";
            if (!(style_unset & 0x02) && (style & 0x02)) font += "<i/>";
            if (!(style_unset & 0x80) && (style & 0x80)) font += "<strike/>";
            if (icv < 64) parts.font_color = context_.palette(static_cast<std::uint16_t>(icv));
            if (!underline_unset) {
                switch (underline) {
                case 0x01: font += "<u/>"; break;
                case 0x02: font += "<u val=\"double\"/>"; break;
                case 0x21: font += "<u val=\"singleAccounting\"/>"; break;
                case 0x22: font += "<u val=\"doubleAccounting\"/>"; break;
                default: break;
                }
            }
            if (!script_unset && (script == 1 || script == 2))
                font += script == 1 ? "<vertAlign val=\"superscript\"/>" : "<vertAlign val=\"subscript\"/>";
        }
    }
    if (flags & 0x08000000) rec.skip(8);  // alignment: not part of a rule's format
    if (flags & 0x10000000) {  // border, laid out as in a cell format
        const std::uint32_t b1 = rec.u32(), b2 = rec.u32();
        struct side {
            std::uint32_t style, icv, unset_bit;
        };
        const std::array<side, 4> sides = {{{b1 & 0x0F, (b1 >> 16) & 0x7F, 0x0400},
                                            {(b1 >> 4) & 0x0F, (b1 >> 23) & 0x7F, 0x0800},
                                            {(b1 >> 8) & 0x0F, b2 & 0x7F, 0x1000},
                                            {(b1 >> 12) & 0x0F, (b2 >> 7) & 0x7F, 0x2000}}};
        for (std::size_t i = 0; i < sides.size(); ++i) {
            const side& s = sides[i];
            if ((flags & s.unset_bit) || s.style == 0 || s.style >= border_styles.size()) continue;
            parts.sides[i].style = border_styles[s.style];
            parts.sides[i].c = context_.palette(static_cast<std::uint16_t>(s.icv));
        }
    }
    if (flags & 0x20000000) {  // fill
        const std::uint16_t a = rec.u16(), b = rec.u16();
        const std::uint16_t pattern = a >> 10;
        const bool pattern_unset = (flags & 0x00010000) != 0;
        if (!(flags & 0x00020000)) parts.fg = context_.palette(b & 0x7F);
        if (!(flags & 0x00040000)) parts.bg = context_.palette((b >> 7) & 0x7F);
        parts.fill = true;
        parts.pattern_shown = !pattern_unset && pattern != 0;
        if (!pattern_unset && pattern < pattern_names.size() && pattern != 1) parts.pattern = pattern_names[pattern];
    }
    if (flags & 0x40000000) rec.skip(2);  // protection: not part of a rule's format
    return rec.ok();
}

std::string cell_rules::dxf_xml(const dxf_parts& parts) const {
    // The order within <dxf> is font, number format, fill, border.
    std::string x = "<dxf>";
    std::string font = parts.font;
    detail::append_color(font, "color", parts.font_color);
    if (!font.empty()) x += "<font>" + font + "</font>";
    x += parts.number_format;
    if (parts.fill) {
        std::string colours;
        detail::append_color(colours, "fgColor", parts.fg);
        detail::append_color(colours, "bgColor", parts.bg);
        if (!colours.empty() || parts.pattern_shown) {
            x += "<fill><patternFill";
            if (!parts.pattern.empty()) x += " patternType=\"" + parts.pattern + "\"";
            x += ">" + colours + "</patternFill></fill>";
        }
    }
    static constexpr std::array<const char*, 4> side_names = {"left", "right", "top", "bottom"};
    std::string border;
    for (std::size_t i = 0; i < parts.sides.size(); ++i) {
        if (parts.sides[i].style.empty()) continue;
        border += std::string("<") + side_names[i] + " style=\"" + parts.sides[i].style + "\">";
        detail::append_color(border, "color", parts.sides[i].c);
        border += std::string("</") + side_names[i] + ">";
    }
    if (!border.empty()) x += "<border>" + border + "</border>";
    return x + "</dxf>";
}

bool detail::cell_rule_attributes(std::uint8_t kind, std::uint8_t op, std::vector<std::string>& formulas,
                                  std::string& attributes) {
    if (kind == 1) {
        if (op < 1 || op > 8 || formulas.empty()) return false;
        if (op <= 2 && formulas.size() < 2) return false;
        formulas.resize(op <= 2 ? 2 : 1);
        attributes = " type=\"cellIs\" operator=\"" + std::string(operators[op - 1]) + "\"";
        return true;
    }
    if (kind == 2) {
        if (formulas.empty()) return false;
        formulas.resize(1);
        attributes = " type=\"expression\"";
        return true;
    }
    return false;
}

void cell_rules::read_cf(record_reader& rec) {
    if (rules_expected_ == 0 || groups_.empty()) return;
    --rules_expected_;
    group& g = groups_.back();
    const std::size_t index = g.records++;
    const std::uint8_t kind = rec.u8();
    const std::uint8_t op = rec.u8();
    const std::size_t size1 = rec.u16(), size2 = rec.u16();
    dxf_parts parts;
    if (!read_dxfn(rec, parts)) return;
    const auto tokens1 = rec.bytes(size1);
    const auto tokens2 = rec.bytes(size2);
    if (!rec.ok()) return;  // left out

    rule r;
    r.index = index;
    const cell_position base = base_of(g.ranges);
    for (const auto& tokens : {tokens1, tokens2}) {
        if (tokens.empty()) continue;
        auto text = context_.decompile(tokens, base);
        if (!text) return;  // a formula that cannot be written: the rule is left out
        r.formulas.push_back(std::move(*text));
    }
    if (!detail::cell_rule_attributes(kind, op, r.formulas, r.xml_attributes)) return;
    r.dxf = dxf_xml(parts);
    g.rules.push_back(std::move(r));
}

void cell_rules::read_dv(record_reader& rec) {
    const std::uint32_t flags = rec.u32();
    const std::string prompt_title = dv_string(rec);
    const std::string error_title = dv_string(rec);
    const std::string prompt = dv_string(rec);
    const std::string error = dv_string(rec);
    std::array<std::span<const std::byte>, 2> tokens;
    for (auto& t : tokens) {
        const std::size_t size = rec.u16();
        rec.skip(2);
        t = rec.bytes(size);
    }
    const std::size_t count = rec.u16();
    const std::vector<range_ref> ranges = read_ranges(rec, count);
    if (!rec.ok() || ranges.empty()) return;  // left out

    const std::uint32_t type = flags & 0x0F;
    const std::uint32_t style = (flags >> 4) & 0x07;
    const std::uint32_t op = (flags >> 20) & 0x0F;
    if (type >= validation_types.size() || style >= error_styles.size() || op >= operators.size()) return;
    const cell_position base = base_of(ranges);
    std::vector<std::string> formulas;
    for (const auto& t : tokens) {
        if (t.empty()) break;
        auto text = context_.decompile(t, base);
        if (!text) return;
        formulas.push_back(std::move(*text));
    }
    // A list of items is one string token whose items are separated by NUL.
    if (type == 3 && (flags & 0x80) && !formulas.empty())
        for (char& ch : formulas[0])
            if (ch == '\0') ch = ',';

    std::string x = "<dataValidation";
    auto attribute = [&](std::string_view name, std::string_view value) {
        x += ' ';
        x += name;
        x += "=\"";
        xlsx::append_escaped_attribute(x, value);
        x += '"';
    };
    if (type != 0) attribute("type", validation_types[type]);
    if (style != 0) attribute("errorStyle", error_styles[style]);
    // Only the types that compare take an operator; between is the default.
    if (type != 0 && type != 3 && type != 7 && op != 0) attribute("operator", operators[op]);
    // Written whether set or not: some readers take a missing one as set.
    attribute("allowBlank", (flags & 0x00000100) ? "1" : "0");
    attribute("showDropDown", (flags & 0x00000200) ? "1" : "0");  // "1" hides the drop-down
    // An input message without a title or text shows nothing.
    const bool input_message = (flags & 0x00040000) && !(prompt_title.empty() && prompt.empty());
    attribute("showInputMessage", input_message ? "1" : "0");
    attribute("showErrorMessage", (flags & 0x00080000) ? "1" : "0");
    if (!error_title.empty()) attribute("errorTitle", error_title);
    if (!error.empty()) attribute("error", error);
    if (!prompt_title.empty()) attribute("promptTitle", prompt_title);
    if (!prompt.empty()) attribute("prompt", prompt);
    attribute("sqref", sqref_text(ranges));
    x += '>';
    for (std::size_t i = 0; i < formulas.size(); ++i) {
        const std::string name = i == 0 ? "formula1" : "formula2";
        x += "<" + name + ">";
        xlsx::append_escaped(x, formulas[i]);
        x += "</" + name + ">";
    }
    x += "</dataValidation>";
    validations_.push_back(std::move(x));
}

void cell_rules::finish(worksheet& ws, std::vector<std::string>& dxfs) {
    const std::string ns = " xmlns=\"" + std::string(xlsx::ns::main) + "\"";
    // Rules of a later writer carry their priority; the others follow them in order.
    std::int64_t priority = 1;
    for (const group& g : groups_)
        for (const rule& r : g.rules)
            if (r.priority) priority = std::max(priority, *r.priority + 1);
    for (group& g : groups_) {
        if (g.rules.empty()) continue;
        std::string x = "<conditionalFormatting" + ns + " sqref=\"" + sqref_text(g.ranges) + "\">";
        for (rule& r : g.rules) {
            x += "<cfRule" + r.xml_attributes;
            if (!r.dxf.empty()) {
                x += " dxfId=\"" + std::to_string(dxfs.size()) + "\"";
                dxfs.push_back(std::move(r.dxf));
            }
            x += " priority=\"" + std::to_string(r.priority ? *r.priority : priority++) + "\"";
            if (r.stop_if_true) x += " stopIfTrue=\"1\"";
            x += ">";
            for (const std::string& f : r.formulas) {
                x += "<formula>";
                xlsx::append_escaped(x, f);
                x += "</formula>";
            }
            x += r.body + "</cfRule>";
        }
        x += "</conditionalFormatting>";
        ws.extra_elements.push_back({"conditionalFormatting", xlsx::worksheet_slot("conditionalFormatting"), std::move(x)});
    }
    groups_.clear();
    if (!validations_.empty()) {
        std::string x = "<dataValidations" + ns + " count=\"" + std::to_string(validations_.size()) + "\">";
        for (const std::string& v : validations_) x += v;
        x += "</dataValidations>";
        ws.extra_elements.push_back({"dataValidations", xlsx::worksheet_slot("dataValidations"), std::move(x)});
        validations_.clear();
    }
}

}  // namespace sheet::xls
