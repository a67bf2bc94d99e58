// The drawing objects of a BIFF8 sheet as DrawingML (see shapes.h).
#include "spreadsheet/xls/shapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "spreadsheet/xlsx/xml_writer.h"

namespace sheet::xls {

namespace {

// Object types of the OBJ record that this file draws; the others are comments,
// charts and form controls.
enum : std::uint16_t {
    object_group = 0x00,
    object_line = 0x01,
    object_rectangle = 0x02,
    object_oval = 0x03,
    object_arc = 0x04,
    object_text = 0x06,
    object_picture = 0x08,
    object_polygon = 0x09,
    object_art = 0x1E,  // any other OfficeArt shape
};

constexpr std::uint16_t shape_type_text_box = 202;

// Preset geometries by OfficeArt shape type, from 1; null where the type has none
// (the text effects, host controls) and for types drawn by their object type.
constexpr std::array<const char*, 203> presets = [] {
    std::array<const char*, 203> p{};
    const char* first[] = {
        nullptr, "rect", "roundRect", "ellipse", "diamond", "triangle", "rtTriangle", "parallelogram",
        "trapezoid", "hexagon", "octagon", "plus", "star5", "rightArrow", "rightArrow", "homePlate", "cube",
        "wedgeRoundRectCallout", "star16", "arc", "line", "plaque", "can", "donut"};
    static_assert(std::size(first) == 24);
    for (std::size_t i = 0; i < std::size(first); ++i) p[i] = first[i];
    // 24 to 31 are the older text effects.
    const char* connectors[] = {
        "straightConnector1", "bentConnector2", "bentConnector3", "bentConnector4", "bentConnector5",
        "curvedConnector2", "curvedConnector3", "curvedConnector4", "curvedConnector5", "callout1", "callout2",
        "callout3", "accentCallout1", "accentCallout2", "accentCallout3", "borderCallout1", "borderCallout2",
        "borderCallout3", "accentBorderCallout1", "accentBorderCallout2", "accentBorderCallout3", "ribbon",
        "ribbon2", "chevron", "pentagon", "noSmoking", "star8", "star16", "star32", "wedgeRectCallout",
        "wedgeRoundRectCallout", "wedgeEllipseCallout", "wave", "foldedCorner", "leftArrow", "downArrow",
        "upArrow", "leftRightArrow", "upDownArrow", "irregularSeal1", "irregularSeal2", "lightningBolt", "heart",
        "rect", "quadArrow", "leftArrowCallout", "rightArrowCallout", "upArrowCallout", "downArrowCallout",
        "leftRightArrowCallout", "upDownArrowCallout", "quadArrowCallout", "bevel", "leftBracket", "rightBracket",
        "leftBrace", "rightBrace", "leftUpArrow", "bentUpArrow", "bentArrow", "star24", "stripedRightArrow",
        "notchedRightArrow", "blockArc", "smileyFace", "verticalScroll", "horizontalScroll", "circularArrow",
        "circularArrow", "uturnArrow", "curvedRightArrow", "curvedLeftArrow", "curvedUpArrow", "curvedDownArrow",
        "cloudCallout", "ellipseRibbon", "ellipseRibbon2", "flowChartProcess", "flowChartDecision",
        "flowChartInputOutput", "flowChartPredefinedProcess", "flowChartInternalStorage", "flowChartDocument",
        "flowChartMultidocument", "flowChartTerminator", "flowChartPreparation", "flowChartManualInput",
        "flowChartManualOperation", "flowChartConnector", "flowChartPunchedCard", "flowChartPunchedTape",
        "flowChartSummingJunction", "flowChartOr", "flowChartCollate", "flowChartSort", "flowChartExtract",
        "flowChartMerge", "flowChartOfflineStorage", "flowChartOnlineStorage", "flowChartMagneticTape",
        "flowChartMagneticDisk", "flowChartMagneticDrum", "flowChartDisplay", "flowChartDelay"};
    static_assert(std::size(connectors) == 136 - 32);
    for (std::size_t i = 0; i < std::size(connectors); ++i) p[32 + i] = connectors[i];
    // 136 to 175 are the text effects of the later writers.
    const char* last[] = {
        "flowChartAlternateProcess", "flowChartOffpageConnector", "callout1", "accentCallout1", "borderCallout1",
        "accentBorderCallout1", "leftRightUpArrow", "sun", "moon", "bracketPair", "bracePair", "star4",
        "doubleWave", "actionButtonBlank", "actionButtonHome", "actionButtonHelp", "actionButtonInformation",
        "actionButtonForwardNext", "actionButtonBackPrevious", "actionButtonEnd", "actionButtonBeginning",
        "actionButtonReturn", "actionButtonDocument", "actionButtonSound", "actionButtonMovie", nullptr, "rect"};
    static_assert(std::size(last) == 203 - 176);
    for (std::size_t i = 0; i < std::size(last); ++i) p[176 + i] = last[i];
    return p;
}();

// The Windows system colours by index, as a spreadsheet program shows them by default.
constexpr std::array<std::uint32_t, 25> system_colours = {
    0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000,
    0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x3399FF, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000,
    0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xFFFFE1};

// Line dashing by the lineDashing property's value.
constexpr std::array<const char*, 11> dashes = {"solid",   "sysDash", "sysDot", "sysDashDot", "sysDashDotDot", "sysDot",
                                                "dash",    "lgDash",  "dashDot", "lgDashDot", "lgDashDotDot"};
constexpr std::array<const char*, 6> arrow_heads = {"none", "triangle", "stealth", "diamond", "oval", "arrow"};

void append_rgb(std::string& out, std::uint32_t rgb) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += "<a:solidFill><a:srgbClr val=\"";
    for (int shift = 20; shift >= 0; shift -= 4) out += hex[(rgb >> shift) & 0xF];
    out += "\"/></a:solidFill>";
}

std::string number(std::int64_t v) { return std::to_string(v); }

// Positions of cell edges in EMU, summed once per sheet as far as needed.
class sheet_grid {
public:
    explicit sheet_grid(const worksheet& ws) : ws_(ws) {}

