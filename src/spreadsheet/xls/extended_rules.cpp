// The formats by condition of later writers (see cell_rules.h): CONDFMT12 groups with
// their CF12 rules, and CFEX records that extend a CF rule of a CONDFMT.
//
// A CF12 rule is a kind (cell value, formula, colour scale, data bar, filter, icon
// set), a DXFN12 differential format, its formulas, priority, stop-if-true and a
// template that tells the filter-style rules apart (above average, duplicate values,
// text, dates...), and for the kinds that need them the points of a colour scale,
// data bar or icon set, each a CFVO (a value type with a number or a formula). A
// CFEX gives a CF rule the same priority, stop-if-true, template and format.
#include <array>
#include <cmath>

#include "spreadsheet/xls/cell_rules.h"
#include "spreadsheet/xlsx/xml_writer.h"

namespace sheet::xls {

namespace {

enum : std::uint8_t {
    kind_cell_value = 1,
    kind_formula = 2,
    kind_color_scale = 3,
    kind_data_bar = 4,
    kind_filter = 5,
    kind_icon_set = 6,
};

constexpr std::size_t frt_header_size = 12;  // record id, flags, range
constexpr std::size_t template_params_size = 16;

// The icon sets by number, each with its number of icons.
struct icon_set {
    std::string_view name;
    unsigned icons;
};
constexpr std::array<icon_set, 17> icon_sets = {{{"3Arrows", 3},        {"3ArrowsGray", 3},    {"3Flags", 3},
                                                 {"3TrafficLights1", 3}, {"3TrafficLights2", 3}, {"3Signs", 3},
                                                 {"3Symbols", 3},        {"3Symbols2", 3},      {"4Arrows", 4},
                                                 {"4ArrowsGray", 4},     {"4RedToBlack", 4},    {"4Rating", 4},
                                                 {"4TrafficLights", 4},  {"5Arrows", 5},        {"5ArrowsGray", 5},
                                                 {"5Rating", 5},         {"5Quarters", 5}}};

// Date periods of templates 0x0F to 0x18, in template order.
constexpr std::array<std::string_view, 10> time_periods = {"today",    "tomorrow",  "yesterday", "last7Days",
                                                           "lastMonth", "nextMonth", "thisWeek",  "nextWeek",
                                                           "lastWeek", "thisMonth"};

std::uint16_t param16(std::span<const std::byte> params, std::size_t at) {
    return at + 2 <= params.size() ? detail::le16(params.data() + at) : 0;
}
std::uint8_t param8(std::span<const std::byte> params, std::size_t at) {
    return at < params.size() ? std::to_integer<std::uint8_t>(params[at]) : 0;
}

void attribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    xlsx::append_escaped_attribute(out, value);
    out += '"';
}

// The text a contains/begins/ends rule looks for: the first string in its formula.
std::string first_string(std::string_view formula) {
    const std::size_t open = formula.find('"');
    if (open == std::string_view::npos) return {};
    std::string text;
    for (std::size_t i = open + 1; i < formula.size(); ++i) {
        if (formula[i] != '"') {
            text += formula[i];
        } else if (i + 1 < formula.size() && formula[i + 1] == '"') {
            text += '"';
            ++i;
        } else {
            return text;
        }
    }
    return {};  // unterminated: not a string
}

// A colour of the extended forms: automatic, palette index, RGB, theme with a tint,
// or not set. Gives false for a form it does not know.
bool extended_color(std::uint32_t type, std::uint32_t value, double tint, const rule_context& context, color& out) {
    switch (type) {
    case 0: out = color{}, out.type = color::kind::automatic; return true;
    case 1: out = context.palette(static_cast<std::uint16_t>(value & 0xFFFF)); break;
    case 2:  // red, green, blue, alpha bytes
        out = color::from_argb(0xFF000000u | ((value & 0xFF) << 16) | (value & 0xFF00) | ((value >> 16) & 0xFF));
        break;
    case 3: out = color::from_theme(static_cast<std::int32_t>(value)); break;
    case 4: out = color{}; return true;
    default: return false;
    }
    if (std::isfinite(tint) && tint >= -1 && tint <= 1) out.tint = tint;
    return true;
}

}  // namespace

void cell_rules::read_condfmt12(record_reader& rec) {
    rec.skip(frt_header_size);
    read_group(rec, true);
}

