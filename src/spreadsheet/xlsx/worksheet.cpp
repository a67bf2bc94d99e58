// Worksheet parts: reading them into the model and writing them from it.
#include "spreadsheet/xlsx/worksheet.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "rtl/text.h"
#include "spreadsheet/formula/references.h"
#include "spreadsheet/xlsx/namespaces.h"
#include "spreadsheet/xlsx/shared_strings.h"
#include "spreadsheet/xlsx/xml_pull.h"
#include "spreadsheet/xlsx/xml_reader.h"
#include "spreadsheet/xlsx/xml_writer.h"
#include "spreadsheet/xlsx/zip_archive.h"

namespace sheet::xlsx {

namespace {

// The children of <worksheet> in the order the format gives them.
constexpr std::array<std::string_view, 39> slot_names{
    "sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData", "sheetCalcPr",
    "sheetProtection", "protectedRanges", "scenarios", "autoFilter", "sortState", "dataConsolidate",
    "customSheetViews", "mergeCells", "phoneticPr", "conditionalFormatting", "dataValidations", "hyperlinks",
    "printOptions", "pageMargins", "pageSetup", "headerFooter", "rowBreaks", "colBreaks", "customProperties",
    "cellWatches", "ignoredErrors", "smartTags", "drawing", "legacyDrawing", "legacyDrawingHF", "drawingHF",
    "picture", "oleObjects", "controls", "webPublishItems", "tableParts", "extLst"};

enum slot : std::int32_t {
    slot_sheet_views = 2, slot_format = 3, slot_cols = 4, slot_data = 5, slot_merges = 14, slot_hyperlinks = 18
};

constexpr std::array<std::string_view, 4> pane_names{"bottomRight", "topRight", "bottomLeft", "topLeft"};
constexpr std::array<std::string_view, 3> pane_state_names{"split", "frozen", "frozenSplit"};
constexpr std::array<std::string_view, 3> view_names{"normal", "pageBreakPreview", "pageLayout"};

template <class E, std::size_t N>
E from_name(const std::array<std::string_view, N>& names, std::string_view v, E fallback) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == v) return E(i);
    return fallback;
}

[[noreturn]] void fail(const worksheet_reading& how, const std::string& why) {
    throw error("Cannot read workbook \"" + how.path + "\": in the part \"" + std::string(how.part) + "\", " + why);
}

// True when the part is UTF-8 (or ASCII): no byte-order mark of UTF-16 or UTF-32 and no
// declaration of another encoding.
bool utf8_part(std::string_view xml) {
    if (xml.size() >= 2 && (xml[0] == '\0' || xml[1] == '\0' || (xml[0] == '\xFE' && xml[1] == '\xFF') ||
                            (xml[0] == '\xFF' && xml[1] == '\xFE')))
        return false;
    if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
    if (!xml.starts_with("<?xml")) return true;
    const std::string_view declaration = xml.substr(0, xml.find("?>"));
    const std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return true;
    const std::size_t quote = declaration.find_first_of("\"'", at);
    if (quote == std::string_view::npos) return true;
    const std::size_t close = declaration.find(declaration[quote], quote + 1);
    const std::string encoding = text::UpperCase(declaration.substr(quote + 1, close - quote - 1));
    return encoding == "UTF-8" || encoding == "UTF8" || encoding == "US-ASCII" || encoding == "ASCII";
}

// A whole-number attribute `name` of the element <`element`>; `fallback` when it is
// absent. A value that is not a whole number, or too large for one (a number that
// overflows), is an error: taking a fallback instead would put a row or a cell somewhere
// the file never said.
std::int64_t whole_number(std::string_view v, std::string_view name, std::string_view element, std::int64_t fallback,
                          const worksheet_reading& how) {
    if (v.empty()) return fallback;
    std::int64_t out;
    if (parse_int(v, out)) return out;
    double d;
    if (parse_number(v, d) && d > -9e18 && d < 9e18 && d == std::trunc(d)) return std::int64_t(d);
    fail(how, "the attribute " + std::string(name) + " of <" + std::string(element) + "> holds \"" + std::string(v) +
                  "\", which is not a whole number that the format allows");
}