    // The rectangle of an anchor: left, top, width, height in EMU.
    std::array<std::int64_t, 4> place(shape_anchor a) {
        a.col1 = std::min<std::uint16_t>(a.col1, 255);
        a.col2 = std::clamp<std::uint16_t>(a.col2, a.col1, 255);
        a.row2 = std::max(a.row2, a.row1);
        const double x1 = column_left(a.col1) + std::min<int>(a.dx1, 1024) * column_pixels(ws_, a.col1 + 1) / 1024;
        const double y1 = row_top(a.row1) + std::min<int>(a.dy1, 256) * row_pixels(ws_, a.row1 + 1) / 256;
        const double x2 = column_left(a.col2) + std::min<int>(a.dx2, 1024) * column_pixels(ws_, a.col2 + 1) / 1024;
        const double y2 = row_top(a.row2) + std::min<int>(a.dy2, 256) * row_pixels(ws_, a.row2 + 1) / 256;
        auto emu = [](double px) { return static_cast<std::int64_t>(std::llround(px * 9525)); };
        return {emu(x1), emu(y1), std::max<std::int64_t>(emu(x2) - emu(x1), 0), std::max<std::int64_t>(emu(y2) - emu(y1), 0)};
    }

    // The cell and offset in EMU of a point of the sheet given in EMU.
    anchor_corner corner(std::int64_t x, std::int64_t y) {
        const double px = static_cast<double>(std::max<std::int64_t>(x, 0)) / 9525;
        const double py = static_cast<double>(std::max<std::int64_t>(y, 0)) / 9525;
        std::size_t col = 0;
        while (col < 255 && column_left(col + 1) <= px) ++col;
        std::size_t row = 0;
        while (row < 65535 && row_top(row + 1) <= py) ++row;
        return {static_cast<std::int64_t>(col), std::max<std::int64_t>(x, 0) - std::llround(column_left(col) * 9525),
                static_cast<std::int64_t>(row), std::max<std::int64_t>(y, 0) - std::llround(row_top(row) * 9525)};
    }

private:
    double column_left(std::size_t column) {
        while (columns_.size() <= column)
            columns_.push_back(columns_.empty() ? 0 : columns_.back() + column_pixels(ws_, static_cast<std::int32_t>(columns_.size())));
        return columns_[column];
    }
    double row_top(std::size_t row) {
        while (rows_.size() <= row)
            rows_.push_back(rows_.empty() ? 0 : rows_.back() + row_pixels(ws_, static_cast<std::int32_t>(rows_.size())));
        return rows_[row];
    }