bool cell_rules::read_dxfn12(record_reader& rec, std::string& dxf) {
    dxf.clear();
    const std::size_t size = rec.u32();
    if (!rec.ok()) return false;
    if (size == 0) {
        rec.skip(2);
        return rec.ok();
    }
    if (size > rec.remaining()) return false;
    const std::size_t end = rec.position() + size;
    dxf_parts parts;
    if (!read_dxfn(rec, parts) || rec.position() > end) return false;
    // The colour extension: properties of a type, a size (with their own 4 bytes)
    // and a full colour, which replace the palette colours of the format.
    if (end - rec.position() >= 8) {
        rec.skip(6);
        const std::size_t count = rec.u16();
        for (std::size_t i = 0; i < count && rec.ok(); ++i) {
            const std::size_t at = rec.position();
            const std::uint16_t type = rec.u16();
            const std::size_t prop_size = rec.u16();
            if (!rec.ok() || prop_size < 4 || at + prop_size > end) return false;
            color* target = nullptr;
            switch (type) {
            case 0x04: parts.fill = true, target = &parts.fg; break;
            case 0x05: parts.fill = true, target = &parts.bg; break;
            case 0x07: target = &parts.sides[2].c; break;
            case 0x08: target = &parts.sides[3].c; break;
            case 0x09: target = &parts.sides[0].c; break;
            case 0x0A: target = &parts.sides[1].c; break;
            case 0x0D: target = &parts.font_color; break;
            default: break;
            }
            if (target && prop_size >= 4 + 8) {
                const std::uint16_t color_type = rec.u16();
                const std::int16_t tint = rec.i16();
                const std::uint32_t value = rec.u32();
                color c;
                if (extended_color(color_type, value, tint / 32767.0, context_, c) && c.is_set()) *target = c;
            }
            rec.skip(at + prop_size - rec.position());
        }
    }
    if (!rec.ok() || rec.position() > end) return false;
    rec.skip(end - rec.position());
    dxf = dxf_xml(parts);
    return rec.ok();
}

namespace {

// What the extended rule types read from a record.
struct rule_reader {
    record_reader& rec;
    const rule_context& context;
    cell_position base;

    // A colour of a colour scale or data bar: type, value and tint.
    bool color_element(std::string& out) {
        const std::uint32_t type = rec.u32();
        const std::uint32_t value = rec.u32();
        const double tint = rec.f64();
        color c;
        if (!rec.ok() || !extended_color(type, value, tint, context, c)) return false;
        if (c.type == color::kind::automatic || !c.is_set()) c = color::from_argb(0xFF000000);
        detail::append_color(out, "color", c);
        return true;
    }

    // A point: its value type, a formula and, when there is none, a number (which
    // the minimum and the maximum do without).
    bool cfvo(std::string& out) {
        const std::uint8_t type = rec.u8();
        const std::size_t size = rec.u16();
        const auto tokens = rec.bytes(size);
        double number = 0;
        if (size == 0 && type != 2 && type != 3) number = rec.f64();
        if (!rec.ok()) return false;
        std::string value;
        if (size != 0) {
            auto text = context.decompile(tokens, base);
            if (!text) return false;
            value = std::move(*text);
        } else {
            if (!std::isfinite(number)) return false;
            xlsx::append_number(value, number);
        }
        static constexpr std::array<std::string_view, 8> types = {"", "num", "min", "max", "percent", "percentile", "", "formula"};
        if (type >= types.size() || types[type].empty()) return false;
        out += "<cfvo";
        attribute(out, "type", types[type]);
        if (type != 2 && type != 3) attribute(out, "val", value);
        out += "/>";
        return true;
    }

    bool color_scale(std::string& body) {
        rec.skip(3);
        const unsigned points = rec.u8();
        const unsigned colours = rec.u8();
        rec.skip(1);
        if (!rec.ok() || points != colours || points < 2 || points > 3) return false;
        std::string cfvos, colour_elements;
        for (unsigned i = 0; i < points; ++i) {
            if (!cfvo(cfvos)) return false;
            rec.skip(8);  // the point's place on the scale, which the types say again
        }
        for (unsigned i = 0; i < points; ++i) {
            rec.skip(8);
            if (!color_element(colour_elements)) return false;
        }
        body = "<colorScale>" + cfvos + colour_elements + "</colorScale>";
        return rec.ok();
    }

    bool data_bar(std::string& body) {
        rec.skip(3);
        const std::uint8_t flags = rec.u8();
        const unsigned min_length = rec.u8(), max_length = rec.u8();
        if (!rec.ok() || min_length > max_length || max_length > 100) return false;
        std::string colour, cfvos;
        if (!color_element(colour) || !cfvo(cfvos) || !cfvo(cfvos)) return false;
        body = "<dataBar";
        if (min_length != 10) body += " minLength=\"" + std::to_string(min_length) + "\"";
        if (max_length != 90) body += " maxLength=\"" + std::to_string(max_length) + "\"";
        if (!(flags & 0x02)) body += " showValue=\"0\"";
        body += ">" + cfvos + colour + "</dataBar>";
        return true;
    }

