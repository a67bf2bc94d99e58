#include "spreadsheet/xls/model_json.h"

#include <charconv>
#include <cstdio>

namespace sheet::xls::testing {

namespace {

class json {
public:
    std::string out;

    void raw(std::string_view s) { out += s; }
    void str(std::string_view s) {
        out += '"';
        for (unsigned char c : s) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
            }
        }
        out += '"';
    }
    void num(double v) {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, end);
    }
    void key(std::string_view k) {
        str(k);
        out += ':';
    }
    void boolean(bool b) { out += b ? "true" : "false"; }
};

// "RRGGBB", or null for automatic and system colours.
void colour(json& j, const color& c, const styles& st) {
    std::uint32_t argb = 0;
    if (c.type == color::kind::rgb) {
        argb = c.argb;
    } else if (c.type == color::kind::indexed && c.indexed < 64) {
        if (!st.indexed_colors.empty() && static_cast<std::size_t>(c.indexed) < st.indexed_colors.size())
            argb = st.indexed_colors[static_cast<std::size_t>(c.indexed)];
        else
            return j.raw("\"indexed\"");
    } else {
        return j.raw("null");
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06X", static_cast<unsigned>(argb & 0xFFFFFF));
    j.str(buf);
}

int underline_code(underline_style u) {
    switch (u) {
    case underline_style::single: return 1;
    case underline_style::double_: return 2;
    case underline_style::single_accounting: return 0x21;
    case underline_style::double_accounting: return 0x22;
    default: return 0;
    }
}

int vertical_code(vertical_alignment v) {
    switch (v) {
    case vertical_alignment::top: return 0;
    case vertical_alignment::center: return 1;
    case vertical_alignment::bottom: return 2;
    case vertical_alignment::justify: return 3;
    case vertical_alignment::distributed: return 4;
    }
    return 2;
}

void font_json(json& j, const font& f, const styles& st) {
    j.raw("{");
    j.key("name"), j.str(f.name), j.raw(",");
    j.key("height"), j.num(f.size * 20), j.raw(",");
    j.key("bold"), j.boolean(f.bold), j.raw(",");
    j.key("italic"), j.boolean(f.italic), j.raw(",");
    j.key("underline"), j.num(underline_code(f.underline)), j.raw(",");
    j.key("strike"), j.boolean(f.strike), j.raw(",");
    j.key("escapement"), j.num(static_cast<int>(f.vertical)), j.raw(",");
    j.key("color"), colour(j, f.colour, st);
    j.raw("}");
}

void line_json(json& j, const char* name, const border_line& l, const styles& st) {
    j.key(name);
    j.raw("[");
    j.num(static_cast<int>(l.style));
    j.raw(",");
    if (l.style == border_style::none)
        j.raw("null");
    else
        colour(j, l.colour, st);
    j.raw("]");
}

void format_json(json& j, const cell_format& f, const styles& st) {
    j.key("font"), font_json(j, st.fonts.at(f.font_id), st), j.raw(",");
    const fill& fl = st.fills.at(f.fill_id);
    j.key("fill"), j.raw("{"), j.key("pattern"), j.num(static_cast<int>(fl.pattern));
    if (fl.pattern != pattern_type::none) {
        j.raw(","), j.key("fore"), colour(j, fl.foreground, st);
        j.raw(","), j.key("back"), colour(j, fl.background, st);
    }
    j.raw("},");
    j.key("format_id"), j.num(f.number_format_id), j.raw(",");
    j.key("format"), j.str(st.number_format_code(f.number_format_id)), j.raw(",");
    j.key("align"), j.raw("{");
    j.key("hor"), j.num(static_cast<int>(f.align.horizontal)), j.raw(",");
    j.key("vert"), j.num(vertical_code(f.align.vertical)), j.raw(",");
    j.key("wrap"), j.boolean(f.align.wrap_text), j.raw(",");
    j.key("rotation"), j.num(f.align.rotation), j.raw(",");
    j.key("indent"), j.num(f.align.indent), j.raw(",");
    j.key("shrink"), j.boolean(f.align.shrink_to_fit), j.raw("},");
    const border& b = st.borders.at(f.border_id);
    j.key("border"), j.raw("{");
    line_json(j, "left", b.left, st), j.raw(",");
    line_json(j, "right", b.right, st), j.raw(",");
    line_json(j, "top", b.top, st), j.raw(",");
    line_json(j, "bottom", b.bottom, st), j.raw("},");
    j.key("protect"), j.raw("{"), j.key("locked"), j.boolean(f.protect.locked), j.raw(","), j.key("hidden"),
        j.boolean(f.protect.hidden), j.raw("}");
}

}  // namespace

