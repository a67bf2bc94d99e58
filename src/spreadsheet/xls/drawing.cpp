// The drawing layer of a BIFF8 sheet and the comments made from it (see drawing.h).
#include "spreadsheet/xls/drawing.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <span>
#include <unordered_map>

#include "spreadsheet/xls/byte_order.h"
#include "spreadsheet/xlsx/namespaces.h"
#include "spreadsheet/xlsx/shared_strings.h"
#include "spreadsheet/xlsx/worksheet.h"
#include "spreadsheet/xlsx/xml_writer.h"

namespace sheet::xls {

namespace {

// OfficeArt record types.
enum : std::uint16_t {
    art_spgr_container = 0xF003,
    art_sp_container = 0xF004,
    art_fspgr = 0xF009,
    art_fsp = 0xF00A,
    art_opt = 0xF00B,
    art_client_textbox = 0xF00D,
    art_child_anchor = 0xF00F,
    art_client_anchor = 0xF010,
    art_client_data = 0xF011,
};

constexpr std::uint16_t ft_cmo = 0x0015;
constexpr std::uint16_t object_note = 0x0019;

constexpr std::string_view rel_comments =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
constexpr std::string_view rel_vml = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing";

// The byte offset in UTF-8 text of a character position counted in UTF-16 units, as
// the file counts them; the end of the text when it is past it.
std::size_t utf8_offset(std::string_view text, std::size_t units) {
    std::size_t i = 0;
    while (i < text.size() && units > 0) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        units -= std::min<std::size_t>(units, length == 4 ? 2 : 1);
        i = std::min(text.size(), i + length);
    }
    return i;
}

void append_pt(std::string& out, const char* name, double px) {
    out += name;
    xlsx::append_number(out, std::round(px * 0.75 * 100) / 100);
    out += "pt;";
}

// The shape properties this reader uses: the picture, the name, the alternative
// text and how the shape is drawn. The table of `count` six-byte entries is followed by the data of the complex
// ones (texts), in table order.
bool is_array_property(std::uint16_t property) {
    switch (property) {
    case 0x0145:  // pVertices
    case 0x0146:  // pSegmentInfo
    case 0x0151:  // pConnectionSites
    case 0x0152:  // pConnectionSitesDir
    case 0x0155:  // pAdjustHandles
    case 0x0156:  // pGuides
    case 0x0157:  // pInscribe
    case 0x0197:  // fillShadeColors
    case 0x01D6:  // lineDashStyle
        return true;
    default: return false;
    }
}

void read_properties(drawing_shape& s, std::span<const std::byte> data, std::size_t count) {
    // A table longer than the record, or complex data past its end, makes the shape
    // damaged. The properties before the damage are kept: a picture whose store entry
    // is known is still shown (shapes.cpp), a damaged shape of any other kind is left out.
    if (count > data.size() / 6) {
        s.damaged = true;
        count = data.size() / 6;
    }
    std::size_t complex = count * 6;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t id = detail::le16(data.data() + i * 6);
        const std::uint32_t value = detail::le32(data.data() + i * 6 + 2);
        const bool is_complex = (id & 0x8000) != 0;
        const std::uint16_t property = id & 0x3FFF;
        std::span<const std::byte> extra;
        if (is_complex) {
            std::size_t size = value;
            // The arrays of a shape's outline start with a six-byte header (count,
            // count allocated, element size) that some writers leave out of the size.
            if (is_array_property(property) && data.size() - complex >= 6) {
                const std::size_t elements = detail::le16(data.data() + complex);
                const std::size_t element_size = detail::le16(data.data() + complex + 4);
                const std::size_t each = element_size == 0xFFF0 ? 4 : element_size;
                if (elements * each == size && size > 0) size += 6;
            }
            if (size > data.size() - complex) {
                s.damaged = true;
                return;
            }
            extra = data.subspan(complex, size);
            complex += size;
        }
        auto text = [&] {
            std::string out;
            detail::utf16_decoder decode(out);
            for (std::size_t k = 0; k + 1 < extra.size(); k += 2) {
                const std::uint16_t unit = detail::le16(extra.data() + k);
                if (unit == 0) break;
                decode.put(unit);
            }
            decode.flush();
            return out;
        };
        switch (property) {
        case 0x0004: if (!is_complex) s.rotation = static_cast<std::int32_t>(value); break;
        case 0x0081:  // dxTextLeft, dyTextTop, dxTextRight, dyTextBottom
        case 0x0082:
        case 0x0083:
        case 0x0084:
            if (!s.text_margins) s.text_margins = std::array<std::int32_t, 4>{91440, 45720, 91440, 45720};
            (*s.text_margins)[property - 0x0081] = static_cast<std::int32_t>(value);
            break;
        case 0x0104: if (!is_complex) s.blip = value; break;  // pib
        case 0x0181: s.fill_colour = value; break;
        case 0x01BF:  // fill switches: fFilled with the bit that says it is given
            if (value & 0x00100000) s.filled = (value & 0x0010) != 0;
            break;
        case 0x01C0: s.line_colour = value; break;
        case 0x01CB: s.line_width = value; break;
        case 0x01CE: s.line_dashing = value; break;
        case 0x01D0: s.arrow_start = value; break;
        case 0x01D1: s.arrow_end = value; break;
        case 0x01FF:  // line switches: fLine with the bit that says it is given
            if (value & 0x00080000) s.lined = (value & 0x0008) != 0;
            break;
        case 0x03BF:  // group shape switches: fHidden with the bit that says it is given
            if ((value & 0x00020000) && (value & 0x0002)) s.hidden = true;
            break;
        case 0x0380: if (is_complex) s.name = text(); break;   // wzName
        case 0x0381: if (is_complex) s.description = text(); break;  // wzDescription
        default: break;
        }
    }
}

}  // namespace