    bool icons(std::string& body) {
        rec.skip(3);
        const unsigned states = rec.u8();
        const unsigned set = rec.u8();
        const std::uint8_t flags = rec.u8();
        if (!rec.ok() || set >= icon_sets.size() || icon_sets[set].icons != states) return false;
        std::string cfvos;
        for (unsigned i = 0; i < states; ++i) {
            std::string point;
            if (!cfvo(point)) return false;
            // Whether the threshold takes values equal to it comes after the point.
            const bool equal = rec.u8() != 0;
            rec.skip(4);
            if (!rec.ok()) return false;
            if (!equal) point.insert(point.size() - 2, " gte=\"0\"");
            cfvos += point;
        }
        body = "<iconSet";
        attribute(body, "iconSet", icon_sets[set].name);
        if (flags & 0x01) body += " showValue=\"0\"";
        if (flags & 0x04) body += " reverse=\"1\"";
        body += ">" + cfvos + "</iconSet>";
        return true;
    }
};

// The type and attributes of a filter-style template, and whether its formula stays
// (the text, blank, error and date rules keep theirs); nullopt for the templates that
// leave the rule as its kind says (cell value, formula, or one not known).
struct template_rule {
    std::string attributes;
    bool formulas_kept = false;
};
std::optional<template_rule> filter_template(unsigned id, std::span<const std::byte> params,
                                             const std::vector<std::string>& formulas) {
    template_rule t;
    std::string& a = t.attributes;
    if (id == 0x05) {  // top or bottom N, or N percent
        const std::uint8_t flags = param8(params, 0);
        a = " type=\"top10\"";
        if (flags & 0x02) a += " percent=\"1\"";
        if (!(flags & 0x01)) a += " bottom=\"1\"";
        a += " rank=\"" + std::to_string(param16(params, 1)) + "\"";
    } else if (id == 0x07 || id == 0x1B) {
        a = id == 0x07 ? " type=\"uniqueValues\"" : " type=\"duplicateValues\"";
    } else if (id == 0x08) {  // text: contains, does not contain, begins, ends
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kinds = {
            {{"containsText", "containsText"}, {"notContainsText", "notContains"},
             {"beginsWith", "beginsWith"}, {"endsWith", "endsWith"}}};
        const std::uint16_t which = param16(params, 0);
        if (which >= kinds.size()) return std::nullopt;
        attribute(a, "type", kinds[which].first);
        attribute(a, "operator", kinds[which].second);
        const std::string text = formulas.empty() ? std::string() : first_string(formulas.front());
        if (!text.empty()) attribute(a, "text", text);
        t.formulas_kept = true;
    } else if (id >= 0x09 && id <= 0x0C) {
        static constexpr std::array<std::string_view, 4> types = {"containsBlanks", "notContainsBlanks",
                                                                  "containsErrors", "notContainsErrors"};
        attribute(a, "type", types[id - 0x09]);
        t.formulas_kept = true;
    } else if (id >= 0x0F && id <= 0x18) {
        a = " type=\"timePeriod\"";
        attribute(a, "timePeriod", time_periods[id - 0x0F]);
        t.formulas_kept = true;
    } else if (id == 0x19 || id == 0x1A || id == 0x1D || id == 0x1E) {
        a = " type=\"aboveAverage\"";
        if (id == 0x1A || id == 0x1E) a += " aboveAverage=\"0\"";
        if (id == 0x1D || id == 0x1E) a += " equalAverage=\"1\"";
        if (const std::uint16_t deviations = param16(params, 0); deviations != 0)
            a += " stdDev=\"" + std::to_string(deviations) + "\"";
    } else {
        return std::nullopt;
    }
    return t;
}

}  // namespace