std::string model_json(const workbook& book) {
    const styles& st = book.style_table;
    json j;
    j.raw("{");
    j.key("date1904"), j.boolean(book.date1904), j.raw(",");
    j.key("sheets"), j.raw("[");
    bool first_sheet = true;
    for (const worksheet& ws : book.sheets) {
        if (!first_sheet) j.raw(",");
        first_sheet = false;
        j.raw("{");
        j.key("name"), j.str(ws.name), j.raw(",");
        j.key("visibility"), j.num(static_cast<int>(ws.state)), j.raw(",");
        const pane* split = ws.views.empty() || !ws.views[0].split ? nullptr : &*ws.views[0].split;
        const bool frozen = split && split->state != pane_state::split;
        j.key("frozen"), j.boolean(frozen), j.raw(",");
        j.key("frozen_rows"), j.num(frozen ? split->y_split : 0), j.raw(",");
        j.key("frozen_cols"), j.num(frozen ? split->x_split : 0), j.raw(",");
        j.key("merges"), j.raw("[");
        for (std::size_t i = 0; i < ws.merges.size(); ++i) {
            const range_ref& m = ws.merges[i];
            if (i) j.raw(",");
            j.raw("[");
            j.num(m.first.row - 1), j.raw(","), j.num(m.last.row - 1), j.raw(",");
            j.num(m.first.column - 1), j.raw(","), j.num(m.last.column - 1);
            j.raw("]");
        }
        j.raw("],");
        j.key("columns"), j.raw("{");
        bool first = true;
        for (const column_range& c : ws.columns)
            for (std::int32_t k = c.first; k <= c.last && k <= 256; ++k) {
                if (!first) j.raw(",");
                first = false;
                j.key(std::to_string(k - 1));
                j.raw("{"), j.key("width"), j.num(c.width), j.raw(","), j.key("hidden"), j.boolean(c.hidden), j.raw("}");
            }
        j.raw("},");
        j.key("rows"), j.raw("{");
        first = true;
        for (const auto& [number, rw] : ws.rows) {
            if (!rw.props.hidden && !rw.props.custom_height) continue;
            if (!first) j.raw(",");
            first = false;
            j.key(std::to_string(number - 1));
            j.raw("{"), j.key("hidden"), j.boolean(rw.props.hidden), j.raw(",");
            j.key("height"), rw.props.custom_height ? j.num(rw.props.height * 20) : j.raw("null"), j.raw("}");
        }
        j.raw("},");
        j.key("cells"), j.raw("{");
        first = true;
        for (const auto& [number, rw] : ws.rows)
            for (const cell& c : rw.cells) {
                if (!first) j.raw(",");
                first = false;
                j.key(std::to_string(number - 1) + "," + std::to_string(c.column - 1));
                j.raw("{");
                const cell_format& f = st.cell_formats.at(c.style);
                j.key("type");
                switch (c.type) {
                case value_type::empty: j.str(c.has_formula() ? "empty" : "blank"); break;
                case value_type::number: j.str(st.is_date_format(f.number_format_id) ? "date" : "number"); break;
                case value_type::text: j.str("text"); break;
                case value_type::boolean: j.str("bool"); break;
                case value_type::error: j.str("error"); break;
                }
                j.raw(","), j.key("value");
                switch (c.type) {
                case value_type::number:
                case value_type::boolean: j.num(c.number); break;
                case value_type::text: j.str(book.strings.text(c.text)); break;
                case value_type::error: j.num(static_cast<int>(c.error)); break;
                default: j.raw("null"); break;
                }
                j.raw(","), j.key("formula");
                if (c.has_formula())
                    j.str(ws.formulas.at(c.formula).text);
                else
                    j.raw("null");
                if (c.type == value_type::text && !book.strings.runs(c.text).empty()) {
                    j.raw(","), j.key("runs"), j.raw("[");
                    bool first_run = true;
                    for (const text_run& r : book.strings.runs(c.text)) {
                        if (!first_run) j.raw(",");
                        first_run = false;
                        j.raw("{"), j.key("text"), j.str(r.text), j.raw(","), j.key("font");
                        if (r.props)
                            font_json(j, *r.props, st);
                        else
                            j.raw("null");
                        j.raw("}");
                    }
                    j.raw("]");
                }
                j.raw(",");
                format_json(j, f, st);
                j.raw("}");
            }
        j.raw("}}");
    }
    j.raw("]}");
    return j.out;
}

}  // namespace sheet::xls::testing