    const worksheet& ws_;
    std::vector<double> columns_, rows_;  // left edge of column n + 1, top edge of row n + 1, in pixels
};

class shape_writer {
public:
    shape_writer(workbook& book, const worksheet& ws, const sheet_drawing& d, const std::vector<drawing_shape>& shapes,
                 const shape_context& context, drawing_frames& frames)
        : book_(book), ws_(ws), d_(d), shapes_(shapes), context_(context), frames_(frames), grid_(ws) {
        children_.resize(shapes.size());
        for (std::size_t i = 0; i < shapes.size(); ++i)
            if (shapes[i].parent >= 0) children_[static_cast<std::size_t>(shapes[i].parent)].push_back(i);
    }

    void write() {
        for (std::size_t i = 0; i < shapes_.size(); ++i) {
            const drawing_shape& s = shapes_[i];
            if (s.parent >= 0 || !s.anchor || (s.flags & shape_patriarch)) continue;
            auto box = grid_.place(*s.anchor);
            std::string opening;
            if (quarter_turned(s)) {
                box = turned_back(box);
                box[0] = std::max<std::int64_t>(box[0], 0), box[1] = std::max<std::int64_t>(box[1], 0);
                opening = anchor_opening(s.anchor->flags, grid_.corner(box[0], box[1]),
                                         grid_.corner(box[0] + box[2], box[1] + box[3]));
            } else {
                opening = anchor_opening(ws_, *s.anchor);
            }
            std::string element = this->element(i, box);
            if (element.empty()) continue;
            frames_.anchors += opening + element + "<xdr:clientData/></xdr:twoCellAnchor>";
        }
    }

private:
    // The shape's element placed at `box` (left, top, width, height in its parent's
    // space); empty when it is left out.
    std::string element(std::size_t index, std::array<std::int64_t, 4> box) {
        const drawing_shape& s = shapes_[index];
        if ((s.flags & shape_deleted) || s.depth > max_group_depth || s.object < 0) return {};
        const std::uint16_t kind = d_.objects[static_cast<std::size_t>(s.object)].type;
        // A damaged property table leaves a shape's look unknown, but a picture needs no
        // more than its store entry.
        if (s.damaged && !(kind == object_picture && s.blip != 0)) return {};
        if ((s.flags & shape_group) && kind == object_group) return group(index, box);
        const std::string frame = transform(s, box);
        switch (kind) {
        case object_picture: return picture_element(book_, s, context_.media, frames_, frame);
        case object_line:
        case object_rectangle:
        case object_oval:
        case object_arc:
        case object_text:
        case object_polygon:
        case object_art: return shape(s, kind, frame);
        default: return {};  // comments, charts and form controls
        }
    }

    std::string transform(const drawing_shape& s, std::array<std::int64_t, 4> box) const {
        std::string out = "<a:xfrm";
        // Rotation in 60000ths of a degree, from 16.16 fixed-point degrees.
        const std::int64_t turn = (static_cast<std::int64_t>(s.rotation) * 60000 / 65536) % 21600000;
        if (turn != 0) out += " rot=\"" + number(turn < 0 ? turn + 21600000 : turn) + "\"";
        if (s.flags & shape_flip_h) out += " flipH=\"1\"";
        if (s.flags & shape_flip_v) out += " flipV=\"1\"";
        out += "><a:off x=\"" + number(box[0]) + "\" y=\"" + number(box[1]) + "\"/><a:ext cx=\"" + number(box[2]) +
               "\" cy=\"" + number(box[3]) + "\"/></a:xfrm>";
        return out;
    }

