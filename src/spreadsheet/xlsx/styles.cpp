// The styles part: reading it into the style table and writing the table back.
#include "spreadsheet/xlsx/styles.h"

#include <array>

#include "spreadsheet/xlsx/namespaces.h"

namespace sheet::xlsx {

namespace {

template <class E, std::size_t N>
E from_name(const std::array<std::string_view, N>& names, std::string_view v, E fallback) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == v) return E(i);
    return fallback;
}

constexpr std::array<std::string_view, 5> underline_names{"none", "single", "double", "singleAccounting",
                                                          "doubleAccounting"};
constexpr std::array<std::string_view, 3> vertical_text_names{"baseline", "superscript", "subscript"};
constexpr std::array<std::string_view, 19> pattern_names{
    "none", "solid", "mediumGray", "darkGray", "lightGray", "darkHorizontal", "darkVertical",
    "darkDown", "darkUp", "darkGrid", "darkTrellis", "lightHorizontal", "lightVertical", "lightDown",
    "lightUp", "lightGrid", "lightTrellis", "gray125", "gray0625"};
constexpr std::array<std::string_view, 14> border_names{
    "none", "thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed", "dashDot",
    "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};
constexpr std::array<std::string_view, 8> horizontal_names{"general", "left", "center", "right",
                                                           "fill", "justify", "centerContinuous", "distributed"};
constexpr std::array<std::string_view, 5> vertical_names{"bottom", "top", "center", "justify", "distributed"};

// A Boolean child such as <b/> or <b val="0"/>.
bool flag(const pugi::xml_node& n) { return n && attr_bool(n, "val", true); }

std::uint32_t hex_argb(std::string_view v) {
    std::uint32_t out = 0;
    for (char c : v) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return 0xFF000000;
        out = out * 16 + std::uint32_t(d);
    }
    if (v.size() == 6) out |= 0xFF000000;  // RGB without alpha
    return out;
}

void append_hex(std::string& out, std::uint32_t v) {
    constexpr char digits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4) out += digits[(v >> shift) & 0xF];
}

void write_color(xml_writer& w, std::string_view name, const color& c) {
    if (!c.is_set()) return;
    w.open(name);
    switch (c.type) {
    case color::kind::automatic: w.attribute("auto", "1"); break;
    case color::kind::rgb: {
        std::string hex;
        append_hex(hex, c.argb);
        w.attribute("rgb", hex);
        break;
    }
    case color::kind::theme: w.attribute("theme", c.theme); break;
    case color::kind::indexed: w.attribute("indexed", c.indexed); break;
    case color::kind::none: break;
    }
    if (c.tint != 0) w.attribute_number("tint", c.tint);
    w.close_empty();
}

fill read_fill(const pugi::xml_node& node) {
    fill f;
    if (auto g = child(node, "gradientFill")) {
        f.gradient_xml = fragment_xml(g);
        return f;
    }
    auto p = child(node, "patternFill");
    if (!p) return f;
    const auto type = attr(p, "patternType");
    // A patternFill without a type but with colours is drawn solid by spreadsheet programs.
    f.pattern = type.empty() ? (child(p, "fgColor") ? pattern_type::solid : pattern_type::none)
                             : from_name(pattern_names, type, pattern_type::none);
    f.foreground = read_color(child(p, "fgColor"));
    f.background = read_color(child(p, "bgColor"));
    return f;
}

border_line read_line(const pugi::xml_node& n) {
    border_line l;
    if (!n) return l;
    l.style = from_name(border_names, attr(n, "style"), border_style::none);
    l.colour = read_color(child(n, "color"));
    return l;
}

border read_border(const pugi::xml_node& node) {
    border b;
    b.left = read_line(child(node, "left") ? child(node, "left") : child(node, "start"));
    b.right = read_line(child(node, "right") ? child(node, "right") : child(node, "end"));
    b.top = read_line(child(node, "top"));
    b.bottom = read_line(child(node, "bottom"));
    b.diagonal = read_line(child(node, "diagonal"));
    b.diagonal_up = attr_bool(node, "diagonalUp");
    b.diagonal_down = attr_bool(node, "diagonalDown");
    b.outline = attr_bool(node, "outline", true);
    return b;
}

// The applyX attributes of an xf and the flags they stand for.
constexpr std::pair<const char*, std::uint8_t> apply_attributes[] = {
    {"applyNumberFormat", apply_number_format}, {"applyFont", apply_font},
    {"applyFill", apply_fill},                   {"applyBorder", apply_border},
    {"applyAlignment", apply_alignment},         {"applyProtection", apply_protection},
};