// A cell format index: one outside the workbook's table of cell formats names no format,
// and reads as the default one (as a spreadsheet program shows such a cell).
std::uint32_t style_index(std::string_view v, std::string_view name, std::string_view element,
                          const worksheet_reading& how) {
    const std::int64_t index = whole_number(v, name, element, 0, how);
    return index < 0 || std::uint64_t(index) >= how.style_count ? 0 : std::uint32_t(index);
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void read_sheet_view(const pugi::xml_node& n, sheet_view& v) {
    v.tab_selected = attr_bool(n, "tabSelected");
    v.show_grid_lines = attr_bool(n, "showGridLines", true);
    v.show_row_col_headers = attr_bool(n, "showRowColHeaders", true);
    v.show_formulas = attr_bool(n, "showFormulas");
    v.show_zeros = attr_bool(n, "showZeros", true);
    v.right_to_left = attr_bool(n, "rightToLeft");
    v.show_outline_symbols = attr_bool(n, "showOutlineSymbols", true);
    v.default_grid_color = attr_bool(n, "defaultGridColor", true);
    v.color_id = std::int32_t(attr_int(n, "colorId", 64));
    v.view = from_name(view_names, attr(n, "view"), view_kind::normal);
    v.zoom_scale = std::int32_t(attr_int(n, "zoomScale", 100));
    v.zoom_scale_normal = std::int32_t(attr_int(n, "zoomScaleNormal"));
    v.zoom_scale_page_layout = std::int32_t(attr_int(n, "zoomScalePageLayoutView"));
    v.zoom_scale_sheet_layout = std::int32_t(attr_int(n, "zoomScaleSheetLayoutView"));
    v.top_left_cell = parse_cell_ref(attr(n, "topLeftCell"));
    if (auto p = child(n, "pane")) {
        pane pn;
        pn.x_split = attr_number(p, "xSplit");
        pn.y_split = attr_number(p, "ySplit");
        pn.top_left_cell = parse_cell_ref(attr(p, "topLeftCell"));
        pn.active = from_name(pane_names, attr(p, "activePane"), pane_position::top_left);
        pn.state = from_name(pane_state_names, attr(p, "state"), pane_state::split);
        v.split = pn;
    }
    for (auto s = n.first_child(); s; s = s.next_sibling()) {
        if (local_name(s) != "selection") continue;
        selection sel;
        sel.pane = from_name(pane_names, attr(s, "pane"), pane_position::top_left);
        sel.active_cell = parse_cell_ref(attr(s, "activeCell"));
        sel.sqref = attr(s, "sqref");
        v.selections.push_back(std::move(sel));
    }
}

using shared_formulas = std::map<std::int64_t, std::pair<cell_ref, std::string>>;

// Reads the <c> element of one cell, from just after its start tag to its end, into the
// sheet.
void read_cell(xml_pull& x, std::int32_t r, std::int32_t column, worksheet& ws, row& rw,
               const worksheet_reading& how, shared_formulas& shared_masters) {
    cell& cl = rw.get(column);
    cl = cell{};
    cl.column = column;
    cl.style = style_index(x.attribute("s"), "s", "c", how);
    // A workbook has one cell metadata record per kind (dynamic arrays share one); an
    // index past what the field holds cannot be meant.
    const auto cm = std::uint16_t(std::clamp<long long>(int_value(x.attribute("cm")), 0, 0xFFFF));
    const auto vm = std::uint32_t(std::clamp<long long>(int_value(x.attribute("vm")), 0, 0xFFFFFFFF));
    if (cm || vm) rw.set_metadata(cl, cm, vm);
    const std::string type(x.attribute("t"));
    auto where = [&] { return "cell " + format_cell_ref({r, column}); };

    bool has_f = false, has_v = false, has_is = false;
    cell_formula fm;
    std::string formula_type, value;
    bool formula_has_ref = false;
    std::int64_t shared_index = -1;
    rich_string inline_text;
    for (xml_pull::event e; (e = x.next()) != xml_pull::event::end;) {
        if (e != xml_pull::event::start) continue;
        const std::string_view name = x.local_name();
        if (name == "f") {
            has_f = true;
            fm = cell_formula{};
            formula_type = x.attribute("t");
            fm.always_calculate = bool_value(x.attribute("ca"));
            shared_index = int_value(x.attribute("si"), -1);
            const std::string_view ref = x.attribute("ref");
            formula_has_ref = !ref.empty();
            if (formula_type == "array" || formula_type == "dataTable") fm.array = parse_range_ref(ref);
            if (formula_type == "dataTable") {
                fm.data_table = true;
                for (const auto& a : x.attributes()) {
                    if (a.name == "t" || a.name == "ref") continue;
                    const std::string attribute_name(a.name);
                    fm.data_table_attributes += ' ';
                    fm.data_table_attributes += attribute_name;
                    fm.data_table_attributes += "=\"";
                    append_escaped_attribute(fm.data_table_attributes, x.attribute(attribute_name));
                    fm.data_table_attributes += '"';
                }
            }
            fm.text = x.element_text();
        } else if (name == "v") {
            has_v = true;
            value = x.element_text();
        } else if (name == "is") {
            // Rich text is rare and small: its element is read as a tree of its own.
            has_is = true;
            const std::size_t from = x.tag_offset();
            x.skip_element();
            pugi::xml_document item;
            load_xml(item, x.source().substr(from, x.offset() - from), how.part, how.path);
            inline_text = read_string_item(item.document_element());
        } else {
            x.skip_element();
        }
    }

    if (has_f) {
        if (formula_type == "shared") {
            if (!fm.text.empty() || formula_has_ref) {
                shared_masters[shared_index] = {{r, column}, fm.text};
            } else {
                auto m = shared_masters.find(shared_index);
                if (m == shared_masters.end())
                    fail(how, where() + " uses shared formula " + std::to_string(shared_index) +
                                  ", which is not defined before it");
                fm.text = formula::translate(m->second.second, r - m->second.first.row, column - m->second.first.column);
            }
        } else if (formula_type == "array" && !fm.array) {
            fm.array = range_ref{{r, column}, {r, column}};
        }
        if (!fm.text.empty() || fm.array || fm.data_table) cl.formula = ws.add_formula(std::move(fm));
    }

    if (type == "inlineStr") {
        if (has_is) {
            cl.type = value_type::text;
            cl.text = how.strings.add(std::move(inline_text));
        } else if (has_v) {
            cl.type = value_type::text;
            cl.text = how.strings.add(decode_cell_text(value));
        }
        return;
    }
    // No value: a styled blank, or a formula without a cached result. Some writers leave
    // an empty <v/> for the latter.
    if (!has_v || (value.empty() && type != "str")) return;
    if (type == "s") {
        std::int64_t index;
        if (!parse_int(value, index) || index < 0 || std::uint64_t(index) >= how.shared.size())
            fail(how, where() + " refers to shared string \"" + value + "\", but the workbook has " +
                          std::to_string(how.shared.size()));
        cl.type = value_type::text;
        cl.text = how.shared[std::size_t(index)];
    } else if (type == "str") {
        cl.type = value_type::text;
        cl.text = how.strings.add(decode_cell_text(value));
    } else if (type == "b") {
        cl.type = value_type::boolean;
        cl.number = (value == "1" || value == "true") ? 1 : 0;
    } else if (type == "e") {
        cl.type = value_type::error;
        cl.error = parse_error(value).value_or(error_code::value);
    } else if (type == "d") {
        double serial;
        if (!parse_iso_date(value, how.date1904, serial))
            fail(how, where() + " holds \"" + value + "\", which is not a date");
        cl.type = value_type::number;
        cl.number = serial;
    } else {
        double number;
        if (!parse_number(value, number))
            fail(how, where() + " holds \"" + value + "\", which is not a number");
        cl.type = value_type::number;
        cl.number = number;
    }
}

// Reads <sheetData>, from just after its start tag to its end, row by row into the sheet.
void read_sheet_data(xml_pull& x, worksheet& ws, const worksheet_reading& how) {
    shared_formulas shared_masters;
    std::int32_t last_row = 0;
    // Rows of a sheet tend to have as many cells as the row before: room for that many
    // is made at once, rather than doubling up to it (and past it) row after row.
    std::size_t cells_before = 0;
    for (xml_pull::event e; (e = x.next()) != xml_pull::event::end;) {
        if (e != xml_pull::event::start) continue;
        if (x.local_name() != "row") {
            x.skip_element();
            continue;
        }
        const std::int64_t r = whole_number(x.attribute("r"), "r", "row", last_row + 1, how);
        if (r < 1 || r > max_rows) fail(how, "row number " + std::to_string(r) + " lies outside the sheet");
        last_row = std::int32_t(r);
        row& rw = ws.rows.try_emplace(ws.rows.end(), std::int32_t(r))->second;
        auto& p = rw.props;
        p.height = number_value(x.attribute("ht"));
        p.custom_height = bool_value(x.attribute("customHeight"));
        p.hidden = bool_value(x.attribute("hidden"));
        p.custom_format = bool_value(x.attribute("customFormat"));
        p.style = p.custom_format ? style_index(x.attribute("s"), "s", "row", how) : 0;
        p.outline_level = std::uint8_t(std::clamp<long long>(int_value(x.attribute("outlineLevel")), 0, 7));
        p.collapsed = bool_value(x.attribute("collapsed"));
        p.thick_top = bool_value(x.attribute("thickTop"));
        p.thick_bottom = bool_value(x.attribute("thickBot"));
        std::int32_t last_col = 0;
        if (rw.cells.empty()) rw.cells.reserve(cells_before);
        for (xml_pull::event ce; (ce = x.next()) != xml_pull::event::end;) {
            if (ce != xml_pull::event::start) continue;
            if (x.local_name() != "c") {
                x.skip_element();
                continue;
            }
            if (++how.cells_read > how.max_cells)
                throw error("Cannot read workbook \"" + how.path + "\": it holds more than " +
                            std::to_string(how.max_cells) +
                            " cells, the most this host reads (the setting SHEETCAST_MAX_CELLS)");
            std::int32_t column = last_col + 1;
            if (const auto ref = x.attribute("r"); !ref.empty()) {
                auto cr = parse_cell_ref(ref);
                if (!cr) fail(how, "the cell reference \"" + std::string(ref) + "\" is not valid");
                column = cr->column;
            }
            if (column > max_columns) fail(how, "a cell of row " + std::to_string(r) + " lies right of the last column");
            last_col = column;
            read_cell(x, std::int32_t(r), column, ws, rw, how, shared_masters);
        }
        cells_before = rw.cells.size();
    }
}

void read_cols(const pugi::xml_node& cols, worksheet& ws, const worksheet_reading& how) {
    for (auto c = cols.first_child(); c; c = c.next_sibling()) {
        if (local_name(c) != "col") continue;
        column_range cr;
        cr.first = std::int32_t(std::clamp<std::int64_t>(whole_number(attr(c, "min"), "min", "col", 1, how), 1, max_columns));
        cr.last = std::int32_t(
            std::clamp<std::int64_t>(whole_number(attr(c, "max"), "max", "col", cr.first, how), cr.first, max_columns));
        cr.width = attr_number(c, "width", -1);
        cr.custom_width = attr_bool(c, "customWidth");
        cr.hidden = attr_bool(c, "hidden");
        cr.best_fit = attr_bool(c, "bestFit");
        cr.style = style_index(attr(c, "style"), "style", "col", how);
        cr.outline_level = std::uint8_t(std::clamp<long long>(attr_int(c, "outlineLevel"), 0, 7));
        cr.collapsed = attr_bool(c, "collapsed");
        ws.columns.push_back(cr);
    }
    std::sort(ws.columns.begin(), ws.columns.end(),
              [](const column_range& a, const column_range& b) { return a.first < b.first; });
    // Overlapping runs are cut back so that each column has one set of properties.
    for (std::size_t i = 1; i < ws.columns.size(); ++i)
        if (ws.columns[i].first <= ws.columns[i - 1].last) ws.columns[i].first = ws.columns[i - 1].last + 1;
    std::erase_if(ws.columns, [](const column_range& c) { return c.first > c.last; });
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void append_ref(std::string& out, std::int32_t r, std::int32_t c) {
    char buf[16];
    char* end = buf + sizeof buf;
    char* p = end;
    while (c > 0) {
        *--p = char('A' + (c - 1) % 26);
        c = (c - 1) / 26;
    }
    out.append(p, end);
    auto res = std::to_chars(buf, buf + sizeof buf, r);
    out.append(buf, res.ptr);
}

void append_attr_text(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    append_escaped_attribute(out, value);
    out += '"';
}

// True when the cell's value is written as a shared string item: a text that is not a
// formula's cached result.
bool refers_to_shared_string(const worksheet& ws, const cell& c) noexcept {
    return c.type == value_type::text && !(c.has_formula() && c.formula < ws.formulas.size());
}

// One cell in full; `shared_item` is the item of its text when it refers to a shared string.
void write_cell(std::string& out, std::int32_t r, const row& rw, const cell& c, const worksheet& ws, const workbook& book,
                std::uint32_t shared_item) {
    out += "<c r=\"";
    append_ref(out, r, c.column);
    out += '"';
    if (c.style) {
        out += " s=\"";
        append_int(out, c.style);
        out += '"';
    }
    if (c.has_metadata) {
        const cell_metadata m = rw.metadata_of(c);
        if (m.cell_record) {
            out += " cm=\"";
            append_int(out, m.cell_record);
            out += '"';
        }
        if (m.value_record) {
            out += " vm=\"";
            append_int(out, m.value_record);
            out += '"';
        }
    }
    const bool bad_number = c.type == value_type::number && !std::isfinite(c.number);
    const cell_formula* f = c.has_formula() && c.formula < ws.formulas.size() ? &ws.formulas[c.formula] : nullptr;
    if (!f && c.type == value_type::empty) {
        out += "/>";
        return;
    }
    switch (c.type) {
    case value_type::text: out += f ? " t=\"str\"" : " t=\"s\""; break;
    case value_type::boolean: out += " t=\"b\""; break;
    case value_type::error: out += " t=\"e\""; break;
    case value_type::number: if (bad_number) out += " t=\"e\""; break;
    case value_type::empty: break;
    }
    out += '>';
    if (f) {
        out += "<f";
        if (f->data_table) {
            out += " t=\"dataTable\"";
            if (f->array) append_attr_text(out, "ref", format_range_ref(*f->array));
            out += f->data_table_attributes;
        } else if (f->array) {
            out += " t=\"array\"";
            append_attr_text(out, "ref", format_range_ref(*f->array));
        }
        if (f->always_calculate) out += " ca=\"1\"";
        if (f->text.empty()) {
            out += "/>";
        } else {
            out += '>';
            append_escaped(out, f->text);
            out += "</f>";
        }
    }
    switch (c.type) {
    case value_type::number:
        out += "<v>";
        if (bad_number) out += "#NUM!";
        else append_number(out, c.number);
        out += "</v>";
        break;
    case value_type::text:
        if (f) {
            const auto& t = book.strings.text(c.text);
            out += needs_space_preserve(t) ? "<v xml:space=\"preserve\">" : "<v>";
            append_cell_text(out, t);
            out += "</v>";
        } else {
            out += "<v>";
            append_int(out, shared_item);
            out += "</v>";
        }
        break;
    case value_type::boolean: out += c.number != 0 ? "<v>1</v>" : "<v>0</v>"; break;
    case value_type::error:
        out += "<v>";
        out += error_text(c.error);
        out += "</v>";
        break;
    case value_type::empty: break;
    }
    out += "</c>";
}

void write_row_start(std::string& out, std::int32_t r, const row_properties& p, bool has_cells) {
    out += "<row r=\"";
    append_int(out, r);
    out += '"';
    if (p.custom_format) {
        out += " s=\"";
        append_int(out, p.style);
        out += "\" customFormat=\"1\"";
    }
    if (p.height > 0) {
        out += " ht=\"";
        append_number(out, p.height);
        out += '"';
    }
    if (p.hidden) out += " hidden=\"1\"";
    if (p.custom_height) out += " customHeight=\"1\"";
    if (p.outline_level) {
        out += " outlineLevel=\"";
        append_int(out, p.outline_level);
        out += '"';
    }
    if (p.collapsed) out += " collapsed=\"1\"";
    if (p.thick_top) out += " thickTop=\"1\"";
    if (p.thick_bottom) out += " thickBot=\"1\"";
    out += has_cells ? ">" : "/>";
}

// The letters of every column, made once: a cell reference is then two copies.
struct column_letters {
    char text[3];
    std::uint8_t length;
};
const std::array<column_letters, max_columns + 1>& column_names() {
    static const auto table = [] {
        std::array<column_letters, max_columns + 1> t{};
        for (std::int32_t c = 1; c <= max_columns; ++c) {
            char buf[3];
            char* p = buf + 3;
            for (std::int32_t v = c; v > 0; v = (v - 1) / 26) *--p = char('A' + (v - 1) % 26);
            auto& e = t[std::size_t(c)];
            e.length = std::uint8_t(buf + 3 - p);
            std::memcpy(e.text, p, e.length);
        }
        return t;
    }();
    return table;
}

// The rows of the sheet data written through a cursor into a buffer of fixed size that
// goes to the sink whenever it fills, so that a cell costs no allocation and no capacity
// check per piece. A cell with a formula or metadata, and a row with properties, are rare:
// they are made by the general writers above and copied in. The shared strings of the
// cells are numbered before; the writer only reads them, so that several may run at once.
class row_writer {
public:
    // A piece of rows made on a thread takes a smaller buffer: its text is collected
    // whole anyway, and the pieces in flight on many threads should not each hold 1 MiB.
    static constexpr std::size_t whole_part_buffer = 1u << 20, piece_buffer = 1u << 16;

    row_writer(const worksheet& ws, const workbook& book, const shared_string_collector& strings,
               const std::function<void(std::string_view)>& sink, std::size_t capacity = whole_part_buffer)
        : ws_(ws), book_(book), strings_(strings), sink_(sink), capacity_(capacity), buf_(new char[capacity]),
          p_(buf_.get()) {}

    void row(std::int32_t r, const struct row& rw) {
        const auto digits = std::to_chars(row_digits_, row_digits_ + sizeof row_digits_, r);
        row_length_ = std::size_t(digits.ptr - row_digits_);
        if (rw.props.is_default() && !rw.cells.empty()) {
            room(16 + row_length_);
            put("<row r=\"");
            put(row_digits_, row_length_);
            put("\">");
        } else {
            scratch_.clear();
            write_row_start(scratch_, r, rw.props, !rw.cells.empty());
            put_any(scratch_);
            if (rw.cells.empty()) return;
        }
        for (const auto& c : rw.cells) cell(r, rw, c);
        room(8);
        put("</row>");
    }

    void put_any(std::string_view text) {
        if (text.size() > capacity_ / 2) {
            flush();
            sink_(text);
            return;
        }
        room(text.size());
        put(text.data(), text.size());
    }

    void flush() {
        if (p_ != buf_.get()) sink_(std::string_view(buf_.get(), std::size_t(p_ - buf_.get())));
        p_ = buf_.get();
    }

private:
    static constexpr std::size_t most_per_cell = 96;  // a cell without formula, metadata or inline text

    void cell(std::int32_t r, const struct row& rw, const struct cell& c) {
        if (c.has_formula() || c.has_metadata || c.column < 1 || c.column > max_columns) {
            scratch_.clear();
            write_cell(scratch_, r, rw, c, ws_, book_, refers_to_shared_string(ws_, c) ? item(c.text) : 0);
            put_any(scratch_);
            return;
        }
        room(most_per_cell + row_length_);
        put("<c r=\"");
        const auto& name = column_names()[std::size_t(c.column)];
        put(name.text, name.length);
        put(row_digits_, row_length_);
        *p_++ = '"';
        if (c.style) {
            put(" s=\"");
            number(c.style);
            *p_++ = '"';
        }
        switch (c.type) {
        case value_type::empty: put("/>"); return;
        case value_type::number:
            if (!std::isfinite(c.number)) {
                put(" t=\"e\"><v>#NUM!</v></c>");
                return;
            }
            put("><v>");
            p_ = std::to_chars(p_, p_ + 32, c.number == 0 ? 0.0 : c.number).ptr;
            break;
        case value_type::text:
            put(" t=\"s\"><v>");
            number(item(c.text));
            break;
        case value_type::boolean: put(c.number != 0 ? " t=\"b\"><v>1" : " t=\"b\"><v>0"); break;
        case value_type::error: {
            put(" t=\"e\"><v>");
            const std::string_view e = error_text(c.error);
            put(e.data(), e.size());
            break;
        }
        }
        put("</v></c>");
    }

    void room(std::size_t n) {
        if (std::size_t(buf_.get() + capacity_ - p_) < n) flush();
    }
    template <std::size_t N>
    void put(const char (&literal)[N]) {
        std::memcpy(p_, literal, N - 1);
        p_ += N - 1;
    }
    void put(const char* data, std::size_t n) {
        std::memcpy(p_, data, n);
        p_ += n;
    }
    void number(std::uint32_t v) { p_ = std::to_chars(p_, p_ + 10, v).ptr; }
    std::uint32_t item(std::uint32_t string_index) const noexcept { return strings_.numbered(string_index); }

    const worksheet& ws_;
    const workbook& book_;
    const shared_string_collector& strings_;
    const std::function<void(std::string_view)>& sink_;
    const std::size_t capacity_;
    std::unique_ptr<char[]> buf_;
    char* p_;
    char row_digits_[12];
    std::size_t row_length_ = 0;
    std::string scratch_;
};

void write_sheet_views(xml_writer& w, const worksheet& ws, bool selected) {
    std::vector<sheet_view> views = ws.views;
    if (views.empty()) views.emplace_back();
    w.open("sheetViews");
    w.body();
    for (std::size_t i = 0; i < views.size(); ++i) {
        const auto& v = views[i];
        w.open("sheetView");
        if ((selected && i == 0) || v.tab_selected) w.attribute("tabSelected", "1");
        if (!v.show_formulas) {} else w.attribute("showFormulas", "1");
        if (!v.show_grid_lines) w.attribute("showGridLines", "0");
        if (!v.show_row_col_headers) w.attribute("showRowColHeaders", "0");
        if (!v.show_zeros) w.attribute("showZeros", "0");
        if (v.right_to_left) w.attribute("rightToLeft", "1");
        if (!v.show_outline_symbols) w.attribute("showOutlineSymbols", "0");
        if (!v.default_grid_color) w.attribute("defaultGridColor", "0");
        if (v.view != view_kind::normal) w.attribute("view", view_names[std::size_t(v.view)]);
        if (v.top_left_cell) w.attribute("topLeftCell", format_cell_ref(*v.top_left_cell));
        if (!v.default_grid_color) w.attribute("colorId", v.color_id);
        if (v.zoom_scale != 100) w.attribute("zoomScale", v.zoom_scale);
        if (v.zoom_scale_normal) w.attribute("zoomScaleNormal", v.zoom_scale_normal);
        if (v.zoom_scale_sheet_layout) w.attribute("zoomScaleSheetLayoutView", v.zoom_scale_sheet_layout);
        if (v.zoom_scale_page_layout) w.attribute("zoomScalePageLayoutView", v.zoom_scale_page_layout);
        w.attribute("workbookViewId", "0");
        if (!v.split && v.selections.empty()) {
            w.close_empty();
            continue;
        }
        w.body();
        if (v.split) {
            const auto& p = *v.split;
            w.open("pane");
            if (p.x_split) w.attribute_number("xSplit", p.x_split);
            if (p.y_split) w.attribute_number("ySplit", p.y_split);
            if (p.top_left_cell) w.attribute("topLeftCell", format_cell_ref(*p.top_left_cell));
            if (p.active != pane_position::top_left) w.attribute("activePane", pane_names[std::size_t(p.active)]);
            if (p.state != pane_state::split) w.attribute("state", pane_state_names[std::size_t(p.state)]);
            w.close_empty();
        }
        for (const auto& s : v.selections) {
            w.open("selection");
            if (s.pane != pane_position::top_left) w.attribute("pane", pane_names[std::size_t(s.pane)]);
            if (s.active_cell) w.attribute("activeCell", format_cell_ref(*s.active_cell));
            if (!s.sqref.empty()) w.attribute("sqref", s.sqref);
            else if (s.active_cell) w.attribute("sqref", format_cell_ref(*s.active_cell));
            w.close_empty();
        }
        w.close("sheetView");
    }
    w.close("sheetViews");
}

void write_sheet_format(xml_writer& w, const worksheet& ws) {
    w.open("sheetFormatPr");
    if (ws.base_column_width != 8) w.attribute("baseColWidth", ws.base_column_width);
    if (ws.default_column_width > 0) w.attribute_number("defaultColWidth", ws.default_column_width);
    w.attribute_number("defaultRowHeight", ws.default_row_height > 0 ? ws.default_row_height : 15);
    if (ws.custom_default_row_height) w.attribute("customHeight", "1");
    if (ws.default_rows_hidden) w.attribute("zeroHeight", "1");
    if (ws.outline_level_row) w.attribute("outlineLevelRow", int(ws.outline_level_row));
    if (ws.outline_level_col) w.attribute("outlineLevelCol", int(ws.outline_level_col));
    w.raw(ws.format_extra_attributes);
    w.close_empty();
}

void write_cols(xml_writer& w, const worksheet& ws) {
    if (ws.columns.empty()) return;
    w.open("cols");
    w.body();
    for (const auto& c : ws.columns) {
        w.open("col");
        w.attribute("min", c.first);
        w.attribute("max", c.last);
        // A run without a width (hidden columns, say) has the sheet's default one; a width
        // of 0 is kept as given.
        if (c.width >= 0) w.attribute_number("width", c.width);
        if (c.style) w.attribute("style", c.style);
        if (c.hidden) w.attribute("hidden", "1");
        if (c.best_fit) w.attribute("bestFit", "1");
        if (c.custom_width) w.attribute("customWidth", "1");
        if (c.outline_level) w.attribute("outlineLevel", int(c.outline_level));
        if (c.collapsed) w.attribute("collapsed", "1");
        w.close_empty();
    }
    w.close("cols");
}

void write_merges(xml_writer& w, const worksheet& ws) {
    if (ws.merges.empty()) return;
    w.open("mergeCells");
    w.attribute("count", unsigned(ws.merges.size()));
    w.body();
    for (const auto& m : ws.merges) {
        w.open("mergeCell");
        w.attribute("ref", format_range_ref(m));
        w.close_empty();
    }
    w.close("mergeCells");
}

void write_hyperlinks(xml_writer& w, const std::vector<hyperlink>& list) {
    if (list.empty()) return;
    w.open("hyperlinks");
    w.body();
    for (const auto& h : list) {
        w.open("hyperlink");
        w.attribute("ref", format_range_ref(h.ref));
        if (!h.relationship_id.empty()) w.attribute("r:id", h.relationship_id);
        if (!h.location.empty()) w.attribute("location", h.location);
        if (!h.tooltip.empty()) w.attribute("tooltip", h.tooltip);
        if (!h.display.empty()) w.attribute("display", h.display);
        w.close_empty();
    }
    w.close("hyperlinks");
}

}  // namespace

std::int32_t worksheet_slot(std::string_view local) noexcept {
    for (std::size_t i = 0; i < slot_names.size(); ++i)
        if (slot_names[i] == local) return std::int32_t(i);
    return -1;
}

bool parse_iso_date(std::string_view t, bool date1904, double& serial) noexcept {
    auto num = [&](std::size_t pos, std::size_t len, int& out) {
        if (pos + len > t.size()) return false;
        auto r = std::from_chars(t.data() + pos, t.data() + pos + len, out);
        return r.ec == std::errc() && r.ptr == t.data() + pos + len;
    };
    int y = 0, m = 0, d = 0, hh = 0, mm = 0;
    double ss = 0;
    bool has_date = false;
    if (t.size() >= 10 && t[4] == '-' && t[7] == '-') {
        if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d) || m < 1 || m > 12 || d < 1 || d > 31) return false;
        has_date = true;
        t.remove_prefix(10);
        if (!t.empty() && t.front() == 'T') t.remove_prefix(1);
        else if (!t.empty()) return false;
    }
    if (!t.empty()) {
        if (t.size() < 5 || t[2] != ':' || !num(0, 2, hh) || !num(3, 2, mm)) return false;
        t.remove_prefix(5);
        if (!t.empty() && t.front() == ':') {
            t.remove_prefix(1);
            std::size_t n = 0;
            while (n < t.size() && ((t[n] >= '0' && t[n] <= '9') || t[n] == '.')) ++n;
            auto r = std::from_chars(t.data(), t.data() + n, ss);
            if (r.ec != std::errc()) return false;
            t.remove_prefix(n);
        }
        if (!t.empty() && t != "Z") return false;  // time zone offsets are not part of cell dates
    } else if (!has_date) {
        return false;
    }
    double day_number = 0;
    if (has_date) {
        const std::int64_t days = days_from_civil(y, unsigned(m), unsigned(d));
        if (date1904) {
            day_number = double(days - days_from_civil(1904, 1, 1));
        } else {
            day_number = double(days - days_from_civil(1899, 12, 30));
            // The 1900 system counts a 29 February 1900 that never was: serial 60. Dates
            // before 1 March 1900 are therefore one less than the plain day count.
            if (day_number < 61) day_number -= 1;
        }
        if (day_number < 0) return false;
    }
    serial = day_number + (hh * 3600.0 + mm * 60.0 + ss) / 86400.0;
    return true;
}

