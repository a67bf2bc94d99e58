// Drawing objects of .xls sheets: shapes built record by record become DrawingML
// shapes of the right preset, fill, line and text; groups keep their children in
// their own space; damaged or runaway drawings leave the element out; and the shapes
// of a LibreOffice-made template move with their cells when rows are inserted.
#include "spreadsheet/xls/shapes.h"

#include <gtest/gtest.h>

#include "spreadsheet/engine.h"
#include "spreadsheet/xls/builders.h"
#include "spreadsheet/xls/test_support.h"
#include "spreadsheet/xls/xls_reader.h"

namespace sheet::xls {
namespace {

using namespace sheet::xls::testing;
using records = std::vector<std::pair<std::uint16_t, bytes>>;

enum : std::uint16_t { msodrawing = 0x00EC, obj = 0x005D, txo = 0x01B6, cont = 0x003C };

void append(bytes& to, const bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

struct property {
    unsigned id;
    std::uint32_t value;
};

// A shape's property table, with its name as the one complex property.
bytes properties(const std::vector<property>& list, std::string_view name) {
    bytes table, extra;
    for (const property& p : list) put16(table, p.id), put32(table, p.value);
    if (!name.empty()) {
        for (char c : name) put16(extra, static_cast<unsigned char>(c));
        put16(extra, 0);
        put16(table, 0x8380), put32(table, static_cast<std::uint32_t>(extra.size()));
    }
    bytes b;
    const unsigned count = static_cast<unsigned>(list.size() + (name.empty() ? 0 : 1));
    art_header(b, 0x0003 | (count << 4), 0xF00B, static_cast<std::uint32_t>(table.size() + extra.size()));
    append(b, table), append(b, extra);
    return b;
}

struct shape_desc {
    unsigned type = 1;           // OfficeArt shape type
    std::uint32_t flags = 0x0A00;
    std::vector<property> props;
    std::string name = {};
    bool child = false;          // placed by a child anchor in its group
    bool text = false;           // a client text box follows
};

// The records inside one shape's container, without the container's header.
bytes shape_body(const shape_desc& s) {
    bytes b;
    art_header(b, 0x0002 | (s.type << 4), 0xF00A, 8), put32(b, 1025), put32(b, s.flags);
    append(b, properties(s.props, s.name));
    if (s.child) {
        art_header(b, 0, 0xF00F, 16);
        for (std::uint32_t v : {100u, 200u, 300u, 500u}) put32(b, v);
    } else {
        art_header(b, 0, 0xF010, 18);
        for (unsigned v : {0u, 1u, 0u, 2u, 0u, 3u, 512u, 6u, 128u}) put16(b, v);
    }
    art_header(b, 0, 0xF011, 0);
    return b;
}

bytes container(unsigned type, const bytes& body) {
    bytes b;
    art_header(b, 0x000F, type, static_cast<std::uint32_t>(body.size()));
    append(b, body);
    return b;
}

bytes object(unsigned type, unsigned id) {
    bytes b;
    put16(b, 0x15), put16(b, 0x12), put16(b, type), put16(b, id), put16(b, 0x6011);
    for (int i = 0; i < 12; ++i) put8(b, 0);
    put16(b, 0), put16(b, 0);
    return b;
}

// A TXO record with its text and runs: alignment bits, rotation.
records text_records(unsigned horizontal, unsigned vertical, unsigned rotation, std::string_view text,
                     const std::vector<std::pair<unsigned, unsigned>>& runs) {
    bytes t;
    put16(t, (horizontal << 1) | (vertical << 4)), put16(t, rotation);
    for (int i = 0; i < 6; ++i) put8(t, 0);
    put16(t, static_cast<unsigned>(text.size())), put16(t, static_cast<unsigned>(runs.size() * 8 + 8)), put32(t, 0);
    bytes chars;
    put8(chars, 0), put_ascii(chars, text);
    bytes r;
    for (const auto& [ich, font] : runs) put16(r, ich), put16(r, font), put32(r, 0);
    put16(r, static_cast<unsigned>(text.size())), put16(r, 0), put32(r, 0);
    return {{txo, t}, {cont, chars}, {cont, r}};
}

bytes text_box_anchor() {
    bytes b;
    art_header(b, 0, 0xF00D, 0);
    return b;
}

// The drawing container's opening: the group of the sheet with its own shape.
bytes patriarch() {
    bytes own;
    art_header(own, 0x0001, 0xF009, 16);
    for (int i = 0; i < 4; ++i) put32(own, 0);
    art_header(own, 0x0002, 0xF00A, 8), put32(own, 1024), put32(own, 0x0005);
    return container(0xF004, own);
}

// A sheet whose drawing is `shapes` (each container with the records after it): the
// lengths of the drawing and sheet group containers cover them all.
records sheet_with(const std::vector<records>& shapes) {
    std::size_t art = patriarch().size();
    for (const records& r : shapes)
        for (const auto& [id, data] : r)
            if (id == msodrawing) art += data.size();
    bytes head;
    art_header(head, 0x000F, 0xF002, static_cast<std::uint32_t>(art + 16 + 8));
    art_header(head, 0x0010, 0xF008, 8), put32(head, 2), put32(head, 1025);
    art_header(head, 0x000F, 0xF003, static_cast<std::uint32_t>(art));
    append(head, patriarch());
    records sheet = {{0x0203, number_cell(0, 0, 0, 1)}};
    bool first = true;
    for (const records& r : shapes)
        for (auto [id, data] : r) {
            if (first && id == msodrawing) {
                data.insert(data.begin(), head.begin(), head.end());
                first = false;
            }
            sheet.push_back({id, std::move(data)});
        }
    return sheet;
}

// One shape on the sheet with its OBJ record (and its text records when given: the
// client text box that closes the shape's container stands in a record of its own).
records placed(const shape_desc& s, unsigned object_type, const records& text = {}) {
    bytes body = shape_body(s);
    if (text.empty()) return {{msodrawing, container(0xF004, body)}, {obj, object(object_type, 1)}};
    append(body, text_box_anchor());
    bytes shape = container(0xF004, body);
    shape.resize(shape.size() - 8);
    records r = {{msodrawing, shape}, {obj, object(object_type, 1)}, {msodrawing, text_box_anchor()}};
    r.insert(r.end(), text.begin(), text.end());
    return r;
}

// A drawing cut into records after each client data record, with an OBJ record of
// the next type of `types` after each piece.
records split_after_client_data(const bytes& art, const std::vector<unsigned>& types) {
    records r;
    std::size_t from = 0, n = 0;
    for (std::size_t i = 0; i + 8 <= art.size(); ++i) {
        const bool client_data = std::to_integer<unsigned>(art[i]) == 0 && std::to_integer<unsigned>(art[i + 1]) == 0 &&
                                 std::to_integer<unsigned>(art[i + 2]) == 0x11 && std::to_integer<unsigned>(art[i + 3]) == 0xF0 &&
                                 std::to_integer<unsigned>(art[i + 4]) == 0 && std::to_integer<unsigned>(art[i + 5]) == 0;
        if (!client_data) continue;
        r.push_back({msodrawing, bytes(art.begin() + static_cast<std::ptrdiff_t>(from), art.begin() + static_cast<std::ptrdiff_t>(i + 8))});
        r.push_back({obj, object(types.at(std::min(n, types.size() - 1)), static_cast<unsigned>(n + 1))});
        ++n;
        from = i + 8;
    }
    return r;
}

// A group shape's own container: its coordinate space and its FSP, anchored on the
// sheet or, in a group, by a child anchor.
bytes group_shape(const std::string& name, bool child) {
    bytes own;
    art_header(own, 0x0001, 0xF009, 16);
    for (std::uint32_t v : {0u, 0u, 1000u, 800u}) put32(own, v);
    append(own, shape_body({0, 0x0201u | (child ? 0x0002u : 0u), {}, name, child}));
    return container(0xF004, own);
}

records globals_with_fonts() {
    records g;
    for (int i = 0; i < 4; ++i) g.push_back({0x0031, font_record("Arial", false, 240)});
    g.push_back({0x0031, font_record("Tahoma", true, 240)});  // index 5: the fifth record
    return g;
}

workbook read_bytes(const bytes& stream) {
    const bytes file = build_compound_file({{"Workbook", stream}}).file;
    return read_workbook("built.xls", file);
}

std::string drawing_of(const workbook& book, std::size_t sheet = 0) {
    for (const relationship& r : book.sheets.at(sheet).relationships)
        if (r.type.ends_with("/drawing"))
            if (const package_part* p = book.find_part(r.target)) return p->data;
    return {};
}

std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(XlsShapes, EachKindBecomesAShapeWithItsLook) {
    struct case_ {
        const char* what;
        shape_desc shape;
        unsigned object_type;
        std::vector<std::string> expected;  // in the drawing part; empty: no drawing part
    };
    const std::vector<case_> cases = {
        {"a rectangle filled in RGB, outlined 2 pt",
         {1, 0x0A00, {{0x0181, 0x000000FF}, {0x01C0, 0x00FF0000}, {0x01CB, 25400}}, "Box"}, 2,
         {"name=\"Box\"", "prst=\"rect\"", "<a:solidFill><a:srgbClr val=\"FF0000\"/>",
          "<a:ln w=\"25400\"><a:solidFill><a:srgbClr val=\"0000FF\"/>", "<xdr:row>2</xdr:row>",
          "<xdr:row>6</xdr:row>", "editAs=\"twoCell\""}},
        {"an oval in a palette colour", {3, 0x0A00, {{0x0181, 0x0800000C}}}, 3,
         {"prst=\"ellipse\"", "<a:srgbClr val=\"0000FF\"/>"}},
        {"a line flipped upwards with an arrow head and dashes",
         {20, 0x0A80, {{0x01D1, 1}, {0x01CE, 6}}}, 1,
         {"prst=\"line\"", "flipV=\"1\"", "<a:noFill/>", "<a:prstDash val=\"dash\"/>", "<a:tailEnd type=\"triangle\"/>"}},
        {"a callout neither filled nor outlined",
         {61, 0x0A00, {{0x01BF, 0x00100000}, {0x01FF, 0x00080000}}}, 0x1E,
         {"prst=\"wedgeRectCallout\"", "<a:noFill/><a:ln><a:noFill/></a:ln>"}},
        {"an arc of no shape type, in a system colour, turned", {0, 0x0A40, {{0x0181, 0x1000000D}, {0x0004, 90u << 16}}}, 4,
         {"prst=\"arc\"", "<a:srgbClr val=\"3399FF\"/>", "rot=\"5400000\" flipH=\"1\""}},
        {"a shape type without a preset", {150, 0x0A00, {}}, 0x1E, {"prst=\"rect\"", "<a:srgbClr val=\"FFFFFF\"/>"}},
        {"a star", {12, 0x0A00, {}}, 0x1E, {"prst=\"star5\""}},
        {"a hidden rectangle", {1, 0x0A00, {{0x03BF, 0x00020002}}}, 2, {"hidden=\"1\""}},
        {"a check box", {201, 0x0A00, {}}, 0x0B, {}},
        {"a deleted shape", {1, 0x0A08, {}}, 2, {}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const workbook book = read_bytes(minimal_workbook(sheet_with({placed(c.shape, c.object_type)})));
        const std::string x = drawing_of(book);
        if (c.expected.empty()) {
            EXPECT_EQ(x, "");
            continue;
        }
        EXPECT_EQ(occurrences(x, "<xdr:sp "), 1u) << x;
        for (const std::string& e : c.expected) EXPECT_NE(x.find(e), std::string::npos) << e << "\n" << x;
    }
    EXPECT_STREQ(preset_geometry(109), "flowChartProcess");
    EXPECT_STREQ(preset_geometry(202), "rect");
    EXPECT_EQ(preset_geometry(1000), nullptr);
}

// A shape turned by a quarter is anchored by its turned outline in the file; it is
// placed by its own box, about the same centre, and turned.
TEST(XlsShapes, QuarterTurnedShapesArePlacedByTheirOwnBox) {
    struct placed_box {
        std::string cx, cy, anchor;
    };
    auto place = [](std::int32_t degrees) {
        const shape_desc s{1, 0x0A00, {{0x0004, static_cast<std::uint32_t>(degrees) << 16}}};
        const std::string x = drawing_of(read_bytes(minimal_workbook(sheet_with({placed(s, 2)}))));
        auto value = [&](const std::string& name) {
            const auto at = x.find(name + "=\"", x.find("<a:ext ")) + name.size() + 2;
            return x.substr(at, x.find('"', at) - at);
        };
        return placed_box{value("cx"), value("cy"), x.substr(0, x.find("<xdr:sp "))};
    };
    const placed_box flat = place(0), turned = place(90), half = place(180);
    EXPECT_EQ(turned.cx, flat.cy);
    EXPECT_EQ(turned.cy, flat.cx);
    EXPECT_NE(turned.anchor, flat.anchor);
    EXPECT_EQ(half.cx, flat.cx);
    EXPECT_EQ(half.anchor, flat.anchor);
}

TEST(XlsShapes, TextBoxesKeepTheirTextRunsAlignmentTurnAndMargins) {
    const auto text = text_records(2, 2, 3, "Hello\nbold world", {{0, 0}, {6, 5}});
    const workbook book =
        read_bytes(minimal_workbook(sheet_with({placed({202, 0x0A00, {{0x0081, 0}, {0x0084, 12700}}, "Note"}, 6, text)}),
                                    globals_with_fonts()));
    const std::string x = drawing_of(book);
    for (const char* e : {"txBox=\"1\"", "name=\"Note\"", "anchor=\"ctr\" vert=\"vert\"",
                          "lIns=\"0\" tIns=\"45720\" rIns=\"91440\" bIns=\"12700\"", "<a:pPr algn=\"ctr\"/>",
                          "<a:t>Hello</a:t></a:r></a:p><a:p>",
                          "<a:rPr lang=\"en-US\" sz=\"1200\" b=\"1\"><a:latin typeface=\"Tahoma\"/></a:rPr><a:t>bold world</a:t>"})
        EXPECT_NE(x.find(e), std::string::npos) << e << "\n" << x;
}

// A group and the group inside it: each child placed in its group's space.
TEST(XlsShapes, GroupsHoldTheirChildrenInTheirOwnSpace) {
    const bytes box = container(0xF004, shape_body({1, 0x0A02, {{0x0181, 0x0000FF00}}, "Child box", true}));
    bytes inner = group_shape("Inner", true);
    append(inner, box);
    bytes outer = group_shape("Outer", false);
    append(outer, container(0xF003, inner));
    append(outer, box);
    // The outer group, the inner group, its box, the outer group's box.
    const records r = split_after_client_data(container(0xF003, outer), {0, 0, 2, 2});
    ASSERT_EQ(r.size(), 8u);
    const workbook book = read_bytes(minimal_workbook(sheet_with({r})));
    const std::string x = drawing_of(book);
    EXPECT_EQ(occurrences(x, "<xdr:twoCellAnchor"), 1u) << x;
    EXPECT_EQ(occurrences(x, "<xdr:grpSp>"), 2u) << x;
    EXPECT_EQ(occurrences(x, "name=\"Child box\""), 2u) << x;
    EXPECT_NE(x.find("<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"1000\" cy=\"800\"/>"), std::string::npos) << x;
    // The inner group sits in the outer group's space by its child anchor, its box
    // inside it, and the outer group's own box after it.
    EXPECT_NE(x.find("name=\"Inner\""), std::string::npos) << x;
    EXPECT_LT(x.find("name=\"Inner\""), x.find("name=\"Child box\""));
    EXPECT_NE(x.find("<a:off x=\"100\" y=\"200\"/><a:ext cx=\"200\" cy=\"300\"/><a:chOff"), std::string::npos) << x;
    EXPECT_LT(x.find("</xdr:grpSp>"), x.rfind("name=\"Child box\"")) << "the outer box is outside the inner group";
    EXPECT_NE(x.find("<a:srgbClr val=\"00FF00\"/>"), std::string::npos) << x;
}

// Groups nested without end, containers that claim more than they hold, property
// tables and text records shorter than they say: the element is left out and the
// sheet is still read.
TEST(XlsShapes, DamagedAndRunawayDrawingsLeaveTheElementOut) {
    // Groups nested 40 deep, each holding the next and a box: the groups and boxes
    // beyond the depth limit go, those above stay.
    bytes nested;
    for (int level = 39; level >= 0; --level) {
        bytes body = group_shape("Level " + std::to_string(level), level > 0);
        append(body, nested);
        append(body, container(0xF004, shape_body({1, 0x0A02, {}, "Box " + std::to_string(level), true})));
        nested = container(0xF003, body);
    }
    std::vector<unsigned> types(40, 0);
    types.push_back(2);  // the boxes
    {
        const workbook book = read_bytes(minimal_workbook(sheet_with({split_after_client_data(nested, types)})));
        const std::string x = drawing_of(book);
        EXPECT_EQ(occurrences(x, "<xdr:grpSp>"), 32u);
        EXPECT_NE(x.find("name=\"Box 31\""), std::string::npos);
        EXPECT_EQ(x.find("name=\"Level 32\""), std::string::npos);
        EXPECT_EQ(x.find("name=\"Box 32\""), std::string::npos);
    }

    struct case_ {
        const char* what;
        records drawing;
    };
    const shape_desc good{1, 0x0A00, {{0x0181, 0xFF}}, "Kept"};
    records claims = placed(good, 2);
    // The name's data claims more bytes than the table holds.
    set32(claims[0].second, 8 + 16 + 8 + 6 + 2, 5000);
    records short_text = placed({202, 0x0A00, {}, "Boxed"}, 6, text_records(1, 1, 0, "long text", {}));
    short_text[3].second = bytes(short_text[3].second.begin(), short_text[3].second.begin() + 6);
    short_text.erase(short_text.begin() + 4, short_text.end());
    // A group that claims far more bytes than the drawing holds ends with it.
    bytes runaway_group = group_shape("Runaway", false);
    append(runaway_group, container(0xF004, shape_body(good)));
    bytes runaway = container(0xF003, runaway_group);
    set32(runaway, 4, 0xFFFFFFF0);
    const std::vector<case_> cases = {
        {"a property table claiming more than it holds", claims},
        {"a text record shorter than it says", short_text},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        workbook book;
        ASSERT_NO_THROW(book = read_bytes(minimal_workbook(sheet_with({c.drawing, placed(good, 2)}))));
        const std::string x = drawing_of(book);
        EXPECT_EQ(occurrences(x, "<xdr:sp "), 1u) << x;
        EXPECT_NE(x.find("name=\"Kept\""), std::string::npos) << x;
    }
    workbook book;
    ASSERT_NO_THROW(book = read_bytes(minimal_workbook(sheet_with({split_after_client_data(runaway, {0, 2})}))));
    EXPECT_NE(book.sheets.at(0).find_cell(1, 1), nullptr);

    // A picture needs no more than its store entry: with the name's data claiming more
    // than its table holds, it is still shown, without the name.
    records picture = placed({75, 0x0A00, {{0x4104, 1}}, "Logo"}, 8);
    set32(picture[0].second, 8 + 16 + 8 + 6 + 2, 5000);
    ASSERT_NO_THROW(book = read_bytes(minimal_workbook(sheet_with({picture}),
                                                       {{0x00EB, picture_store({png_store_entry("logo")})}})));
    const std::string x = drawing_of(book);
    EXPECT_EQ(occurrences(x, "<xdr:pic>"), 1u) << x;
    EXPECT_EQ(x.find("Logo"), std::string::npos) << x;
}

// Rows inserted into a workbook made from an .xls move the shapes and groups below
// them that move with their cells, with their text.
TEST(XlsShapes, ShapesAndGroupsBelowInsertedRowsMove) {
    const auto path = fixtures() / "shapes.xls";
    workbook book = read_workbook(path.string(), read_file(path));
    insert_rows(book, 0, 11, 5);
    insert_rows(book, 1, 3, 2);
    apply_pending_inserts(book);
    const std::string x = drawing_of(book, 0);
    // The text box at row 12 (index 11) and the groups at row 18 moved by five rows.
    const auto box = x.find("name=\"Text box\"");
    ASSERT_NE(box, std::string::npos) << x;
    const auto anchor = x.rfind("<xdr:twoCellAnchor", box);
    EXPECT_EQ(x.substr(anchor, box - anchor).find("<xdr:row>11</xdr:row>"), std::string::npos) << "moved";
    EXPECT_NE(x.substr(anchor, box - anchor).find("<xdr:row>16</xdr:row>"), std::string::npos) << x.substr(anchor, box - anchor);
    EXPECT_NE(x.find("<a:t>Hello </a:t>", box), std::string::npos) << "its text stays";
    const auto group = x.find("name=\"Group\"");
    const auto group_anchor = x.rfind("<xdr:twoCellAnchor", group);
    EXPECT_NE(x.substr(group_anchor, group - group_anchor).find("<xdr:row>22</xdr:row>"), std::string::npos);
    EXPECT_NE(x.find("<xdr:row>1</xdr:row>"), std::string::npos) << "the shapes above stay";
    // The callout at the same row neither moves nor sizes with its cells.
    const auto callout = x.find("name=\"Callout\"");
    const auto callout_anchor = x.rfind("<xdr:twoCellAnchor", callout);
    EXPECT_NE(x.substr(callout_anchor, callout - callout_anchor).find("<xdr:row>11</xdr:row>"), std::string::npos);
    const std::string below = drawing_of(book, 1);
    EXPECT_NE(below.find("<xdr:row>16</xdr:row>"), std::string::npos) << below;
    EXPECT_NE(below.find("<a:t>moves</a:t>"), std::string::npos) << below;
}

}  // namespace
}  // namespace sheet::xls