rich_string box_text(const sheet_drawing::text_box& box, const font_lookup& fonts) {
    rich_string s;
    s.text = box.text;
    if (box.runs.empty()) return s;
    std::vector<std::pair<std::size_t, const font*>> starts;  // byte offset, font
    for (const auto& [ich, ifnt] : box.runs) {
        const std::size_t at = utf8_offset(box.text, ich);
        if (at >= box.text.size()) break;  // the closing run, or one past the text
        if (!starts.empty() && at <= starts.back().first) continue;
        starts.emplace_back(at, fonts(ifnt));
    }
    if (starts.empty()) return s;
    if (starts.front().first > 0) starts.insert(starts.begin(), {0, nullptr});
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1].first : box.text.size();
        text_run run;
        run.text = box.text.substr(starts[i].first, end - starts[i].first);
        if (starts[i].second) run.props = *starts[i].second;
        s.runs.push_back(std::move(run));
    }
    return s;
}

// ---- geometry and part names -------------------------------------------------

double column_pixels(const worksheet& ws, std::int32_t column) {
    if (const column_range* c = ws.find_column(column); c && c->width >= 0) return std::floor(c->width * 7 + 0.5);
    if (ws.default_column_width > 0) return std::floor(ws.default_column_width * 7 + 0.5);
    return ws.base_column_width * 7.0 + 5;
}

double row_pixels(const worksheet& ws, std::int32_t number) {
    const sheet::row* r = ws.find_row(number);
    const double points = r && r->props.custom_height ? r->props.height : ws.default_row_height;
    return std::floor(points * 4 / 3 + 0.5);
}

std::string unused_relationship_id(const worksheet& ws) {
    for (std::size_t n = ws.relationships.size() + 1;; ++n) {
        std::string id = "rId" + std::to_string(n);
        if (std::none_of(ws.relationships.begin(), ws.relationships.end(),
                         [&](const relationship& r) { return r.id == id; }))
            return id;
    }
}

std::string unused_part_name(const workbook& book, const std::string& stem, std::size_t n, const std::string& ext) {
    for (;; ++n) {
        std::string name = stem + std::to_string(n) + ext;
        if (!book.find_part(name)) return name;
    }
}

namespace {
constexpr double emu_per_pixel = 9525;
constexpr std::string_view rel_drawing = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
std::int64_t emu(double pixels) { return static_cast<std::int64_t>(std::llround(pixels * emu_per_pixel)); }
}  // namespace