void read_worksheet(std::string_view xml, worksheet& ws, const worksheet_reading& how) {
    // A part in another encoding than UTF-8 (rare) is read through a tree once, to UTF-8.
    std::string converted;
    if (!utf8_part(xml)) {
        pugi::xml_document whole;
        load_xml(whole, xml, how.part, how.path);
        converted = document_to_xml(whole);
        xml = converted;
    }
    // The rows and cells come from the part's text as a stream; the rest of the part,
    // with an empty <sheetData/> in their place, from a tree.
    std::string rest;
    {
        xml_pull x(xml, how.part, how.path);
        std::size_t kept_from = 0;
        for (xml_pull::event e; (e = x.next()) != xml_pull::event::done;) {
            if (e != xml_pull::event::start || x.depth() == 1) continue;
            if (x.depth() == 2 && x.local_name() == "sheetData") {
                rest.append(xml.substr(kept_from, x.tag_offset() - kept_from));
                rest += '<';
                rest += x.name();
                rest += "/>";
                read_sheet_data(x, ws, how);
                kept_from = x.offset();
            } else {
                x.skip_element();
            }
        }
        rest.append(xml.substr(kept_from));
    }
    pugi::xml_document doc;
    load_xml(doc, rest, how.part, how.path);
    const pugi::xml_node root = doc.document_element();
    if (local_name(root) != "worksheet")
        fail(how, "the root element is <" + std::string(root.name()) + ">, not a worksheet");
    for (auto a = root.first_attribute(); a; a = a.next_attribute()) ws.root_attributes.emplace_back(a.name(), a.value());

    std::int32_t last_slot = 0;
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        const auto name = local_name(n);
        const std::int32_t s = worksheet_slot(name);
        if (s >= 0) last_slot = s;
        if (name == "sheetData") {
            // Read from the stream above.
        } else if (name == "dimension") {
            // Recomputed when written.
        } else if (name == "sheetViews") {
            for (auto v = n.first_child(); v; v = v.next_sibling()) {
                if (local_name(v) != "sheetView") continue;
                read_sheet_view(v, ws.views.emplace_back());
            }
        } else if (name == "sheetFormatPr") {
            ws.base_column_width = std::int32_t(attr_int(n, "baseColWidth", 8));
            ws.default_column_width = attr_number(n, "defaultColWidth");
            ws.default_row_height = attr_number(n, "defaultRowHeight", 15);
            ws.custom_default_row_height = attr_bool(n, "customHeight");
            ws.default_rows_hidden = attr_bool(n, "zeroHeight");
            ws.outline_level_row = std::uint8_t(std::clamp<long long>(attr_int(n, "outlineLevelRow"), 0, 7));
            ws.outline_level_col = std::uint8_t(std::clamp<long long>(attr_int(n, "outlineLevelCol"), 0, 7));
            for (auto a = n.first_attribute(); a; a = a.next_attribute()) {
                const std::string_view an = a.name();
                if (an == "baseColWidth" || an == "defaultColWidth" || an == "defaultRowHeight" ||
                    an == "customHeight" || an == "zeroHeight" || an == "outlineLevelRow" || an == "outlineLevelCol")
                    continue;
                append_attr_text(ws.format_extra_attributes, an, a.value());
            }
        } else if (name == "cols") {
            read_cols(n, ws, how);
        } else if (name == "mergeCells") {
            for (auto m = n.first_child(); m; m = m.next_sibling())
                if (local_name(m) == "mergeCell")
                    if (auto r = parse_range_ref(attr(m, "ref")); r && !(r->first == r->last)) ws.merges.push_back(*r);
        } else if (name == "hyperlinks") {
            for (auto h = n.first_child(); h; h = h.next_sibling()) {
                if (local_name(h) != "hyperlink") continue;
                auto r = parse_range_ref(attr(h, "ref"));
                if (!r) continue;
                hyperlink link;
                link.ref = *r;
                link.relationship_id = attr(h, "id");
                link.location = attr(h, "location");
                link.display = attr(h, "display");
                link.tooltip = attr(h, "tooltip");
                ws.hyperlinks.push_back(std::move(link));
            }
        } else {
            ws.extra_elements.push_back({std::string(n.name()), last_slot, fragment_xml(n)});
        }
    }
}