    // A shape turned by about a quarter has the outline of its turned box as its
    // anchor; DrawingML places the box before it is turned.
    static bool quarter_turned(const drawing_shape& s) {
        const std::int64_t degrees = ((static_cast<std::int64_t>(s.rotation) >> 16) % 360 + 360) % 360;
        return (degrees >= 45 && degrees < 135) || (degrees >= 225 && degrees < 315);
    }
    static std::array<std::int64_t, 4> turned_back(std::array<std::int64_t, 4> box) {
        const std::int64_t centre_x = box[0] + box[2] / 2, centre_y = box[1] + box[3] / 2;
        return {centre_x - box[3] / 2, centre_y - box[2] / 2, box[3], box[2]};
    }

    // Where a child sits in its group's space; nullopt without a child anchor.
    static std::optional<std::array<std::int64_t, 4>> child_box(const drawing_shape& s) {
        if (!s.child_anchor) return std::nullopt;
        const auto& r = *s.child_anchor;
        const std::array<std::int64_t, 4> box{r.left, r.top, std::max<std::int64_t>(std::int64_t{r.right} - r.left, 0),
                                              std::max<std::int64_t>(std::int64_t{r.bottom} - r.top, 0)};
        return quarter_turned(s) ? turned_back(box) : box;
    }

    std::string group(std::size_t index, std::array<std::int64_t, 4> box) {
        const drawing_shape& s = shapes_[index];
        std::string inner;
        for (std::size_t child : children_[index]) {
            const auto place = child_box(shapes_[child]);
            if (place) inner += element(child, *place);
        }
        if (inner.empty()) return {};  // nothing in it is carried
        const auto space = s.group_space.value_or(drawing_shape::rect{});
        const std::size_t count = ++frames_.count;
        std::string out = "<xdr:grpSp><xdr:nvGrpSpPr><xdr:cNvPr id=\"" + number(static_cast<std::int64_t>(count + 1)) + "\" name=\"";
        xlsx::append_escaped_attribute(out, s.name.empty() ? "Group " + std::to_string(count) : s.name);
        out += "\" descr=\"";
        xlsx::append_escaped_attribute(out, s.description);
        out += std::string(s.hidden ? "\" hidden=\"1" : "") + "\"/><xdr:cNvGrpSpPr/></xdr:nvGrpSpPr><xdr:grpSpPr>";
        std::string frame = transform(s, box);
        frame.resize(frame.size() - std::string_view("</a:xfrm>").size());
        frame += "<a:chOff x=\"" + number(space.left) + "\" y=\"" + number(space.top) + "\"/><a:chExt cx=\"" +
                 number(std::max<std::int64_t>(std::int64_t{space.right} - space.left, 0)) + "\" cy=\"" +
                 number(std::max<std::int64_t>(std::int64_t{space.bottom} - space.top, 0)) + "\"/></a:xfrm>";
        out += frame + "</xdr:grpSpPr>" + inner + "</xdr:grpSp>";
        return out;
    }