std::string anchor_opening(const worksheet& ws, shape_anchor a) {
    a.col1 = std::min<std::uint16_t>(a.col1, 255);
    a.col2 = std::clamp<std::uint16_t>(a.col2, a.col1, 255);
    a.row2 = std::max(a.row2, a.row1);
    const double dx1 = std::min<int>(a.dx1, 1024) * column_pixels(ws, a.col1 + 1) / 1024;
    const double dy1 = std::min<int>(a.dy1, 256) * row_pixels(ws, a.row1 + 1) / 256;
    const double dx2 = std::min<int>(a.dx2, 1024) * column_pixels(ws, a.col2 + 1) / 1024;
    const double dy2 = std::min<int>(a.dy2, 256) * row_pixels(ws, a.row2 + 1) / 256;
    return anchor_opening(a.flags, {a.col1, emu(dx1), a.row1, emu(dy1)}, {a.col2, emu(dx2), a.row2, emu(dy2)});
}

std::string anchor_opening(std::uint16_t flags, anchor_corner from, anchor_corner to) {
    const char* edit = (flags & 0x03) == 0x03 ? "absolute" : (flags & 0x02) ? "oneCell" : "twoCell";
    std::string out = std::string("<xdr:twoCellAnchor editAs=\"") + edit + "\">";
    for (const auto& [tag, c] : {std::pair{"from", from}, std::pair{"to", to}})
        out += std::string("<xdr:") + tag + "><xdr:col>" + std::to_string(c.col) + "</xdr:col><xdr:colOff>" +
               std::to_string(c.col_offset) + "</xdr:colOff><xdr:row>" + std::to_string(c.row) + "</xdr:row><xdr:rowOff>" +
               std::to_string(c.row_offset) + "</xdr:rowOff></xdr:" + tag + ">";
    return out;
}

void add_drawing_part(workbook& book, worksheet& ws, std::size_t sheet_number, const drawing_frames& frames) {
    if (frames.count == 0) return;
    const std::string name = unused_part_name(book, "/xl/drawings/drawing", sheet_number, ".xml");
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<xdr:wsDr xmlns:xdr=\""
                      "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" xmlns:a=\""
                      "http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:r=\"" +
                      std::string(xlsx::ns::relationships_doc) + "\">" + frames.anchors + "</xdr:wsDr>";
    book.parts.push_back({name, std::string(xlsx::ns::ct_drawing), std::move(xml)});
    // The drawing's relationships to its pictures and charts, a part of their own;
    // the targets lie in sibling folders of /xl/drawings.
    std::string r = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"" +
                    std::string(xlsx::ns::package_relationships) + "\">";
    for (const relationship& rel : frames.rels) {
        r += "<Relationship Id=\"" + rel.id + "\" Type=\"" + rel.type + "\" Target=\"..";
        xlsx::append_escaped_attribute(r, rel.target.substr(rel.target.rfind('/', rel.target.rfind('/') - 1)));
        r += "\"/>";
    }
    r += "</Relationships>";
    const auto slash = name.rfind('/');
    book.parts.push_back({name.substr(0, slash) + "/_rels" + name.substr(slash) + ".rels",
                          std::string(xlsx::ns::ct_relationships), std::move(r)});
    const std::string id = unused_relationship_id(ws);
    ws.relationships.push_back({id, std::string(rel_drawing), name, false});
    ws.extra_elements.push_back({"drawing", xlsx::worksheet_slot("drawing"),
                                 "<drawing xmlns:r=\"" + std::string(xlsx::ns::relationships_doc) + "\" r:id=\"" + id + "\"/>"});
}

// ---- records ---------------------------------------------------------------

void read_msodrawing(record_reader& rec, sheet_drawing& d) {
    const auto data = rec.bytes(rec.remaining());
    d.art.insert(d.art.end(), data.begin(), data.end());
}

void read_obj(record_reader& rec, sheet_drawing& d) {
    // Every OBJ record takes its place in the list, so that the next shape's client
    // data finds the record that follows it, even when this one is damaged.
    sheet_drawing::object o;
    const std::uint16_t ft = rec.u16();
    rec.skip(2);
    if (ft == ft_cmo) {
        o.type = rec.u16();
        o.id = rec.u16();
    }
    if (!rec.ok()) o = {};
    d.objects.push_back(o);
}