namespace {

void write_rows(row_writer& w, row_store::const_iterator first, row_store::const_iterator last) {
    for (; first != last; ++first) {
        const auto& [r, rw] = *first;
        if (rw.cells.empty() && rw.props.is_default()) continue;
        w.row(r, rw);
    }
}

// Rows of about this many cells make one piece of a large sheet, written on a thread. A
// sheet of fewer pieces is written on the calling thread: starting threads for it would
// cost about what they save.
constexpr std::size_t cells_per_piece = 1u << 13;
constexpr std::size_t fewest_pieces = 4;

// What the writer needs to know of a sheet's rows before it writes them, learnt in one
// pass: the used area, the shared strings numbered in the order of their cells and, for a
// sheet written in pieces, where each piece of rows begins.
struct rows_survey {
    range_ref used{{1, 1}, {1, 1}};
    std::size_t cells = 0;
    std::vector<row_store::const_iterator> pieces;  // the start of each piece, then the end; none: one piece
};

rows_survey survey_rows(const worksheet& ws, shared_string_collector& strings, bool in_pieces) {
    rows_survey s;
    std::int32_t min_col = max_columns + 1, max_col = 0, first_row = 0, last_row = 0;
    std::size_t piece_cells = 0;
    for (auto at = ws.rows.begin(); at != ws.rows.end(); ++at) {
        const auto& [r, rw] = *at;
        if (in_pieces && (s.pieces.empty() || piece_cells >= cells_per_piece)) {
            s.pieces.push_back(at);
            piece_cells = 0;
        }
        piece_cells += rw.cells.size() + 1;
        s.cells += rw.cells.size();
        if (rw.cells.empty()) continue;
        min_col = std::min(min_col, rw.cells.front().column);
        max_col = std::max(max_col, rw.cells.back().column);
        if (!first_row) first_row = r;
        last_row = r;
        for (const auto& c : rw.cells)
            if (refers_to_shared_string(ws, c)) strings.item(c.text);
    }
    if (max_col > 0) s.used = {{first_row, min_col}, {last_row, max_col}};
    if (s.pieces.size() < fewest_pieces) s.pieces.clear();
    else s.pieces.push_back(ws.rows.end());
    return s;
}

}  // namespace