cell_format read_xf(const pugi::xml_node& node) {
    cell_format f;
    f.number_format_id = std::int32_t(attr_int(node, "numFmtId"));
    f.font_id = std::uint32_t(attr_int(node, "fontId"));
    f.fill_id = std::uint32_t(attr_int(node, "fillId"));
    f.border_id = std::uint32_t(attr_int(node, "borderId"));
    f.style_id = std::uint32_t(attr_int(node, "xfId"));
    for (const auto& [name, flag] : apply_attributes) {
        if (attr(node, name).empty()) continue;
        (attr_bool(node, name) ? f.apply : f.apply_off) |= flag;
    }
    f.quote_prefix = attr_bool(node, "quotePrefix");
    f.pivot_button = attr_bool(node, "pivotButton");
    if (auto a = child(node, "alignment")) {
        f.align.horizontal = from_name(horizontal_names, attr(a, "horizontal"), horizontal_alignment::general);
        f.align.vertical = from_name(vertical_names, attr(a, "vertical"), vertical_alignment::bottom);
        f.align.wrap_text = attr_bool(a, "wrapText");
        f.align.shrink_to_fit = attr_bool(a, "shrinkToFit");
        f.align.justify_last_line = attr_bool(a, "justifyLastLine");
        f.align.rotation = std::int32_t(attr_int(a, "textRotation"));
        f.align.indent = std::int32_t(attr_int(a, "indent"));
        f.align.relative_indent = std::int32_t(attr_int(a, "relativeIndent"));
        f.align.reading_order = std::int32_t(attr_int(a, "readingOrder"));
    }
    if (auto p = child(node, "protection")) {
        f.protect.locked = attr_bool(p, "locked", true);
        f.protect.hidden = attr_bool(p, "hidden");
    }
    return f;
}

void write_xf(xml_writer& w, const cell_format& f, bool cell_xf) {
    w.open("xf");
    w.attribute("numFmtId", f.number_format_id);
    w.attribute("fontId", f.font_id);
    w.attribute("fillId", f.fill_id);
    w.attribute("borderId", f.border_id);
    if (cell_xf) w.attribute("xfId", f.style_id);
    if (f.quote_prefix) w.attribute("quotePrefix", "1");
    if (f.pivot_button) w.attribute("pivotButton", "1");
    for (const auto& [name, flag] : apply_attributes) {
        if (f.apply & flag) w.attribute(name, "1");
        else if (f.apply_off & flag) w.attribute(name, "0");
    }
    const bool has_alignment = !f.align.is_default();
    const bool has_protection = f.protect != protection{};
    if (!has_alignment && !has_protection) {
        w.close_empty();
        return;
    }
    w.body();
    if (has_alignment) {
        const auto& a = f.align;
        w.open("alignment");
        if (a.horizontal != horizontal_alignment::general)
            w.attribute("horizontal", horizontal_names[std::size_t(a.horizontal)]);
        if (a.vertical != vertical_alignment::bottom) w.attribute("vertical", vertical_names[std::size_t(a.vertical)]);
        if (a.rotation) w.attribute("textRotation", a.rotation);
        if (a.wrap_text) w.attribute("wrapText", "1");
        if (a.indent) w.attribute("indent", a.indent);
        if (a.relative_indent) w.attribute("relativeIndent", a.relative_indent);
        if (a.justify_last_line) w.attribute("justifyLastLine", "1");
        if (a.shrink_to_fit) w.attribute("shrinkToFit", "1");
        if (a.reading_order) w.attribute("readingOrder", a.reading_order);
        w.close_empty();
    }
    if (has_protection) {
        w.open("protection");
        if (!f.protect.locked) w.attribute("locked", "0");
        if (f.protect.hidden) w.attribute("hidden", "1");
        w.close_empty();
    }
    w.close("xf");
}

void write_line(xml_writer& w, std::string_view name, const border_line& l) {
    w.open(name);
    if (l.style == border_style::none) {
        w.close_empty();
        return;
    }
    w.attribute("style", border_names[std::size_t(l.style)]);
    if (!l.colour.is_set()) {
        w.close_empty();
        return;
    }
    w.body();
    write_color(w, "color", l.colour);
    w.close(name);
}

}  // namespace