    std::string shape(const drawing_shape& s, std::uint16_t kind, const std::string& frame) {
        const sheet_drawing::text_box* box = s.text >= 0 ? &d_.texts[static_cast<std::size_t>(s.text)] : nullptr;
        if (box && box->damaged) return {};
        const char* preset = s.shape_type < presets.size() ? presets[s.shape_type] : nullptr;
        if (!preset) preset = kind == object_line ? "line" : kind == object_oval ? "ellipse" : kind == object_arc ? "arc" : "rect";
        const bool is_line = std::string_view(preset) == "line" || std::string_view(preset).ends_with("Connector1") ||
                             std::string_view(preset).starts_with("bentConnector") ||
                             std::string_view(preset).starts_with("curvedConnector");
        const bool text_box = s.shape_type == shape_type_text_box || kind == object_text;

        const std::size_t count = ++frames_.count;
        std::string out = "<xdr:sp macro=\"\" textlink=\"\"><xdr:nvSpPr><xdr:cNvPr id=\"" +
                          number(static_cast<std::int64_t>(count + 1)) + "\" name=\"";
        xlsx::append_escaped_attribute(out, !s.name.empty() ? s.name
                                            : text_box     ? "TextBox " + std::to_string(count)
                                                           : "Shape " + std::to_string(count));
        out += "\" descr=\"";
        xlsx::append_escaped_attribute(out, s.description);
        out += std::string(s.hidden ? "\" hidden=\"1" : "") + "\"/><xdr:cNvSpPr" + (text_box ? " txBox=\"1\"" : "") + "/></xdr:nvSpPr><xdr:spPr>" + frame +
               "<a:prstGeom prst=\"" + preset + "\"><a:avLst/></a:prstGeom>";
        // A shape is filled in white and outlined in black unless its properties say otherwise.
        if (is_line || !s.filled.value_or(true)) {
            out += "<a:noFill/>";
        } else {
            append_rgb(out, colour(s.fill_colour, 0xFFFFFF));
        }
        if (!s.lined.value_or(true)) {
            out += "<a:ln><a:noFill/></a:ln>";
        } else {
            out += "<a:ln w=\"" + number(s.line_width.value_or(9525)) + "\">";
            append_rgb(out, colour(s.line_colour, 0x000000));
            if (s.line_dashing > 0 && s.line_dashing < dashes.size())
                out += std::string("<a:prstDash val=\"") + dashes[s.line_dashing] + "\"/>";
            if (s.arrow_start > 0 && s.arrow_start < arrow_heads.size())
                out += std::string("<a:headEnd type=\"") + arrow_heads[s.arrow_start] + "\"/>";
            if (s.arrow_end > 0 && s.arrow_end < arrow_heads.size())
                out += std::string("<a:tailEnd type=\"") + arrow_heads[s.arrow_end] + "\"/>";
            out += "</a:ln>";
        }
        out += "</xdr:spPr>";
        if (box) out += text_body(*box, s.text_margins);
        out += "</xdr:sp>";
        return out;
    }

    std::uint32_t colour(const std::optional<std::uint32_t>& value, std::uint32_t fallback) const {
        if (!value) return fallback;
        return shape_colour(*value, context_.palette).value_or(fallback);
    }

    std::string text_body(const sheet_drawing::text_box& box, const std::optional<std::array<std::int32_t, 4>>& margins) const {
        static constexpr const char* vertical[] = {"t", "t", "ctr", "b", "just", "t", "t", "dist"};
        static constexpr const char* horizontal[] = {"l", "l", "ctr", "r", "just", "l", "l", "dist"};
        static constexpr const char* turned[] = {nullptr, "wordArtVert", "vert270", "vert"};
        std::string out = "<xdr:txBody><a:bodyPr vertOverflow=\"clip\" wrap=\"square\" rtlCol=\"0\" anchor=\"";
        out += vertical[box.vertical & 7];
        out += "\"";
        if (box.rotation < 4 && turned[box.rotation]) out += std::string(" vert=\"") + turned[box.rotation] + "\"";
        if (margins) {
            const char* sides[] = {" lIns=\"", " tIns=\"", " rIns=\"", " bIns=\""};
            for (std::size_t i = 0; i < 4; ++i) out += sides[i] + number(std::max((*margins)[i], 0)) + "\"";
        }
        out += "/><a:lstStyle/>";
        const std::string paragraph = std::string("<a:p><a:pPr algn=\"") + horizontal[box.horizontal & 7] + "\"/>";
        out += paragraph;
        const rich_string text = box_text(box, context_.fonts);
        std::vector<text_run> runs = text.runs;
        if (runs.empty()) runs.push_back({text.text, std::nullopt});
        for (const text_run& run : runs) {
            std::string_view rest = run.text;
            while (true) {
                const std::size_t cut = rest.find('\n');
                const std::string_view piece = rest.substr(0, cut);
                // Carriage returns go with the line break they stand before.
                const std::string_view bare = piece.ends_with('\r') ? piece.substr(0, piece.size() - 1) : piece;
                if (!bare.empty()) {
                    out += "<a:r>" + run_properties(run.props) + "<a:t>";
                    xlsx::append_escaped(out, bare);
                    out += "</a:t></a:r>";
                }
                if (cut == std::string_view::npos) break;
                out += "</a:p>" + paragraph;
                rest.remove_prefix(cut + 1);
            }
        }
        out += "</a:p></xdr:txBody>";
        return out;
    }