void read_txo(record_reader& rec, sheet_drawing& d) {
    sheet_drawing::text_box box;
    const std::uint16_t alignment = rec.u16();
    box.horizontal = static_cast<std::uint8_t>((alignment >> 1) & 0x07);
    box.vertical = static_cast<std::uint8_t>((alignment >> 4) & 0x07);
    box.rotation = rec.u16();
    rec.skip(6);  // reserved
    const std::size_t characters = rec.u16();
    const std::size_t run_bytes = rec.u16();
    if (rec.ok()) {
        // The text and then the runs each begin a CONTINUE record of their own.
        rec.skip_to_continue();
        if (characters > 0) box.text = rec.chars(characters);
        if (rec.ok()) {
            rec.skip_to_continue();
            for (std::size_t i = 0; i + 8 <= run_bytes && rec.remaining() >= 8; i += 8) {
                const std::uint16_t ich = rec.u16();
                const std::uint16_t font = rec.u16();
                rec.skip(4);
                box.runs.emplace_back(ich, font);
            }
        } else {
            box.text.clear();
            box.damaged = true;
        }
    } else {
        box.damaged = true;
    }
    d.texts.push_back(std::move(box));
}

void read_note(record_reader& rec, sheet_drawing& d) {
    sheet_drawing::note n;
    n.row = rec.u16();
    n.column = rec.u16();
    n.shown = (rec.u16() & 0x0002) != 0;
    n.object_id = rec.u16();
    n.author = rec.string16();
    if (!rec.ok() || n.column >= 256) return;  // left out
    d.notes.push_back(std::move(n));
}

std::vector<drawing_shape> walk_shapes(const sheet_drawing& d) {
    std::vector<drawing_shape> shapes;
    std::size_t next_object = 0, next_text = 0;
    const std::byte* art = d.art.data();
    // The group containers around the current record: where each ends, and the
    // shape that stands for it (its first shape; -1 until that is met).
    struct open_group {
        std::size_t end;
        std::int32_t shape;
    };
    std::vector<open_group> groups;
    // Every step moves on by at least a record header, so the walk ends.
    for (std::size_t pos = 0; pos + 8 <= d.art.size();) {
        while (!groups.empty() && pos >= groups.back().end) groups.pop_back();
        const std::uint16_t version = detail::le16(art + pos) & 0x000F;
        const std::uint16_t type = detail::le16(art + pos + 2);
        const std::size_t length = detail::le32(art + pos + 4);
        if (version == 0x0F) {  // a container: its records follow
            if (type == art_spgr_container) {
                // A group ends where it says or with the group around it, whichever is first.
                std::size_t end = pos + 8 + std::min(length, d.art.size() - pos - 8);
                if (!groups.empty()) end = std::min(end, groups.back().end);
                groups.push_back({end, -1});
            } else if (type == art_sp_container) {
                drawing_shape s;
                // The first shape of a group stands for it and lies in the group around it.
                const std::size_t levels = !groups.empty() && groups.back().shape < 0 ? groups.size() - 1 : groups.size();
                if (levels > 0) s.parent = groups[levels - 1].shape;
                s.depth = static_cast<std::uint32_t>(levels > 0 ? levels - 1 : 0);
                if (!groups.empty() && groups.back().shape < 0) groups.back().shape = static_cast<std::int32_t>(shapes.size());
                shapes.push_back(std::move(s));
            }
            pos += 8;
            continue;
        }
        if (length > d.art.size() - pos - 8) break;  // runs past the drawing: the rest is left out
        const std::byte* data = art + pos + 8;
        if (!shapes.empty()) {
            drawing_shape& s = shapes.back();
            auto rect_at = [&] {
                return drawing_shape::rect{static_cast<std::int32_t>(detail::le32(data)),
                                           static_cast<std::int32_t>(detail::le32(data + 4)),
                                           static_cast<std::int32_t>(detail::le32(data + 8)),
                                           static_cast<std::int32_t>(detail::le32(data + 12))};
            };
            switch (type) {
            case art_fsp:
                s.shape_type = detail::le16(art + pos) >> 4;
                if (length >= 4) s.shape_id = detail::le32(data);
                if (length >= 8) s.flags = detail::le32(data + 4);
                break;
            case art_fspgr:
                if (length >= 16) s.group_space = rect_at();
                break;
            case art_child_anchor:
                if (length >= 16) s.child_anchor = rect_at();
                break;
            case art_opt: read_properties(s, std::span(data, length), detail::le16(art + pos) >> 4); break;
            case art_client_anchor:
                if (length >= 18) {
                    shape_anchor a;
                    a.flags = detail::le16(data);
                    a.col1 = detail::le16(data + 2);
                    a.dx1 = detail::le16(data + 4);
                    a.row1 = detail::le16(data + 6);
                    a.dy1 = detail::le16(data + 8);
                    a.col2 = detail::le16(data + 10);
                    a.dx2 = detail::le16(data + 12);
                    a.row2 = detail::le16(data + 14);
                    a.dy2 = detail::le16(data + 16);
                    s.anchor = a;
                }
                break;
            case art_client_data:
                if (next_object < d.objects.size()) s.object = static_cast<std::int32_t>(next_object++);
                break;
            case art_client_textbox:
                if (next_text < d.texts.size()) s.text = static_cast<std::int32_t>(next_text++);
                break;
            default: break;
            }
        }
        pos += 8 + length;
    }
    // The children of the drawing's outermost group lie on the sheet.
    for (drawing_shape& s : shapes)
        if (s.parent >= 0 && (shapes[static_cast<std::size_t>(s.parent)].flags & shape_patriarch)) s.parent = -1;
    return shapes;
}