color read_color(const pugi::xml_node& node) {
    color c;
    if (!node) return c;
    if (attr_bool(node, "auto")) c.type = color::kind::automatic;
    if (auto v = attr(node, "rgb"); !v.empty()) {
        c.type = color::kind::rgb;
        c.argb = hex_argb(v);
    } else if (!attr(node, "theme").empty()) {
        c.type = color::kind::theme;
        c.theme = std::int32_t(attr_int(node, "theme"));
    } else if (!attr(node, "indexed").empty()) {
        c.type = color::kind::indexed;
        c.indexed = std::int32_t(attr_int(node, "indexed"));
    }
    c.tint = attr_number(node, "tint");
    return c;
}

font read_font(const pugi::xml_node& node) {
    font f;
    f.name.clear();
    f.size = 0;
    for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
        const auto name = local_name(n);
        if (name == "b") f.bold = flag(n);
        else if (name == "i") f.italic = flag(n);
        else if (name == "strike") f.strike = flag(n);
        else if (name == "condense") f.condense = flag(n);
        else if (name == "extend") f.extend = flag(n);
        else if (name == "outline") f.outline = flag(n);
        else if (name == "shadow") f.shadow = flag(n);
        else if (name == "u") f.underline = from_name(underline_names, attr(n, "val").empty() ? "single" : attr(n, "val"), underline_style::single);
        else if (name == "vertAlign") f.vertical = from_name(vertical_text_names, attr(n, "val"), vertical_text_alignment::baseline);
        else if (name == "sz") f.size = attr_number(n, "val");
        else if (name == "color") f.colour = read_color(n);
        else if (name == "name" || name == "rFont") f.name = attr(n, "val");
        else if (name == "family") f.family = std::int32_t(attr_int(n, "val"));
        else if (name == "charset") f.charset = std::int32_t(attr_int(n, "val", -1));
        else if (name == "scheme") f.scheme = attr(n, "val");
    }
    return f;
}

void write_font_properties(xml_writer& w, const font& f, bool run) {
    auto empty = [&](std::string_view name) {
        w.open(name);
        w.close_empty();
    };
    auto val = [&](std::string_view name, std::string_view v) {
        w.open(name);
        w.attribute("val", v);
        w.close_empty();
    };
    if (f.bold) empty("b");
    if (f.italic) empty("i");
    if (f.strike) empty("strike");
    if (f.condense) empty("condense");
    if (f.extend) empty("extend");
    if (f.outline) empty("outline");
    if (f.shadow) empty("shadow");
    if (f.underline == underline_style::single) empty("u");
    else if (f.underline != underline_style::none) val("u", underline_names[std::size_t(f.underline)]);
    if (f.vertical != vertical_text_alignment::baseline) val("vertAlign", vertical_text_names[std::size_t(f.vertical)]);
    if (f.size > 0) {
        w.open("sz");
        w.attribute_number("val", f.size);
        w.close_empty();
    }
    write_color(w, "color", f.colour);
    if (!f.name.empty()) val(run ? "rFont" : "name", f.name);
    if (f.family > 0) {
        w.open("family");
        w.attribute("val", f.family);
        w.close_empty();
    }
    if (f.charset >= 0) {
        w.open("charset");
        w.attribute("val", f.charset);
        w.close_empty();
    }
    if (!f.scheme.empty()) val("scheme", f.scheme);
}

// True when the namespace that `prefix` stands for at `n` is one this reader knows.
bool understood(pugi::xml_node n, std::string_view prefix) {
    const std::string declaration = "xmlns:" + std::string(prefix);
    for (; n; n = n.parent())
        if (const auto a = n.attribute(declaration.c_str()))
            return std::string_view(a.value()) == ns::main || std::string_view(a.value()) == ns::relationships_doc;
    return false;
}

// The element children of a list, with each markup-compatibility block
// (<mc:AlternateContent>) replaced by the branch that a reader of this format takes: the
// first <mc:Choice> all of whose required namespaces it knows, else the <mc:Fallback>, else
// nothing. Leaving such a block out instead would shift every later entry of the list, and
// with it the entry that each cell's index names.
template <class F>
void for_each_entry(const pugi::xml_node& list, const F& visit) {
    for (auto c = list.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (local_name(c) != "AlternateContent") {
            visit(c);
            continue;
        }
        pugi::xml_node taken;
        for (auto branch = c.first_child(); branch && !taken; branch = branch.next_sibling()) {
            if (local_name(branch) == "Choice") {
                bool known = true;
                std::string_view requires_ = attr(branch, "Requires");
                while (known && !requires_.empty()) {
                    const std::size_t blank = requires_.find(' ');
                    const std::string_view prefix = requires_.substr(0, blank);
                    if (!prefix.empty()) known = understood(branch, prefix);
                    requires_ = blank == std::string_view::npos ? std::string_view() : requires_.substr(blank + 1);
                }
                if (known) taken = branch;
            } else if (local_name(branch) == "Fallback") {
                taken = branch;
            }
        }
        if (taken) for_each_entry(taken, visit);
    }
}