    static std::string run_properties(const std::optional<font>& f) {
        if (!f) return "<a:rPr lang=\"en-US\"/>";
        std::string out = "<a:rPr lang=\"en-US\" sz=\"" + number(std::clamp<std::int64_t>(std::llround(f->size * 100), 100, 400000)) + "\"";
        if (f->bold) out += " b=\"1\"";
        if (f->italic) out += " i=\"1\"";
        if (f->underline == underline_style::single || f->underline == underline_style::single_accounting) out += " u=\"sng\"";
        if (f->underline == underline_style::double_ || f->underline == underline_style::double_accounting) out += " u=\"dbl\"";
        if (f->strike) out += " strike=\"sngStrike\"";
        if (f->vertical == vertical_text_alignment::superscript) out += " baseline=\"30000\"";
        if (f->vertical == vertical_text_alignment::subscript) out += " baseline=\"-25000\"";
        out += ">";
        if (f->colour.type == color::kind::rgb) append_rgb(out, f->colour.argb & 0xFFFFFF);
        if (!f->name.empty()) {
            out += "<a:latin typeface=\"";
            xlsx::append_escaped_attribute(out, f->name);
            out += "\"/>";
        }
        out += "</a:rPr>";
        return out;
    }

    workbook& book_;
    const worksheet& ws_;
    const sheet_drawing& d_;
    const std::vector<drawing_shape>& shapes_;
    const shape_context& context_;
    drawing_frames& frames_;
    sheet_grid grid_;
    std::vector<std::vector<std::size_t>> children_;  // by group shape: its children in order
};

}  // namespace

const char* preset_geometry(std::uint16_t shape_type) { return shape_type < presets.size() ? presets[shape_type] : nullptr; }

std::optional<std::uint32_t> shape_colour(std::uint32_t value, const std::function<color(std::uint16_t)>& palette) {
    const std::uint32_t flags = value >> 24;
    auto from_palette = [&](std::uint16_t index) -> std::optional<std::uint32_t> {
        if (index == 64) return 0x000000;  // the system's text colour
        if (index == 65) return 0xFFFFFF;  // the system's window colour
        const color c = palette ? palette(index) : color{};
        if (c.type == color::kind::rgb) return c.argb & 0xFFFFFF;
        return std::nullopt;
    };
    if (flags & 0x10) {  // a system colour by index; from 0xF0 on, another property of the shape
        const std::uint32_t index = value & 0xFFFF;
        if (index < system_colours.size()) return system_colours[index];
        return std::nullopt;
    }
    if (flags & 0x08) return from_palette(static_cast<std::uint16_t>(value & 0xFF));  // the workbook's palette
    if (flags & 0x01) return from_palette(static_cast<std::uint16_t>(value & 0xFFFF));
    // Red in the low byte, then green and blue.
    return ((value & 0xFF) << 16) | (value & 0xFF00) | ((value >> 16) & 0xFF);
}

void add_shapes(workbook& book, const worksheet& ws, const sheet_drawing& d, const std::vector<drawing_shape>& shapes,
                const shape_context& context, drawing_frames& frames) {
    shape_writer(book, ws, d, shapes, context, frames).write();
}

}  // namespace sheet::xls