std::uint32_t shared_string_collector::item(std::uint32_t string_index) {
    ++references;
    if (string_index >= slot.size()) slot.resize(std::size_t(string_index) + 1, 0);
    auto& s = slot[string_index];
    if (s == 0) {
        order.push_back(string_index);
        s = std::uint32_t(order.size());
    }
    return s - 1;
}

bool uses_shared_strings(const worksheet& ws) noexcept {
    for (const auto& [r, rw] : ws.rows)
        for (const auto& c : rw.cells)
            if (refers_to_shared_string(ws, c)) return true;
    return false;
}

std::string write_worksheet(const worksheet& ws, const workbook& book, bool selected,
                            shared_string_collector& strings, const std::vector<hyperlink>* links,
                            const std::function<void(std::string_view)>* sink, unsigned threads) {
    const rows_survey survey = survey_rows(ws, strings, sink && threads > 1);
    std::string whole;
    const std::function<void(std::string_view)> into_whole = [&](std::string_view piece) { whole += piece; };
    if (!sink) {
        // Roughly what a row and a cell take, so that the text is not copied while it grows.
        whole.reserve(4096 + ws.rows.size() * 48 + survey.cells * 44);
        sink = &into_whole;
    }
    std::string out;
    xml_writer w(out);
    row_writer rows(ws, book, strings, *sink);
    // The elements around the sheet data go through the same buffer, in their order.
    auto hand_over = [&] {
        rows.put_any(out);
        out.clear();
    };
    w.declaration();
    w.open("worksheet");
    w.attribute("xmlns", ns::main);
    w.attribute("xmlns:r", ns::relationships_doc);
    for (const auto& [name, value] : ws.root_attributes) {
        if (name == "xmlns" || name == "xmlns:r") continue;
        w.attribute(name, value);
    }
    w.body();

    // Kept elements carry the namespace declarations they were read under, so that each
    // stands alone; those the root element declares alike are left out here.
    std::vector<std::string> inherited = {std::string(" xmlns=\"") + std::string(ns::main) + "\"",
                                          std::string(" xmlns:r=\"") + std::string(ns::relationships_doc) + "\""};
    for (const auto& [name, value] : ws.root_attributes)
        if (name.starts_with("xmlns:") && name != "xmlns:r") inherited.push_back(" " + name + "=\"" + value + "\"");
    std::string element;
    auto raw_for = [&](std::int32_t s) {
        for (const auto& e : ws.extra_elements) {
            if (e.slot != s) continue;
            element = e.xml;
            // Only inside the start tag; a '>' inside one of its values just ends the search early.
            std::size_t tag_end = element.find('>');
            for (const auto& declaration : inherited) {
                const auto at = element.find(declaration);
                if (at != std::string::npos && at < tag_end) {
                    element.erase(at, declaration.size());
                    tag_end -= declaration.size();
                }
            }
            w.raw(element);
        }
    };
    for (std::int32_t s = 0; s < std::int32_t(slot_names.size()); ++s) {
        switch (s) {
        case 1: {
            w.open("dimension");
            w.attribute("ref", format_range_ref(survey.used));
            w.close_empty();
            break;
        }
        case slot_sheet_views: write_sheet_views(w, ws, selected); break;
        case slot_format: write_sheet_format(w, ws); break;
        case slot_cols: write_cols(w, ws); break;
        case slot_data: {
            out += "<sheetData>";
            hand_over();
            const auto& pieces = survey.pieces;
            if (!pieces.empty()) {
                // Each piece of rows is written on a thread into a text of its own.
                rows.flush();
                const std::function<void(std::size_t, std::string&)> make = [&](std::size_t i, std::string& text) {
                    const std::function<void(std::string_view)> into_text = [&](std::string_view t) { text += t; };
                    row_writer piece(ws, book, strings, into_text, row_writer::piece_buffer);
                    write_rows(piece, pieces[i], pieces[i + 1]);
                    piece.flush();
                };
                make_in_order(pieces.size() - 1, threads, make, *sink);
            } else {
                write_rows(rows, ws.rows.begin(), ws.rows.end());
            }
            out += "</sheetData>";
            break;
        }
        case slot_merges: write_merges(w, ws); break;
        case slot_hyperlinks: write_hyperlinks(w, links ? *links : ws.hyperlinks); break;
        default: break;
        }
        raw_for(s);
    }
    w.close("worksheet");
    hand_over();
    rows.flush();
    return whole;
}

}  // namespace sheet::xlsx