void read_styles(std::string_view xml, styles& out, const std::string& path) {
    pugi::xml_document doc;
    load_xml(doc, xml, "/xl/styles.xml", path);
    const pugi::xml_node root = doc.document_element();
    styles s;
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        const auto name = local_name(n);
        if (name == "numFmts") {
            for_each_entry(n, [&](const pugi::xml_node& f) {
                if (local_name(f) == "numFmt")
                    s.number_formats.push_back({std::int32_t(attr_int(f, "numFmtId")), std::string(attr(f, "formatCode"))});
            });
        } else if (name == "fonts") {
            for_each_entry(n, [&](const pugi::xml_node& f) {
                if (local_name(f) == "font") s.fonts.push_back(read_font(f));
            });
        } else if (name == "fills") {
            for_each_entry(n, [&](const pugi::xml_node& f) {
                if (local_name(f) == "fill") s.fills.push_back(read_fill(f));
            });
        } else if (name == "borders") {
            for_each_entry(n, [&](const pugi::xml_node& f) {
                if (local_name(f) == "border") s.borders.push_back(read_border(f));
            });
        } else if (name == "cellStyleXfs") {
            for_each_entry(n, [&](const pugi::xml_node& f) {
                if (local_name(f) == "xf") s.style_formats.push_back(read_xf(f));
            });
        } else if (name == "cellXfs") {
            for_each_entry(n, [&](const pugi::xml_node& f) {
                // A cell holds 16 bits of format index: formats past the most a workbook can
                // have are not read, and cells that refer to them take the default format.
                if (local_name(f) == "xf" && s.cell_formats.size() < max_cell_formats) s.cell_formats.push_back(read_xf(f));
            });
        } else if (name == "cellStyles") {
            for_each_entry(n, [&](const pugi::xml_node& f) {
                if (local_name(f) != "cellStyle") return;
                cell_style cs;
                cs.name = attr(f, "name");
                cs.format_id = std::uint32_t(attr_int(f, "xfId"));
                cs.builtin_id = std::int32_t(attr_int(f, "builtinId", -1));
                cs.hidden = attr_bool(f, "hidden");
                cs.custom_builtin = attr_bool(f, "customBuiltin");
                s.cell_styles.push_back(std::move(cs));
            });
        } else if (name == "dxfs") {
            s.dxfs_xml = fragment_xml(n);
        } else if (name == "tableStyles") {
            s.table_styles_xml = fragment_xml(n);
        } else if (name == "colors") {
            if (auto ic = child(n, "indexedColors"))
                for (auto c = ic.first_child(); c; c = c.next_sibling())
                    if (local_name(c) == "rgbColor") s.indexed_colors.push_back(hex_argb(attr(c, "rgb")));
            if (auto m = child(n, "mruColors")) s.mru_colors_xml = fragment_xml(m);
        } else if (name == "extLst") {
            s.ext_xml = fragment_xml(n);
        }
    }
    // Keep the lists that the format requires non-empty, and every reference in range,
    // so that nothing later indexes past a list.
    const styles defaults = styles::make_default();
    if (s.fonts.empty()) s.fonts = defaults.fonts;
    if (s.fills.empty()) s.fills = defaults.fills;
    if (s.fills.size() < 2) s.fills.push_back(defaults.fills[1]);
    if (s.borders.empty()) s.borders = defaults.borders;
    if (s.style_formats.empty()) s.style_formats = defaults.style_formats;
    if (s.cell_formats.empty()) s.cell_formats = defaults.cell_formats;
    auto clamp = [&](cell_format& f) {
        if (f.font_id >= s.fonts.size()) f.font_id = 0;
        if (f.fill_id >= s.fills.size()) f.fill_id = 0;
        if (f.border_id >= s.borders.size()) f.border_id = 0;
        if (f.style_id >= s.style_formats.size()) f.style_id = 0;
    };
    for (auto& f : s.style_formats) clamp(f);
    for (auto& f : s.cell_formats) clamp(f);
    for (auto& cs : s.cell_styles)
        if (cs.format_id >= s.style_formats.size()) cs.format_id = 0;
    out = std::move(s);
}