// ---- comments --------------------------------------------------------------

void add_comments(workbook& book, worksheet& ws, std::size_t sheet_number, const sheet_drawing& d,
                  const std::vector<drawing_shape>& shapes, const font_lookup& fonts, std::uint32_t& next_block) {
    if (d.notes.empty()) return;
    // The text box of each comment object, found by the object's id.
    std::unordered_map<std::uint16_t, const drawing_shape*> by_id;
    for (const drawing_shape& s : shapes)
        if (s.object >= 0) {
            const auto& o = d.objects[static_cast<std::size_t>(s.object)];
            if (o.type == object_note) by_id.try_emplace(o.id, &s);
        }

    struct comment {
        const sheet_drawing::note* note;
        const drawing_shape* shape;
    };
    std::vector<comment> comments;
    std::set<std::pair<std::uint16_t, std::uint16_t>> cells;
    for (const auto& n : d.notes) {
        const auto it = by_id.find(n.object_id);
        if (it == by_id.end()) continue;  // its text box is missing: left out
        if (!cells.insert({n.row, n.column}).second) continue;  // one comment per cell
        comments.push_back({&n, it->second});
    }
    if (comments.empty()) return;
    // The comments part lists them by cell, row by row.
    std::sort(comments.begin(), comments.end(), [](const comment& a, const comment& b) {
        return std::pair(a.note->row, a.note->column) < std::pair(b.note->row, b.note->column);
    });

    std::vector<std::string> authors;
    std::map<std::string, std::size_t> author_index;
    for (const comment& c : comments)
        if (author_index.try_emplace(c.note->author, authors.size()).second) authors.push_back(c.note->author);

    std::string part;
    xlsx::xml_writer w(part);
    w.declaration();
    w.open("comments");
    w.attribute("xmlns", xlsx::ns::main);
    w.body();
    w.open("authors");
    w.body();
    for (const std::string& a : authors) w.text_element("author", a);
    w.close("authors");
    w.open("commentList");
    w.body();
    for (const comment& c : comments) {
        w.open("comment");
        w.attribute("ref", format_cell_ref({c.note->row + 1, c.note->column + 1}));
        w.attribute("authorId", static_cast<std::int64_t>(author_index[c.note->author]));
        w.body();
        w.open("text");
        w.body();
        const rich_string text = c.shape->text >= 0
                                     ? box_text(d.texts[static_cast<std::size_t>(c.shape->text)], fonts)
                                     : rich_string{};
        xlsx::append_string_item(part, text);
        w.close("text");
        w.close("comment");
    }
    w.close("commentList");
    w.close("comments");

    // The legacy drawing: one text box shape per comment, with shape ids from blocks
    // of 1024 that no other sheet uses (the id map lists them).
    const std::uint32_t first_block = next_block;
    const std::uint32_t blocks = static_cast<std::uint32_t>(comments.size() / 1024 + 1);
    next_block += blocks;
    std::string block_list;
    for (std::uint32_t b = 0; b < blocks; ++b) block_list += (b ? "," : "") + std::to_string(first_block + b);
    std::string vml =
        "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
        "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
        "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"" +
        block_list +
        "\"/></o:shapelayout>"
        "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\">"
        "<v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>";
    std::size_t k = 0;
    for (const comment& c : comments) {
        const std::int32_t row = c.note->row, column = c.note->column;
        // A box without an anchor stands to the right of its cell, as a new comment does.
        shape_anchor a = c.shape->anchor.value_or(shape_anchor{
            3, static_cast<std::uint16_t>(column + 1), 15, static_cast<std::uint16_t>(std::max(row - 1, 0)), 10,
            static_cast<std::uint16_t>(column + 3), 15, static_cast<std::uint16_t>(row + 3), 4});
        a.col1 = std::min<std::uint16_t>(a.col1, 255);
        a.col2 = std::clamp<std::uint16_t>(a.col2, a.col1, 255);
        a.row2 = std::max(a.row2, a.row1);
        const double dx1 = std::floor(std::min<int>(a.dx1, 1023) * column_pixels(ws, a.col1 + 1) / 1024);
        const double dy1 = std::floor(std::min<int>(a.dy1, 255) * row_pixels(ws, a.row1 + 1) / 256);
        const double dx2 = std::floor(std::min<int>(a.dx2, 1023) * column_pixels(ws, a.col2 + 1) / 1024);
        const double dy2 = std::floor(std::min<int>(a.dy2, 255) * row_pixels(ws, a.row2 + 1) / 256);
        double left = dx1, width = dx2 - dx1, height = dy2 - dy1;
        for (std::int32_t col = 0; col < a.col1; ++col) left += column_pixels(ws, col + 1);
        for (std::int32_t col = a.col1; col < a.col2; ++col) width += column_pixels(ws, col + 1);
        for (std::int32_t r = a.row1; r < a.row2 && r < a.row1 + 256; ++r) height += row_pixels(ws, r + 1);
        const double top = a.row1 * row_pixels(ws, 0) + dy1;

        vml += "<v:shape id=\"_x0000_s" + std::to_string(std::size_t{first_block} * 1024 + 1 + k++) +
               "\" type=\"#_x0000_t202\" style=\"position:absolute;";
        append_pt(vml, "margin-left:", left);
        append_pt(vml, "margin-top:", top);
        append_pt(vml, "width:", std::max(width, 1.0));
        append_pt(vml, "height:", std::max(height, 1.0));
        vml += "z-index:" + std::to_string(k) + (c.note->shown ? ";visibility:visible" : ";visibility:hidden") +
               "\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\">"
               "<v:fill color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" obscured=\"t\"/>"
               "<v:path o:connecttype=\"none\"/><v:textbox style=\"mso-direction-alt:auto\">"
               "<div style=\"text-align:left\"></div></v:textbox><x:ClientData ObjectType=\"Note\">";
        // These say what the box does NOT do: move or size with its cells.
        if (a.flags & 0x0001) vml += "<x:MoveWithCells/>";
        if (a.flags & 0x0002) vml += "<x:SizeWithCells/>";
        vml += "<x:Anchor>";
        for (double v : {double(a.col1), dx1, double(a.row1), dy1, double(a.col2), dx2, double(a.row2), dy2}) {
            if (vml.back() != '>') vml += ", ";
            xlsx::append_int(vml, static_cast<std::int64_t>(v));
        }
        vml += "</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>" + std::to_string(row) + "</x:Row><x:Column>" +
               std::to_string(column) + "</x:Column>";
        if (c.note->shown) vml += "<x:Visible/>";
        vml += "</x:ClientData></v:shape>";
    }
    vml += "</xml>";

    const std::string comments_name = unused_part_name(book, "/xl/comments", sheet_number, ".xml");
    book.parts.push_back({comments_name, std::string(xlsx::ns::ct_comments), std::move(part)});
    const std::string vml_name = unused_part_name(book, "/xl/drawings/vmlDrawing", sheet_number, ".vml");
    book.parts.push_back({vml_name, std::string(xlsx::ns::ct_vml), std::move(vml)});
    ws.relationships.push_back({unused_relationship_id(ws), std::string(rel_comments), comments_name, false});
    const std::string vml_id = unused_relationship_id(ws);
    ws.relationships.push_back({vml_id, std::string(rel_vml), vml_name, false});
    ws.extra_elements.push_back({"legacyDrawing", xlsx::worksheet_slot("legacyDrawing"),
                                 "<legacyDrawing xmlns:r=\"" + std::string(xlsx::ns::relationships_doc) +
                                     "\" r:id=\"" + vml_id + "\"/>"});
}

}  // namespace sheet::xls