void cell_rules::read_cf12(record_reader& rec) {
    // A rule of the CONDFMT a CFEX just named, or of the last CONDFMT12.
    group* target = nullptr;
    if (cf12_group_) {
        target = &groups_[*cf12_group_];
        cf12_group_.reset();
    } else if (rules_expected_ != 0 && !groups_.empty()) {
        --rules_expected_;
        target = &groups_.back();
    }
    if (!target) return;
    group& g = *target;
    const std::size_t index = g.records++;
    rec.skip(frt_header_size);
    const std::uint8_t kind = rec.u8();
    const std::uint8_t op = rec.u8();
    const std::size_t size1 = rec.u16(), size2 = rec.u16();
    std::string dxf;
    if (!read_dxfn12(rec, dxf)) return;
    const auto tokens1 = rec.bytes(size1);
    const auto tokens2 = rec.bytes(size2);
    rec.skip(rec.u16());  // the formula that turns the rule on and off: not kept
    const std::uint8_t flags = rec.u8();
    const std::uint16_t priority = rec.u16();
    const std::uint16_t template_id = rec.u16();
    const auto params = rec.bytes(rec.u8());
    if (!rec.ok()) return;  // left out

    rule r;
    r.index = index;
    r.stop_if_true = (flags & 0x02) != 0;
    if (priority != 0) r.priority = priority;
    const cell_position base{static_cast<std::uint32_t>(g.ranges.front().first.row - 1),
                             static_cast<std::uint32_t>(g.ranges.front().first.column - 1)};
    for (const auto& tokens : {tokens1, tokens2}) {
        if (tokens.empty()) continue;
        auto text = context_.decompile(tokens, base);
        if (!text) return;
        r.formulas.push_back(std::move(*text));
    }
    rule_reader points{rec, context_, base};
    // A filter rule's own fields say top or bottom N; other templates may still give
    // a cell-value, formula or filter rule its type.
    const auto by_template = kind == kind_filter && template_id == 0x05
                                 ? std::nullopt
                                 : filter_template(template_id, params, r.formulas);
    if (by_template && (kind == kind_cell_value || kind == kind_formula || kind == kind_filter)) {
        r.xml_attributes = by_template->attributes;
        if (!by_template->formulas_kept) r.formulas.clear();
        r.dxf = std::move(dxf);
    } else if (kind == kind_cell_value || kind == kind_formula) {
        if (!detail::cell_rule_attributes(kind, op, r.formulas, r.xml_attributes)) return;
        r.dxf = std::move(dxf);
    } else if (kind == kind_filter) {  // top or bottom N, with the filter's own fields
        rec.skip(3);
        const std::uint8_t filter = rec.u8();
        const std::uint16_t rank = rec.u16();
        if (!rec.ok()) return;
        r.xml_attributes = " type=\"top10\"";
        if (filter & 0x02) r.xml_attributes += " percent=\"1\"";
        if (!(filter & 0x01)) r.xml_attributes += " bottom=\"1\"";
        r.xml_attributes += " rank=\"" + std::to_string(rank) + "\"";
        r.formulas.clear();
        r.dxf = std::move(dxf);
    } else {
        r.formulas.clear();
        if (kind == kind_color_scale) {
            if (!points.color_scale(r.body)) return;
            r.xml_attributes = " type=\"colorScale\"";
        } else if (kind == kind_data_bar) {
            if (!points.data_bar(r.body)) return;
            r.xml_attributes = " type=\"dataBar\"";
        } else if (kind == kind_icon_set) {
            if (!points.icons(r.body)) return;
            r.xml_attributes = " type=\"iconSet\"";
        } else {
            return;
        }
    }
    g.rules.push_back(std::move(r));
}

void cell_rules::read_cfex(record_reader& rec) {
    rec.skip(frt_header_size);
    const bool of_cf12 = (rec.u32() & 0x01) != 0;
    const std::uint16_t id = rec.u16();
    cf12_group_.reset();
    if (!rec.ok()) return;
    if (of_cf12) {
        // The CF12 record after this one is a rule of that CONDFMT, with all its fields.
        for (std::size_t i = 0; i < groups_.size(); ++i)
            if (!groups_[i].extended && groups_[i].id == id) {
                cf12_group_ = i;
                break;
            }
        return;
    }
    const std::size_t index = rec.u16();
    rec.skip(1);  // the operator, which the CF record gives
    const std::uint8_t template_id = rec.u8();
    const std::uint16_t priority = rec.u16();
    const std::uint8_t flags = rec.u8();
    const bool has_dxf = rec.u8() != 0;
    std::string dxf;
    if (has_dxf && !read_dxfn12(rec, dxf)) return;
    const auto params = rec.bytes(rec.u8());
    if (!rec.ok()) return;  // the rule stays as its CF record says

    for (group& g : groups_) {
        if (g.extended || g.id != id) continue;
        for (rule& r : g.rules) {
            if (r.index != index) continue;
            if (priority != 0) r.priority = priority;
            r.stop_if_true = (flags & 0x02) != 0;
            if (!dxf.empty()) r.dxf = std::move(dxf);
            if (const auto t = filter_template(template_id, params, r.formulas)) {
                r.xml_attributes = t->attributes;
                if (!t->formulas_kept) r.formulas.clear();
            }
            return;
        }
        return;
    }
}

}  // namespace sheet::xls