std::string write_styles(const styles& t) {
    xml_writer w;
    w.declaration();
    w.open("styleSheet");
    w.attribute("xmlns", ns::main);
    w.body();
    if (!t.number_formats.empty()) {
        w.open("numFmts");
        w.attribute("count", unsigned(t.number_formats.size()));
        w.body();
        for (const auto& f : t.number_formats) {
            w.open("numFmt");
            w.attribute("numFmtId", f.id);
            w.attribute("formatCode", f.code);
            w.close_empty();
        }
        w.close("numFmts");
    }
    w.open("fonts");
    w.attribute("count", unsigned(t.fonts.size()));
    w.body();
    for (const auto& f : t.fonts) {
        w.open("font");
        w.body();
        write_font_properties(w, f, false);
        w.close("font");
    }
    w.close("fonts");
    w.open("fills");
    w.attribute("count", unsigned(t.fills.size()));
    w.body();
    for (const auto& f : t.fills) {
        w.open("fill");
        w.body();
        if (!f.gradient_xml.empty()) {
            w.raw(f.gradient_xml);
        } else {
            w.open("patternFill");
            w.attribute("patternType", pattern_names[std::size_t(f.pattern)]);
            if (!f.foreground.is_set() && !f.background.is_set()) {
                w.close_empty();
            } else {
                w.body();
                write_color(w, "fgColor", f.foreground);
                write_color(w, "bgColor", f.background);
                w.close("patternFill");
            }
        }
        w.close("fill");
    }
    w.close("fills");
    w.open("borders");
    w.attribute("count", unsigned(t.borders.size()));
    w.body();
    for (const auto& b : t.borders) {
        w.open("border");
        if (b.diagonal_up) w.attribute("diagonalUp", "1");
        if (b.diagonal_down) w.attribute("diagonalDown", "1");
        if (!b.outline) w.attribute("outline", "0");
        w.body();
        write_line(w, "left", b.left);
        write_line(w, "right", b.right);
        write_line(w, "top", b.top);
        write_line(w, "bottom", b.bottom);
        write_line(w, "diagonal", b.diagonal);
        w.close("border");
    }
    w.close("borders");
    w.open("cellStyleXfs");
    w.attribute("count", unsigned(t.style_formats.size()));
    w.body();
    for (const auto& f : t.style_formats) write_xf(w, f, false);
    w.close("cellStyleXfs");
    w.open("cellXfs");
    w.attribute("count", unsigned(t.cell_formats.size()));
    w.body();
    for (const auto& f : t.cell_formats) write_xf(w, f, true);
    w.close("cellXfs");
    if (!t.cell_styles.empty()) {
        w.open("cellStyles");
        w.attribute("count", unsigned(t.cell_styles.size()));
        w.body();
        for (const auto& cs : t.cell_styles) {
            w.open("cellStyle");
            w.attribute("name", cs.name);
            w.attribute("xfId", cs.format_id);
            if (cs.builtin_id >= 0) w.attribute("builtinId", cs.builtin_id);
            if (cs.hidden) w.attribute("hidden", "1");
            if (cs.custom_builtin) w.attribute("customBuiltin", "1");
            w.close_empty();
        }
        w.close("cellStyles");
    }
    if (!t.dxfs_xml.empty()) w.raw(t.dxfs_xml);
    if (!t.table_styles_xml.empty()) w.raw(t.table_styles_xml);
    if (!t.indexed_colors.empty() || !t.mru_colors_xml.empty()) {
        w.open("colors");
        w.body();
        if (!t.indexed_colors.empty()) {
            w.open("indexedColors");
            w.body();
            for (auto c : t.indexed_colors) {
                std::string hex;
                append_hex(hex, c);
                w.open("rgbColor");
                w.attribute("rgb", hex);
                w.close_empty();
            }
            w.close("indexedColors");
        }
        if (!t.mru_colors_xml.empty()) w.raw(t.mru_colors_xml);
        w.close("colors");
    }
    if (!t.ext_xml.empty()) w.raw(t.ext_xml);
    w.close("styleSheet");
    return std::move(w.str());
}

}  // namespace sheet::xlsx
