// The drawing layer of .xls sheets: comments built record by record (authors, rich
// text, shown boxes), damaged drawings that leave the element out, and comments of
// an .xls template moving with their cells when rows are inserted.
#include "spreadsheet/xls/drawing.h"

#include <gtest/gtest.h>

#include "spreadsheet/engine.h"
#include "spreadsheet/xls/builders.h"
#include "spreadsheet/xls/test_support.h"
#include "spreadsheet/xls/xls_reader.h"

namespace sheet::xls {
namespace {

using namespace sheet::xls::testing;
using records = std::vector<std::pair<std::uint16_t, bytes>>;

// The fixed 16-bit type and the missing scope let these values go into a records pair as record
// types without a cast.
enum : std::uint16_t { msodrawing = 0x00EC, obj = 0x005D, txo = 0x01B6, cont = 0x003C, note = 0x001C };

// The OfficeArt records of one comment's shape: container, FSP, anchor, client data.
bytes note_shape(std::uint32_t shape_id, unsigned col, unsigned row) {
    bytes b;
    // The length counts what follows inside the container: the FSP's header and its 8 bytes, the
    // anchor's header and its 18, and the bare client data header, 50 bytes in all. A record added
    // here has to be added to the sum.
    art_header(b, 0x000F, 0xF004, 8 + 8 + 8 + 18 + 8);
    art_header(b, 0x0CA2, 0xF00A, 8), put32(b, shape_id), put32(b, 0x0A00);
    art_header(b, 0x0000, 0xF010, 18);
    // Nine 16-bit values fill the 18 bytes: a flag word, then column, offset, row, offset for one
    // corner and again for the opposite one. Column 1, row 1 gives 2, 0, 1, 0, 4, 0, 5, 0 after
    // the flags, which is the anchor the first test looks for in the VML.
    for (unsigned v : {3u, col + 1, 0u, row, 0u, col + 3, 0u, row + 4, 0u}) put16(b, v);
    art_header(b, 0x0000, 0xF011, 0);
    return b;
}

bytes note_object(unsigned id) {
    bytes b;
    // The second word is the size of the first block: three words and twelve zero bytes make 0x12,
    // or 18. The last four zero bytes form an empty closing block.
    put16(b, 0x15), put16(b, 0x12), put16(b, 0x19), put16(b, id), put16(b, 0x4011);
    for (int i = 0; i < 12; ++i) put8(b, 0);
    put16(b, 0), put16(b, 0);
    return b;
}

bytes text_box_anchor() {
    bytes b;
    art_header(b, 0x0000, 0xF00D, 0);
    return b;
}

bytes txo_fixed(unsigned characters, unsigned run_bytes) {
    bytes b;
    put16(b, 0x0212), put16(b, 0);
    for (int i = 0; i < 6; ++i) put8(b, 0);
    // The two counts sit at offsets 10 and 12, so a record cut to 6 bytes loses both.
    put16(b, characters), put16(b, run_bytes), put32(b, 0);
    return b;
}

bytes compressed_text(std::string_view s) {
    bytes b;
    put8(b, 0);
    put_ascii(b, s);
    return b;
}

bytes runs(const std::vector<std::pair<unsigned, unsigned>>& list) {
    bytes b;
    // Each run takes 8 bytes, which is why comment_records announces eight times the number of
    // runs.
    for (const auto& [ich, font] : list) put16(b, ich), put16(b, font), put32(b, 0);
    return b;
}

bytes note_record(unsigned row, unsigned col, bool shown, unsigned id, std::string_view author) {
    bytes b;
    // With the author Ann the record has 15 bytes: four words, the length word, a zero byte, three
    // letters and a closing zero byte. A cut to 9 bytes falls inside the length word.
    put16(b, row), put16(b, col), put16(b, shown ? 2 : 0), put16(b, id);
    put16(b, static_cast<unsigned>(author.size())), put8(b, 0), put_ascii(b, author), put8(b, 0);
    return b;
}

// One comment's records as a writer puts them in a sheet.
records comment_records(unsigned row, unsigned col, unsigned id, std::string_view text,
                        const std::vector<std::pair<unsigned, unsigned>>& text_runs) {
    // The damaged cases change these six records by position, from 0 for the shape to 5 for the
    // runs, so the order must stay. Without runs the last record is still written, but empty.
    return {{msodrawing, note_shape(1024 + id, col, row)},
            {obj, note_object(id)},
            {msodrawing, text_box_anchor()},
            {txo, txo_fixed(static_cast<unsigned>(text.size()), static_cast<unsigned>(text_runs.size() * 8))},
            {cont, compressed_text(text)},
            {cont, runs(text_runs)}};
}

workbook read_bytes(const bytes& stream) {
    const bytes file = build_compound_file({{"Workbook", stream}}).file;
    return read_workbook("built.xls", file);
}

const package_part* part_of(const workbook& book, const worksheet& ws, std::string_view kind) {
    for (const relationship& r : ws.relationships)
        if (r.type.ends_with(kind)) return book.find_part(r.target);
    // A null result also stands for a sheet without such a relationship, which is how the damaged
    // cases see that no comments part was made.
    return nullptr;
}

records globals_with_fonts() {
    records g;
    // Font numbering passes over 4, so the four fillers take 0 to 3 and the next record is 5. The
    // height of 180 is in twentieths of a point, hence the size 9 in the expected run.
    for (int i = 0; i < 4; ++i) g.push_back({0x0031, font_record("Arial", false, 180)});
    g.push_back({0x0031, font_record("Tahoma", true, 180)});  // index 5: the fifth record
    return g;
}

TEST(XlsComments, AuthorsRunsAndShownBoxesBecomeTheCommentsPart) {
    records sheet = {{0x0203, number_cell(1, 1, 0, 7)}};
    // The text has 17 characters: font 5 covers the four of "Ann:", font 0 starts at the line
    // break, and the run at 17 only marks the end.
    for (auto& r : comment_records(1, 1, 1, "Ann:\nmind the tax", {{0, 5}, {4, 0}, {17, 0}})) sheet.push_back(r);
    for (auto& r : comment_records(40, 3, 2, "second", {})) sheet.push_back(r);
    // The notes follow all the drawing records and are tied to their boxes by object id alone.
    sheet.push_back({note, note_record(1, 1, false, 1, "Ann")});
    sheet.push_back({note, note_record(40, 3, true, 2, "Bob Smith")});
    const workbook book = read_bytes(minimal_workbook(sheet, globals_with_fonts()));
    const worksheet& ws = book.sheets.at(0);
    const package_part* comments = part_of(book, ws, "/comments");
    const package_part* vml = part_of(book, ws, "/vmlDrawing");
    ASSERT_NE(comments, nullptr);
    ASSERT_NE(vml, nullptr);
    const std::string& c = comments->data;
    EXPECT_NE(c.find("<author>Ann</author><author>Bob Smith</author>"), std::string::npos) << c;
    EXPECT_NE(c.find("<comment ref=\"B2\" authorId=\"0\">"), std::string::npos) << c;
    EXPECT_NE(c.find("<comment ref=\"D41\" authorId=\"1\"><text><t>second</t></text>"), std::string::npos) << c;
    // The bold Tahoma run, then the rest in the first font.
    EXPECT_NE(c.find("<r><rPr><b/><sz val=\"9\"/><rFont val=\"Tahoma\"/><family val=\"2\"/><charset val=\"0\"/></rPr><t>Ann:</t></r>"),
              std::string::npos) << c;
    EXPECT_NE(c.find("mind the tax</t></r>"), std::string::npos) << c;
    const std::string& v = vml->data;
    EXPECT_NE(v.find("<x:Anchor>2, 0, 1, 0, 4, 0, 5, 0</x:Anchor>"), std::string::npos) << v;
    // Rows and columns count from zero here but from one in the comments part, so row 40, column 3
    // is D41 there.
    EXPECT_NE(v.find("<x:Row>40</x:Row><x:Column>3</x:Column><x:Visible/>"), std::string::npos) << v;
    EXPECT_EQ(v.find("<x:Row>1</x:Row><x:Column>1</x:Column><x:Visible/>"), std::string::npos) << v;
    // Both boxes share one VML part, so the sheet refers to it with a single element.
    ASSERT_EQ(ws.extra_elements.size(), 1u);
    EXPECT_EQ(ws.extra_elements[0].name, "legacyDrawing");
}

// Damaged drawings leave the comment (or its text) out and the sheet is still read.
TEST(XlsComments, DamagedDrawingsLeaveTheCommentOut) {
    struct damaged {
        const char* what;
        records sheet;
        const char* comments;  // what the comments part holds, nullptr for no part
    };
    // Builds an intact comment on A1 and hands its records to the change: 0 to 5 come from
    // comment_records and the last one is the note.
    const auto one = [](auto&& change) {
        records s = comment_records(0, 0, 1, "text", {});
        s.push_back({note, note_record(0, 0, false, 1, "Ann")});
        change(s);
        // The cell goes in front only after the change, since it would otherwise shift the
        // positions the changes use.
        s.insert(s.begin(), {0x0203, number_cell(0, 0, 0, 1)});
        return s;
    };
    // A broken link between note, object and shape costs the whole comment, while broken text
    // leaves a comment with empty text. In the shape case, offset 8 + 4 skips the container's
    // header and reaches the length field of the FSP. The cut text record also loses both
    // continuations, and the last case claims 400 characters where 4 are stored.
    const std::vector<damaged> cases = {
        {"nothing damaged", one([](records&) {}), "<text><t>text</t></text>"},
        {"a note naming an object that is not there", one([](records& s) { s.back().second = note_record(0, 0, false, 9, "Ann"); }), nullptr},
        {"a note record cut short", one([](records& s) { s.back().second.resize(9); }), nullptr},
        {"a shape record running past the drawing", one([](records& s) { set32(s[0].second, 8 + 4, 0x7FFFFFF0); }), nullptr},
        {"an object record cut short", one([](records& s) { s[1].second.resize(3); }), nullptr},
        {"a text record cut short", one([](records& s) { s[3].second.resize(6); s.erase(s.begin() + 4, s.begin() + 6); }), "<text><t></t></text>"},
        {"text shorter than its count", one([](records& s) { s[3].second = txo_fixed(400, 0); }), "<text><t></t></text>"},
    };
    for (const damaged& d : cases) {
        SCOPED_TRACE(d.what);
        workbook book;
        ASSERT_NO_THROW(book = read_bytes(minimal_workbook(d.sheet)));
        // find_cell counts from one, so this is the cell written at row 0, column 0. Finding it
        // shows that the damage stayed within the drawing.
        ASSERT_NE(book.sheets.at(0).find_cell(1, 1), nullptr);
        const package_part* comments = part_of(book, book.sheets[0], "/comments");
        if (!d.comments) {
            EXPECT_EQ(comments, nullptr);
        } else {
            ASSERT_NE(comments, nullptr);
            EXPECT_NE(comments->data.find(d.comments), std::string::npos) << comments->data;
        }
    }
}

// A comment's text box found under the next object's record would be the wrong one:
// objects and text boxes are paired in the order the drawing gives them.
TEST(XlsComments, EachNoteFindsItsOwnTextBox) {
    records sheet = {{0x0203, number_cell(0, 0, 0, 1)}};
    for (auto& r : comment_records(0, 0, 7, "first", {})) sheet.push_back(r);
    for (auto& r : comment_records(2, 0, 3, "third row", {})) sheet.push_back(r);
    // The notes come in the reverse order of the boxes, and the ids 7 and 3 do not ascend, so
    // pairing by position or by sorted id would swap the texts. The shared author x is listed
    // once, hence authorId 0 for both.
    sheet.push_back({note, note_record(2, 0, false, 3, "x")});
    sheet.push_back({note, note_record(0, 0, false, 7, "x")});
    const workbook book = read_bytes(minimal_workbook(sheet));
    const std::string& c = part_of(book, book.sheets[0], "/comments")->data;
    EXPECT_NE(c.find("<comment ref=\"A1\" authorId=\"0\"><text><t>first</t>"), std::string::npos) << c;
    EXPECT_NE(c.find("<comment ref=\"A3\" authorId=\"0\"><text><t>third row</t>"), std::string::npos) << c;
}

// Rows inserted into a workbook made from an .xls move the comments below them.
TEST(XlsComments, CommentsBelowInsertedRowsMoveWithTheirCells) {
    const auto path = fixtures() / "comments.xls";
    workbook book = read_workbook(path.string(), read_file(path));
    // Row 4 lies above the insertion and row 12 below it, so C4 has to stay while B12 becomes B15.
    insert_rows(book, 0, 5, 3);
    apply_pending_inserts(book);
    const worksheet& ws = book.sheets[0];
    const std::string& c = part_of(book, ws, "/comments")->data;
    EXPECT_NE(c.find("ref=\"A1\""), std::string::npos);
    EXPECT_NE(c.find("ref=\"C4\""), std::string::npos) << "above the insertion";
    EXPECT_NE(c.find("ref=\"B15\""), std::string::npos) << "B12 moved down by three rows";
    const std::string& v = part_of(book, ws, "/vmlDrawing")->data;
    // The VML must move along with the comments part: its zero-based row 14 is B15 and row 3 is
    // C4.
    EXPECT_NE(v.find("<x:Row>14</x:Row>"), std::string::npos) << v;
    EXPECT_NE(v.find("<x:Row>3</x:Row>"), std::string::npos) << v;
}

}  // namespace
}  // namespace sheet::xls
