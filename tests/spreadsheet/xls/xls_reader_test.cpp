// The .xls reader end to end: fixtures made by other programs read the same as
// an independent reader reads them, and damaged or unsupported files give a clear
// error that names the file.
#include "spreadsheet/xls/xls_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "spreadsheet/engine.h"
#include "spreadsheet/xls/builders.h"
#include "spreadsheet/xls/compound_file.h"
#include "spreadsheet/xls/model_json.h"
#include "spreadsheet/xls/test_support.h"

namespace sheet::xls {
namespace {

namespace fs = std::filesystem;
using namespace sheet::xls::testing;

// A fixture's path: a name in the fixtures folder, or a path from the source root.
fs::path fixture_path(const std::string& name) {
    return name.find('/') == std::string::npos ? fixtures() / name : fs::path(SHEETCAST_SOURCE_DIR) / name;
}

// The path goes in beside the bytes because the reader puts it at the front of its error messages;
// a fixture that fails to read is then named in the test log.
workbook read_fixture(const std::string& name) {
    const fs::path path = fixture_path(name);
    return read_workbook(path.string(), read_file(path));
}

// Wraps a bare record stream in a compound file with that one stream. The name is a parameter
// because it matters to the reader: the failure cases below pass Book and WordDocument to get two
// different refusals.
bytes in_container(const bytes& stream, const char* name = "Workbook") {
    return build_compound_file({{name, stream}}).file;
}

// Follows a reference such as D3 to its cell and from there, by the index the cell stores, to the
// sheet's formula table. The result is null for a malformed reference, a missing cell and a cell
// with a plain value alike, so a test that expects null has to look at the cell separately to tell
// these apart. The pointer is good for as long as the worksheet is.
const cell_formula* formula_at(const worksheet& ws, const char* ref) {
    const auto at = parse_cell_ref(ref);
    const cell* c = at ? ws.find_cell(at->row, at->column) : nullptr;
    return c && c->has_formula() ? &ws.formulas.at(c->formula) : nullptr;
}

bool have_python() { return fs::exists(SHEETCAST_PYTHON); }

// Both tests of this suite run for each file in the list below, so a fixture added there is
// checked once as a model and once as a written .xlsx.
class FixtureAgreement : public ::testing::TestWithParam<const char*> {};

// The model holds what python3-xlrd finds in the file: every cell's value, type and
// format, merges, column widths, hidden rows and columns, frozen panes; and the
// formula texts that the fixture's writer was given.
TEST_P(FixtureAgreement, ModelMatchesXlrd) {
    if (!have_python()) GTEST_SKIP() << "Debian's python3 is not installed";
    const workbook book = read_fixture(GetParam());
    temp_dir tmp;
    const fs::path dump = tmp.path() / "model.json";
    write_file(dump, model_json(book));
    // The checker opens the original file itself and compares it with the dump. The temporary
    // folder must outlive this call, since its destructor deletes the dump. The checker's report
    // comes back in result.output and is shown when the exit code is not 0.
    const auto result = run({SHEETCAST_PYTHON, SHEETCAST_XLS_CHECK, "model", fixture_path(GetParam()).string(),
                             dump.string(), (fixtures() / "formulas.json").string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// Each fixture written by our .xlsx writer reads, through python3-openpyxl, as
// python3-xlrd reads the original: the same values, formats and layout.
TEST_P(FixtureAgreement, WrittenXlsxMatchesXlrd) {
    if (!have_python()) GTEST_SKIP() << "Debian's python3 is not installed";
    workbook book = read_fixture(GetParam());
    temp_dir tmp;
    const fs::path out = tmp.path() / "written.xlsx";
    // The workbook goes through the writer here, so a difference that shows up in this test but
    // not in ModelMatchesXlrd points at the writer or at what it was given beyond the compared
    // model.
    save_workbook(book, out.string());
    const auto result = run({SHEETCAST_PYTHON, SHEETCAST_XLS_CHECK, "xlsx", fixture_path(GetParam()).string(),
                             out.string(), (fixtures() / "formulas.json").string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureAgreement,
                         ::testing::Values("styles.xls", "values.xls", "dates1904.xls", "formulas.xls", "layout.xls",
                                           "lo_converted.xls", "faults.xls", "fonts.xls", "comments.xls",
                                           "conditional.xls", "validation.xls", "page_setup.xls", "pictures.xls", "charts.xls",
                                           "apps/SheetcastDemo/templates/PropertiesDemo.xls",
                                           "apps/SheetcastDemo/templates/DatasetDemo.xls"),
                         [](const auto& info) {
                             // GoogleTest accepts letters, digits and underscores in these names
                             // and needs them to be unique. The folders and everything from the
                             // first dot on are dropped, so
                             // apps/SheetcastDemo/templates/DatasetDemo.xls becomes DatasetDemo.
                             // Two fixtures with the same base name in different folders would
                             // clash.
                             std::string n = fs::path(info.param).filename().string();
                             return n.substr(0, n.find('.'));
                         });

// Gives an empty string for a bad reference, a missing cell and a cell that holds something other
// than text. Comparing with a non-empty text therefore checks the cell's presence, type and
// contents at once. Cells store an index, and the characters live in the workbook's shared string
// table.
std::string text_at(const workbook& book, const worksheet& ws, const char* ref) {
    const auto at = parse_cell_ref(ref);
    const cell* c = at ? ws.find_cell(at->row, at->column) : nullptr;
    return c && c->type == value_type::text ? std::string(book.strings.text(c->text)) : std::string{};
}

// The demo's templates carry their markup where the run looks for it: the used
// range starts at A1, markers stand in column A, and the total under the table
// sums from the starred row to the row below it, where the table's rows go.
TEST(XlsReader, DemoTemplatesCarryTheirMarkup) {
    const workbook props = read_fixture("apps/SheetcastDemo/templates/PropertiesDemo.xls");
    ASSERT_EQ(props.sheets.size(), 1u);
    const worksheet& p = props.sheets[0];
    ASSERT_NE(p.find_cell(1, 1), nullptr) << "A1 holds a formatted blank";
    EXPECT_NE(p.find_cell(1, 1)->style, 0u);
    // Each marker may stand anywhere on the sheet, so all rows are searched; the one whose
    // position matters is looked up by address afterwards.
    for (const char* markup : {"[Caption]", "[Amount]", "Total: [Amount]", "[Memo1.Lines]", "[Panel1.Caption]",
                               "[Panel1.Color]", "[Width]"}) {
        bool found = false;
        for (const auto& [r, rw] : p.rows)
            for (const cell& c : rw.cells)
                if (c.type == value_type::text && props.strings.text(c.text) == markup) found = true;
        EXPECT_TRUE(found) << markup;
    }
    // find_cell counts rows and columns from 1, so this is C11. The memo's cell must keep its
    // wrapping, or text of several lines put there would show as one.
    const cell* memo = p.find_cell(11, 3);
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(props.strings.text(memo->text), "[Memo1.Lines]");
    EXPECT_TRUE(props.style_table.cell_formats.at(memo->style).align.wrap_text);

    const workbook data = read_fixture("apps/SheetcastDemo/templates/DatasetDemo.xls");
    ASSERT_EQ(data.sheets.size(), 1u);
    const worksheet& d = data.sheets[0];
    EXPECT_EQ(text_at(data, d, "A6"), "tblOrders");
    EXPECT_EQ(text_at(data, d, "A10"), "*tblOrders");
    // Row 6 and the starred row 10 carry the same four field names in columns B to E; the loop
    // builds references such as B6 and B10.
    for (const char* row : {"6", "10"}) {
        EXPECT_EQ(text_at(data, d, (std::string("B") + row).c_str()), "id");
        EXPECT_EQ(text_at(data, d, (std::string("C") + row).c_str()), "product_name");
        EXPECT_EQ(text_at(data, d, (std::string("D") + row).c_str()), "order_date");
        EXPECT_EQ(text_at(data, d, (std::string("E") + row).c_str()), "amount");
    }
    const cell_formula* total = formula_at(d, "E12");
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->text, "SUM(E10:E11)");
    // D10 is the order_date cell of the starred row. Its text is a marker, so the date format is
    // all that says how the value put there is to be shown.
    const cell* date = d.find_cell(10, 4);
    ASSERT_NE(date, nullptr);
    EXPECT_TRUE(data.style_table.is_date_format(data.style_table.cell_formats.at(date->style).number_format_id));
}

// What xlrd does not report: the active sheet, selections, defined names and print
// areas, hyperlinks, shared and array formulas.
TEST(XlsReader, SheetsNamesLinksAndFormulaKindsFromLibreOffice) {
    const workbook book = read_fixture("lo_converted.xls");
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.active_sheet, 1);
    const worksheet& orders = book.sheets[0];

    // Returns the first name that matches, so a duplicate would go unnoticed here; the count of
    // print areas below covers that.
    auto name = [&](std::string_view n) -> const defined_name* {
        for (const defined_name& d : book.names)
            if (d.name == n) return &d;
        return nullptr;
    };
    ASSERT_NE(name(print_area_name), nullptr);
    EXPECT_EQ(name(print_area_name)->formula, "Orders!$A$1:$D$7");
    // local_sheet is the index of the sheet that owns the name, counted from 0. A print area
    // belongs to one sheet, while Total is known in the whole workbook and has -1.
    EXPECT_EQ(name(print_area_name)->local_sheet, 0);
    ASSERT_NE(name("Total"), nullptr);
    EXPECT_EQ(name("Total")->formula, "Orders!$D$7");
    EXPECT_EQ(name("Total")->local_sheet, -1);
    EXPECT_EQ(std::count_if(book.names.begin(), book.names.end(),
                            [](const defined_name& d) { return d.name == print_area_name; }),
              1)
        << "one print area per sheet";

    ASSERT_EQ(orders.hyperlinks.size(), 2u);
    // A range is two corners of row and column counted from 1, so {9, 1} twice is the single cell
    // A9.
    EXPECT_EQ(orders.hyperlinks[0].ref, (range_ref{{9, 1}, {9, 1}}));
    EXPECT_EQ(orders.hyperlinks[0].target, "https://example.com/report?id=7");
    EXPECT_EQ(orders.hyperlinks[1].ref, (range_ref{{9, 2}, {9, 2}}));
    // A link inside the workbook has no outside target. Its place goes into location, which keeps
    // it from being taken for a file name.
    EXPECT_EQ(orders.hyperlinks[1].target, "");
    EXPECT_EQ(orders.hyperlinks[1].location, "Notes!A1");

    // D3:D6 is one shared formula in the file; each cell gets its own text.
    for (int r = 3; r <= 6; ++r) {
        // For r = 3 the expected text is B3*C3 and for r = 6 it is B6*C6. A reader that repeated
        // the shared text without moving its relative references would pass on one row and fail on
        // the others.
        const std::string ref = "D" + std::to_string(r);
        const cell_formula* f = formula_at(orders, ref.c_str());
        ASSERT_NE(f, nullptr) << ref;
        EXPECT_EQ(f->text, "B" + std::to_string(r) + "*C" + std::to_string(r));
        EXPECT_FALSE(f->array.has_value());
    }
    const cell_formula* block = formula_at(orders, "H5");
    ASSERT_NE(block, nullptr);
    // The block is H5:H6, column 8 being H. Its first cell owns the formula and the range, and H6
    // is checked below to hold the number 6 with no formula of its own.
    EXPECT_EQ(block->array, (range_ref{{5, 8}, {6, 8}}));
    EXPECT_EQ(formula_at(orders, "H6"), nullptr) << "the rest of an array block holds results only";
    const cell* h6 = orders.find_cell(6, 8);
    ASSERT_NE(h6, nullptr);
    EXPECT_EQ(h6->type, value_type::number);
    EXPECT_EQ(h6->number, 6);
    // An array formula over one cell still carries its range, H3:H3, which is what tells it from
    // an ordinary formula.
    EXPECT_EQ(formula_at(orders, "H3")->array, (range_ref{{3, 8}, {3, 8}}));
}

TEST(XlsReader, SheetStatesViewsAndTheActiveSheetFromXlwt) {
    const workbook book = read_fixture("layout.xls");
    ASSERT_EQ(book.sheets.size(), 3u);
    // Sheets are counted from 0, so this is the third one. The second is hidden, as checked below.
    EXPECT_EQ(book.active_sheet, 2);
    const worksheet& layout = book.sheets[0];
    ASSERT_EQ(layout.views.size(), 1u);
    ASSERT_TRUE(layout.views[0].split.has_value());
    EXPECT_EQ(layout.views[0].split->state, pane_state::frozen);
    // The first cell of the scrolling part is B2: one row and one column are frozen.
    EXPECT_EQ(layout.views[0].split->top_left_cell, (cell_ref{2, 2}));
    EXPECT_EQ(book.sheets[1].state, sheet_state::hidden);
    EXPECT_EQ(book.sheets[2].state, sheet_state::visible);
    EXPECT_FALSE(read_fixture("values.xls").date1904);
    EXPECT_TRUE(read_fixture("dates1904.xls").date1904);
}

// Writes the UTF-16 units and a closing zero. With a count, a 32-bit number of units that includes
// the zero goes first: Our site has 8 characters, so the count is 9. Without it, the caller writes
// whatever length the field needs.
void put_utf16(bytes& b, std::u16string_view s, bool with_count) {
    if (with_count) put32(b, static_cast<std::uint32_t>(s.size() + 1));
    for (char16_t c : s) put16(b, c);
    put16(b, 0);
}

// Starts a hyperlink record for one cell, with row and column counted from 0 and written twice
// because the record holds a range. The body must append the parts that the flags announce, in the
// file's order. In the cases below 0x10 goes with a display text, 0x01 with a target and 0x08 with
// a place in the workbook.
bytes hlink(unsigned row, unsigned col, std::uint32_t flags, const std::function<void(bytes&)>& body) {
    bytes b;
    put16(b, row), put16(b, row), put16(b, col), put16(b, col);
    for (int i = 0; i < 16; ++i) put8(b, 0);
    put32(b, 2);
    put32(b, flags);
    body(b);
    return b;
}

// Hyperlink records as spreadsheet programs write them: a URL with its display text and screen
// tip, a relative file path, and a place in the workbook.
TEST(XlsReader, HyperlinkTargetsDisplayTextsAndTips) {
    const bytes url = hlink(0, 0, 0x01 | 0x02 | 0x10, [](bytes& b) {
        put_utf16(b, u"Our site", true);
        for (unsigned v : {0xE0u, 0xC9u, 0xEAu, 0x79u, 0xF9u, 0xBAu, 0xCEu, 0x11u, 0x8Cu, 0x82u, 0x00u, 0xAAu, 0x00u,
                           0x4Bu, 0xA9u, 0x0Bu})
            put8(b, v);
        const std::u16string link = u"https://example.com/ä";
        // This length is in bytes, not characters: the address has 21 UTF-16 units, and with the
        // closing zero that gives (21 + 1) * 2 = 44. That is why the text after it is written
        // without a count of its own.
        put32(b, static_cast<std::uint32_t>((link.size() + 1) * 2));
        put_utf16(b, link, false);
    });
    bytes tip;
    put16(tip, 0x0800), put16(tip, 0);
    put16(tip, 0), put16(tip, 0), put16(tip, 0), put16(tip, 0);
    // The tip is no part of the hyperlink record. It travels in a record of its own, placed right
    // after the link it belongs to, and must end up on links[0].
    put_utf16(tip, u"Opens the site", false);
    const bytes file = hlink(1, 0, 0x01, [](bytes& b) {
        for (unsigned v : {0x03u, 0x03u, 0u, 0u, 0u, 0u, 0u, 0u, 0xC0u, 0u, 0u, 0u, 0u, 0u, 0u, 0x46u}) put8(b, v);
        // One level up from the workbook's folder. It comes back as the single ../ in front of the
        // path, whose own backslash is kept as the file has it.
        put16(b, 1);
        // The length counts the closing zero: 10 characters of docs\a.xls and 1 more. The path is
        // 8-bit text, unlike the web address above.
        put32(b, 11);
        put_ascii(b, "docs\\a.xls");
        put8(b, 0);
        put16(b, 0xFFFF), put16(b, 0xDEAD);
        for (int i = 0; i < 20; ++i) put8(b, 0);
        put32(b, 0);
    });
    const bytes place = hlink(2, 1, 0x08, [](bytes& b) { put_utf16(b, u"'My Sheet'!B2", true); });
    // The records go into the sheet in this order, and the links must come out in the same order,
    // since the checks below go by index.
    const workbook book = read_workbook(
        "links.xls", in_container(minimal_workbook({{0x01B8, url}, {0x0800, tip}, {0x01B8, file}, {0x01B8, place}})));
    const auto& links = book.sheets.at(0).hyperlinks;
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].ref, (range_ref{{1, 1}, {1, 1}}));
    EXPECT_EQ(links[0].target, "https://example.com/\u00E4");
    EXPECT_EQ(links[0].display, "Our site");
    EXPECT_EQ(links[0].tooltip, "Opens the site");
    EXPECT_EQ(links[1].target, "../docs\\a.xls");
    // Row 2 and column 1 in the record, counted from 0, become row 3 and column 2 in the model,
    // the cell B3.
    EXPECT_EQ(links[2].ref, (range_ref{{3, 2}, {3, 2}}));
    EXPECT_EQ(links[2].location, "'My Sheet'!B2");
    EXPECT_EQ(links[2].target, "");
}

struct bad_input {
    const char* name;
    bytes data;
    read_status status;
};

// Puts one extra record among the workbook's globals and none on its sheet, for damage that the
// reader has to notice before it gets to any cell.
bytes with_global(std::uint16_t id, const bytes& data) { return minimal_workbook({}, {{id, data}}); }

// A workbook of the earlier binary version (BIFF5) in a "Book" stream: globals in
// code page 1250 and two sheets, the second named in that code page.
bytes biff5_text(std::string_view cp1250) {
    // Copies the bytes as they are, with no conversion, because decoding the code page is the
    // reader's work. The cast to unsigned char keeps a byte such as 0xA3 from turning negative
    // where char is signed.
    bytes b;
    for (char ch : cp1250) put8(b, static_cast<unsigned char>(ch));
    return b;
}

// Builds the globals first, with zeros where the sheets' positions belong, then appends each sheet
// and fills in its position. The caller's records form the first sheet. The second is fixed, with
// 10 in A1 and 32 in A2, so that formulas have another sheet to refer to. Extra globals go right
// after the code page, ahead of fonts and formats, where a password record has to be met early.
bytes biff5_workbook(const std::vector<std::pair<std::uint16_t, bytes>>& first_sheet,
                     const std::vector<std::pair<std::uint16_t, bytes>>& extra_globals = {}) {
    auto font = [](unsigned weight, std::string_view name) {
        bytes f;
        put16(f, 200), put16(f, 0), put16(f, 0x7FFF), put16(f, weight), put16(f, 0);
        // The font's name follows its 8-bit length directly. The later version has one more byte
        // between them, as the fonts of the huge-table test below show.
        put8(f, 0), put8(f, 0), put8(f, 0), put8(f, 0), put8(f, static_cast<unsigned>(name.size())), put_ascii(f, name);
        return f;
    };
    bytes format;
    put16(format, 164), put8(format, 5), put_ascii(format, "0.000");
    auto xf = [](unsigned font_index, unsigned fmt, unsigned flags, unsigned align, std::uint32_t fill, std::uint32_t lines) {
        bytes x;
        // A cell format says that it sets every attribute group itself.
        const unsigned used = (flags & 0x0004) ? 0 : 0xFC;
        // The style format passes the flags 0xFFF5, which include the bit 0x0004, so its byte is
        // 0. The cell formats pass 0x0001, which lacks that bit, and get 0xFC.
        put16(x, font_index), put16(x, fmt), put16(x, flags), put8(x, align), put8(x, used), put32(x, fill), put32(x, lines);
        return x;
    };
    bytes name;
    const bytes name_tokens = [] {
        bytes t;  // tArea3d: this workbook, sheet 1 only, $A$1:$A$2
        // Rows 0 and 1 with column 0 give $A$1:$A$2. The top two bits of a row are the relative
        // marks in this version; they are clear here, so the dollar signs appear. Sheet 1 counts
        // from 0 and is the second sheet.
        put8(t, 0x3B), put16(t, 0xFFFF), put32(t, 0), put32(t, 0), put16(t, 1), put16(t, 1);
        put16(t, 0), put16(t, 1), put8(t, 0), put8(t, 0);
        return t;
    }();
    // The lengths of the name, 5 for Kwota, and of its tokens both stand in the header, because
    // the two follow each other with nothing between them. A wrong first length would make the
    // reader take letters for tokens.
    put16(name, 0), put8(name, 0), put8(name, 5), put16(name, static_cast<unsigned>(name_tokens.size()));
    put16(name, 0), put16(name, 0), put32(name, 0), put_ascii(name, "Kwota");
    name.insert(name.end(), name_tokens.begin(), name_tokens.end());
    bytes codepage;
    put16(codepage, 1250);

    biff_stream s;
    s.record(0x0809, bof(0x0005, 0x0500)).record(0x0042, codepage);
    for (const auto& [id, data] : extra_globals) s.record(id, data);
    // Fonts and formats are referred to by their place in the file. Arial at weight 400 is font 0
    // and at weight 700 font 1, which the bold cell format below names, so a font added ahead of
    // them would shift both.
    s.record(0x0031, font(400, "Arial")).record(0x0031, font(700, "Arial")).record(0x041E, format);
    s.record(0x00E0, xf(0, 0, 0xFFF5, 0x20, 0, 0));
    // Bold, 0.000, wrapped and centred, a thin top line and a solid fill.
    s.record(0x00E0, xf(1, 164, 0x0001, 0x0A, (1u << 16) | 10u, 1u));
    // Plain cell formats up to 15, which the cells of the second sheet and the formulas use.
    for (int i = 2; i <= 15; ++i) s.record(0x00E0, xf(0, 0, 0x0001, 0x20, 0, 0));
    // The second name is split into two literals because d is also a hexadecimal digit: written in
    // one piece, the escape for 0xF3 would swallow it. In code page 1250 the bytes spell Łódź.
    const std::vector<bytes> sheet_names = {biff5_text("Dane"), biff5_text("\xA3\xF3""d\x9F")};
    std::vector<std::size_t> offset_at;
    for (const bytes& n : sheet_names) {
        bytes b;
        put32(b, 0), put8(b, 0), put8(b, 0), put8(b, static_cast<unsigned>(n.size()));
        b.insert(b.end(), n.begin(), n.end());
        // The place of the sheet's position field: past the 4 bytes of record id and length, at
        // the start of the data. It must be taken before the record is added, while size() is
        // still where the record will begin.
        offset_at.push_back(s.size() + 4);
        s.record(0x0085, b);
    }
    s.record(0x0018, name).record(0x000A, {});
    bytes stream = s.data();
    std::vector<std::vector<std::pair<std::uint16_t, bytes>>> sheets = {
        first_sheet, {{0x0203, number_cell(0, 0, 15, 10)}, {0x0203, number_cell(1, 0, 15, 32)}}};
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // The stream ends where this sheet is about to begin, so its present size is the sheet's
        // position. Filling it in after the append would point past the sheet.
        set32(stream, offset_at[i], static_cast<std::uint32_t>(stream.size()));
        biff_stream sheet;
        sheet.record(0x0809, bof(0x0010, 0x0500));
        for (const auto& [id, data] : sheets[i]) sheet.record(id, data);
        sheet.record(0x000A, {});
        stream.insert(stream.end(), sheet.data().begin(), sheet.data().end());
    }
    return build_compound_file({{"Book", stream}}).file;
}

// The six bytes that open the cell records built here: row, column and format index, with row and
// column counted from 0. Callers append the value.
bytes biff5_cell(unsigned row, unsigned col, unsigned xf) {
    bytes b;
    put16(b, row), put16(b, col), put16(b, xf);
    return b;
}

// The text's length is 16 bits wide and counts bytes, one to a character, and no byte for the
// encoding follows it as there is none to choose.
bytes biff5_label(unsigned row, unsigned col, unsigned xf, std::string_view cp1250) {
    bytes b = biff5_cell(row, col, xf);
    put16(b, static_cast<unsigned>(cp1250.size()));
    const bytes t = biff5_text(cp1250);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

// Uses format 15 and a cached result of 0. The result takes bytes 6 to 13, right after the cell's
// six opening bytes; a test that wants another result overwrites it there.
bytes biff5_formula(unsigned row, unsigned col, const bytes& tokens) {
    bytes b = biff5_cell(row, col, 15);
    put_double(b, 0), put16(b, 0), put32(b, 0), put16(b, static_cast<unsigned>(tokens.size()));
    b.insert(b.end(), tokens.begin(), tokens.end());
    return b;
}

TEST(XlsReader, EarlierBinaryVersionCellsStylesSheetsNamesAndFormulas) {
    bytes rk = biff5_cell(1, 1, 0);
    // A packed number: the lowest two bits are flags, and 2 marks a whole number kept in the other
    // bits. 42 * 4 + 2 = 170 is stored, and 170 / 4 without the remainder is 42 again.
    put32(rk, (42u << 2) | 2u);
    bytes rstring = biff5_label(1, 0, 0, "Ala");
    // Formatting runs after the text: one run, from character 0, in font 1. They must be read past
    // without becoming part of the text Ala.
    put8(rstring, 1), put8(rstring, 0), put8(rstring, 1);
    bytes boolean = biff5_cell(2, 1, 0);
    // The value comes first and the kind second: 0 for a boolean, 1 for an error code, as in the
    // comparison with xlrd below.
    put8(boolean, 1), put8(boolean, 0);
    bytes product;  // tRef3d to the second sheet's A1 (relative), tRefV B1 (relative), tMul
    put8(product, 0x3A), put16(product, 0xFFFF), put32(product, 0), put32(product, 0), put16(product, 1),
        put16(product, 1), put16(product, 0xC000), put8(product, 0);
    // 0xC000 sets both relative marks on row 0, so the reference reads B1 and not $B$1. The tokens
    // are in postfix order: both operands, then the multiplication.
    put8(product, 0x44), put16(product, 0xC000), put8(product, 1), put8(product, 0x05);
    bytes joined;  // tStr in code page 1250, tName of the first name, tConcat; then a
                   // relative area of whole column C
    put8(joined, 0x17), put8(joined, 2), put8(joined, 0x9C), put8(joined, 0xE6);
    // The name's index counts from 1, so 1 is Kwota. The twelve zero bytes fill out the token;
    // with fewer, the concatenation after them would be read as part of the name token.
    put8(joined, 0x23), put16(joined, 1), put32(joined, 0), put32(joined, 0), put32(joined, 0), put8(joined, 0x08);
    bytes column;
    // Both rows carry the relative marks in their top two bits. What remains is row 0 and row
    // 0x3FFF = 16383, the last of this version's 16384 rows, so the range is the whole column and
    // must read C:C instead of C1:C16384.
    put8(column, 0x25), put16(column, 0xC000), put16(column, 0xFFFF), put8(column, 2), put8(column, 2);
    bytes header;  // 8-bit length, text in the code page
    // The length 6 counts characters of the code page: three in &CG, one for 0xF3 and two in ra.
    put8(header, 6), put_ascii(header, "&CG"), put8(header, 0xF3), put_ascii(header, "ra");
    bytes breaks;  // one row break before row 6, two bytes an entry
    put16(breaks, 1), put16(breaks, 5);
    // Together these records cover the cell kinds of the earlier version. A1 and B1 share format
    // 1, which the last style check relies on, and the three formulas land in B4, B5 and B6.
    const workbook book = read_workbook(
        "old.xls", biff5_workbook({{0x0204, biff5_label(0, 0, 1, "Za\xBF\xF3\xB3\xE6")},
                                   {0x00D6, rstring},
                                   {0x0203, number_cell(0, 1, 1, 3.25)},
                                   {0x027E, rk},
                                   {0x0205, boolean},
                                   {0x0006, biff5_formula(3, 1, product)},
                                   {0x0006, biff5_formula(4, 1, joined)},
                                   {0x0006, biff5_formula(5, 1, column)},
                                   {0x0014, header},
                                   {0x001B, breaks}}));
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[0].name, "Dane");
    EXPECT_EQ(book.sheets[1].name, "\u0141\u00F3d\u017A");
    const worksheet& ws = book.sheets[0];
    EXPECT_EQ(text_at(book, ws, "A1"), "Za\u017C\u00F3\u0142\u0107");
    EXPECT_EQ(text_at(book, ws, "A2"), "Ala");
    struct number_case {
        const char* ref;
        double value;
    };
    for (const number_case& n : {number_case{"B1", 3.25}, number_case{"B2", 42}}) {
        const auto at = parse_cell_ref(n.ref);
        const cell* c = ws.find_cell(at->row, at->column);
        ASSERT_NE(c, nullptr) << n.ref;
        EXPECT_EQ(c->type, value_type::number) << n.ref;
        EXPECT_EQ(c->number, n.value) << n.ref;
    }
    const cell* b3 = ws.find_cell(3, 2);
    ASSERT_NE(b3, nullptr);
    EXPECT_EQ(b3->type, value_type::boolean);
    EXPECT_EQ(b3->number, 1);

    struct formula_case {
        const char* ref;
        const char* text;
    };
    for (const formula_case& f : {formula_case{"B4", "\u0141\u00F3d\u017A!A1*B1"},
                                  formula_case{"B5", "\"\u015B\u0107\"&Kwota"}, formula_case{"B6", "C:C"}}) {
        const cell_formula* got = formula_at(ws, f.ref);
        ASSERT_NE(got, nullptr) << f.ref;
        EXPECT_EQ(got->text, f.text) << f.ref;
    }
    // The name record makes one defined name, and its formula gets the sheet's decoded name in
    // front, just as the cell formulas do.
    ASSERT_EQ(book.names.size(), 1u);
    EXPECT_EQ(book.names[0].name, "Kwota");
    EXPECT_EQ(book.names[0].formula, "\u0141\u00F3d\u017A!$A$1:$A$2");

    const cell* a1 = ws.find_cell(1, 1);
    ASSERT_NE(a1, nullptr);
    // A1 goes through format 1 of the file, and each check follows one of its references: to the
    // second font, to the number format 164 and to the alignment byte.
    const cell_format& f = book.style_table.cell_formats.at(a1->style);
    EXPECT_TRUE(book.style_table.fonts.at(f.font_id).bold);
    EXPECT_EQ(book.style_table.number_format_code(f.number_format_id), "0.000");
    EXPECT_TRUE(f.align.wrap_text);
    const cell* b1 = ws.find_cell(1, 2);
    ASSERT_NE(b1, nullptr);
    // Equal formats in the file must stay one style in the model, so the two cells hold the same
    // index.
    EXPECT_EQ(b1->style, a1->style);

    // The header and the row breaks are kept as ready XML, not as fields of the model. The pieces
    // are joined so that the checks do not depend on their order. The ampersand is expected in
    // escaped form, since the text stands inside XML.
    std::string kept;
    for (const raw_element& e : ws.extra_elements) kept += e.xml;
    EXPECT_NE(kept.find("&amp;CG\u00F3ra"), std::string::npos) << kept;
    EXPECT_NE(kept.find("<brk id=\"5\" max=\"16383\""), std::string::npos) << kept;
}

// python3-xlrd, which reads BIFF5 itself, finds the same values, types and formats.
TEST(XlsReader, EarlierBinaryVersionMatchesXlrd) {
    if (!have_python()) GTEST_SKIP() << "Debian's python3 is not installed";
    bytes rk = biff5_cell(1, 1, 15);
    put32(rk, (42u << 2) | 2u);
    bytes boolean = biff5_cell(2, 1, 1);
    put8(boolean, 0), put8(boolean, 0);
    bytes error = biff5_cell(3, 1, 15);
    put8(error, 0x07), put8(error, 1);
    bytes product;
    put8(product, 0x3A), put16(product, 0xFFFF), put32(product, 0), put32(product, 0), put16(product, 1),
        put16(product, 1), put16(product, 0xC000), put8(product, 0);
    put8(product, 0x44), put16(product, 0xC000), put8(product, 1), put8(product, 0x05);
    bytes product_cell = biff5_formula(4, 1, product);
    // The result is a double in two halves, the low one first. 33 is 0x4040800000000000, so bytes
    // 6 to 9 are zero and bytes 10 to 13 hold 0x40408000. The formula itself would give 10 *
    // 1234.5 = 12345, so a 33 in the model shows that the stored result was used.
    set32(product_cell, 6, 0), set32(product_cell, 10, 0x40408000);  // a cached result of 33
    temp_dir tmp;
    const fs::path file = tmp.path() / "old.xls";
    const bytes data = biff5_workbook({{0x0204, biff5_label(0, 0, 1, "\xA3\xF3""d\x9F \xE6ma")},
                                     {0x0203, number_cell(0, 1, 1, 1234.5)},
                                     {0x027E, rk},
                                     {0x0205, boolean},
                                     {0x0205, error},
                                     {0x0006, product_cell}});
    // The bytes go to disk because the checker opens the file itself. The size is passed along
    // since the data is full of zero bytes, at which a plain C string would end.
    write_file(file, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    const workbook book = read_workbook(file.string(), read_file(file));
    const fs::path dump = tmp.path() / "model.json";
    write_file(dump, model_json(book));
    // No list of formula texts is passed here, unlike in the fixture tests: it describes the
    // fixtures, not a workbook built on the spot.
    const auto result = run({SHEETCAST_PYTHON, SHEETCAST_XLS_CHECK, "model", file.string(), dump.string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// Damaged BIFF5 records fail as damaged BIFF8 ones do.
TEST(XlsReader, EarlierBinaryVersionDamageFailsCleanly) {
    bytes long_label = biff5_cell(0, 0, 0);
    // The label declares 200 bytes of text but carries 5. Reading on would take the next record
    // for text, so this has to be an error.
    put16(long_label, 200), put_ascii(long_label, "short");
    bytes long_text_formula;
    // The string token declares 9 characters and has 1. This is damage inside a formula, which the
    // end of this test expects to be handled more gently than damage in a record.
    put8(long_text_formula, 0x17), put8(long_text_formula, 9), put8(long_text_formula, 'a');
    bytes filepass;
    put16(filepass, 0), put16(filepass, 0x1234), put16(filepass, 0x5678);
    struct damage_case {
        const char* what;
        bytes file;
        read_status status;
    };
    const std::vector<damage_case> cases = {
        {"a label longer than its record", biff5_workbook({{0x0204, long_label}}), read_status::truncated_record},
        {"a password", biff5_workbook({}, {{0x002F, filepass}}), read_status::encrypted},
    };
    for (const damage_case& c : cases) {
        try {
            read_workbook("old.xls", c.file);
            ADD_FAILURE() << c.what << ": read without an error";
        } catch (const read_error& e) {
            EXPECT_EQ(e.status, c.status) << c.what << ": " << e.what();
        }
    }
    // Every byte of a workbook with formulas, styles and names damaged in turn: each
    // reads or fails with a read error (the sanitizer build checks the reads).
    bytes product;
    // An undamaged formula with the three kinds of operand that need a lookup or a length: an area
    // on another sheet, a string and a name. Two concatenations join the three into one result, so
    // the loop below starts from tokens that can be read.
    put8(product, 0x3B), put16(product, 0xFFFF), put32(product, 0), put32(product, 0), put16(product, 1),
        put16(product, 1), put16(product, 0), put16(product, 1), put8(product, 0), put8(product, 0);
    put8(product, 0x17), put8(product, 1), put8(product, 0xE6), put8(product, 0x23), put16(product, 1);
    put32(product, 0), put32(product, 0), put32(product, 0), put8(product, 0x08), put8(product, 0x08);
    const bytes whole = biff5_workbook({{0x0204, biff5_label(0, 0, 1, "\xA3\xF3")}, {0x0006, biff5_formula(1, 0, product)}});
    std::size_t failed = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        bytes damaged = whole;
        // Flipping all eight bits changes the byte whatever its value. Each round starts from a
        // fresh copy, so one byte is wrong at a time.
        damaged[i] ^= std::byte{0xFF};
        try {
            read_workbook("old.xls", damaged);
        } catch (const read_error&) {
            ++failed;
        }
    }
    // Not each damaged byte has to fail, since a changed cell value is still a value. No failure
    // at all would mean that the damage never reached a check.
    EXPECT_GT(failed, 0u);

    // A string token past the formula's end leaves the cached value.
    const workbook book = read_workbook("old.xls", biff5_workbook({{0x0006, biff5_formula(0, 0, long_text_formula)}}));
    const cell* a1 = book.sheets.at(0).find_cell(1, 1);
    ASSERT_NE(a1, nullptr);
    EXPECT_FALSE(a1->has_formula());
    EXPECT_EQ(a1->type, value_type::number);
}

TEST(XlsReader, UnsupportedAndDamagedFilesNameTheFileAndTheReason) {
    bytes filepass;
    put16(filepass, 1);
    for (int i = 0; i < 52; ++i) put8(filepass, 0);
    bytes labelsst;
    put16(labelsst, 0), put16(labelsst, 0), put16(labelsst, 15), put32(labelsst, 3);
    bytes bare_biff4;
    // A BOF record of the older version with no compound file around it. It must be told apart
    // from the plain text below, which is no spreadsheet at all and gets a different status.
    put16(bare_biff4, 0x0409), put16(bare_biff4, 6), put16(bare_biff4, 0), put16(bare_biff4, 0x10), put16(bare_biff4, 0);
    bytes cut = minimal_workbook({{0x0203, number_cell(0, 0, 15, 1.5)}});
    cut.resize(cut.size() - 12);
    biff_stream far_sheet;
    // The sheet's position is 900000 in a stream of a few dozen bytes, so it has to be checked
    // against the stream's size before it is used.
    far_sheet.record(0x0809, bof(0x0005)).record(0x0085, boundsheet(900000, "Far")).record(0x000A, {});
    bytes text;
    put_ascii(text, "id;name\n1;pen\n");

    // Each case breaks one thing, so the status shows which check caught it. The first two are
    // passed bare and the others inside a container, most of them in a stream named Workbook.
    const std::vector<bad_input> cases = {
        {"a text file", text, read_status::not_compound_file},
        {"a bare BIFF4 stream", bare_biff4, read_status::old_format},
        {"a Book stream of BIFF8 records", in_container(minimal_workbook({}), "Book"), read_status::old_format},
        {"a BIFF5 version in the BOF", in_container([] {
             biff_stream s;
             // The same version number is read without complaint in a stream named Book, as the
             // tests above do. Here it stands in a stream named Workbook, and the mismatch is
             // refused as an old format, like the reverse case before it.
             s.record(0x0809, bof(0x0005, 0x0500)).record(0x000A, {});
             return s.data();
         }()), read_status::old_format},
        {"a password", in_container(with_global(0x002F, filepass)), read_status::encrypted},
        {"a cut record", in_container(cut), read_status::truncated_record},
        {"globals without EOF", in_container(biff_stream().record(0x0809, bof(0x0005)).data()),
         read_status::truncated_record},
        {"a string index past the table", in_container(minimal_workbook({{0x00FD, labelsst}})),
         read_status::corrupt_record},
        {"a sheet past the stream", in_container(far_sheet.data()), read_status::corrupt_record},
        {"two sheets on one substream", in_container([] {
             biff_stream g;
             g.record(0x0809, bof(0x0005));
             // Works out where the first sheet will begin before the records exist: the BOF
             // already written, two sheet records of 4 bytes and contents each, and the 4 bytes of
             // the EOF record. One size serves for both because One and Two are equally long.
             const std::uint32_t at = static_cast<std::uint32_t>(g.size() + 2 * (4 + boundsheet(0, "One").size()) + 4);
             // Both entries point at the same position, so one set of cells would be read as two
             // sheets. Many such entries could make a small file grow into a very large workbook.
             g.record(0x0085, boundsheet(at, "One")).record(0x0085, boundsheet(at, "Two")).record(0x000A, {});
             g.record(0x0809, bof(0x0010)).record(0x0203, number_cell(0, 0, 15, 1)).record(0x000A, {});
             return g.data();
         }()), read_status::corrupt_record},
        {"a sheet inside another", in_container([] {
             biff_stream g;
             g.record(0x0809, bof(0x0005));
             // The same sum as above, but the names Out and In differ in length, so each record is
             // measured on its own.
             const std::uint32_t outer = static_cast<std::uint32_t>(
                 g.size() + (4 + boundsheet(0, "Out").size()) + (4 + boundsheet(0, "In").size()) + 4);
             // The inner sheet begins at the record right after the outer sheet's BOF. Both
             // positions lie in the stream and differ from each other, so comparing positions for
             // equality would not find this case; the overlap has to be noticed.
             const std::uint32_t inner = outer + 4 + static_cast<std::uint32_t>(bof(0x0010).size());
             g.record(0x0085, boundsheet(outer, "Out")).record(0x0085, boundsheet(inner, "In")).record(0x000A, {});
             g.record(0x0809, bof(0x0010)).record(0x0809, bof(0x0010)).record(0x0203, number_cell(0, 0, 15, 1));
             g.record(0x000A, {}).record(0x000A, {});
             return g.data();
         }()), read_status::corrupt_record},
        {"two sheets of one name", in_container(workbook_stream({{"Data"}, {"DATA"}})), read_status::corrupt_record},
        {"a sheet without a name", in_container(workbook_stream({{""}})), read_status::corrupt_record},
        {"no workbook stream", in_container(minimal_workbook({}), "WordDocument"), read_status::no_workbook_stream},
        {"a damaged container", [] {
             // 5000 bytes are above the 4096 at which a compound file keeps a stream in ordinary
             // sectors, so the stream has a chain in the main table.
             auto layout = build_compound_file({{"Workbook", bytes(5000, std::byte{0})}});
             // The first sector is made its own successor. Following the chain without a limit or
             // a check for repeats would never end.
             set32(layout.file, layout.fat_entry(layout.first_sector[0]), layout.first_sector[0]);
             return layout.file;
         }(), read_status::corrupt_container},
    };
    for (const bad_input& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)read_workbook("/templates/Report.xls", c.data);
            ADD_FAILURE() << "no error";
        } catch (const read_error& e) {
            // A read_error alone is caught; an exception of another type leaves the loop and fails
            // the test.
            EXPECT_EQ(e.status, c.status) << e.what();
            const std::string message = e.what();
            // The message opens with the path as it was passed in, although no such file exists:
            // the reader works from the bytes and uses the path for messages.
            EXPECT_TRUE(message.starts_with("/templates/Report.xls: ")) << message;
            EXPECT_NE(message.find(describe(c.status)), std::string::npos) << message;
        }
    }
    // Every kind of failure has a description of its own.
    std::set<std::string_view> descriptions;
    // insert reports false in second when the text is already in the set, so two kinds of failure
    // sharing one description fail here.
    for (read_status s : {read_status::not_compound_file, read_status::corrupt_container, read_status::no_workbook_stream,
                          read_status::old_format, read_status::encrypted, read_status::truncated_record,
                          read_status::corrupt_record})
        EXPECT_TRUE(descriptions.insert(describe(s)).second) << describe(s);
    EXPECT_EQ(descriptions.count("unknown read error"), 0u);
    // The builders make valid workbooks when nothing is damaged.
    const workbook ok = read_workbook("ok.xls", in_container(minimal_workbook({{0x0203, number_cell(2, 1, 15, 1.5)}})));
    ASSERT_EQ(ok.sheets.size(), 1u);
    ASSERT_NE(ok.sheets[0].find_cell(3, 2), nullptr);
    EXPECT_EQ(ok.sheets[0].find_cell(3, 2)->number, 1.5);
}

// What the model and the .xlsx format need even when the file lacks it: a
// workbook of chart sheets alone gets one empty worksheet, and a hidden active
// sheet gives way to the first visible one.
// FORMAT, STYLE and XF records a few bytes shorter or longer than their contents
// (found in real files) are read as far as they go.
TEST(XlsReader, StyleRecordsOfTheWrongLengthReadWhatIsThere) {
    bytes format;
    put16(format, 164), put16(format, 8), put8(format, 0), put_ascii(format, "0.00");  // 8 characters declared
    bytes style;
    put16(style, 0x0000), put16(style, 12), put8(style, 0), put_ascii(style, "Heading");  // 12 declared
    bytes xf_short;
    put16(xf_short, 0), put16(xf_short, 164), put16(xf_short, 0xFFF5);  // a style format, 6 of 20 bytes
    bytes xf_long;
    put16(xf_long, 0), put16(xf_long, 164), put16(xf_long, 0x0001);
    for (int i = 0; i < 18; ++i) put8(xf_long, 0);  // 24 of 20 bytes
    // Format 1 is the cell's. Both XF records name number format 164 within their first 6 bytes,
    // ahead of the point where the short one stops and the long one goes on.
    bytes number = number_cell(0, 0, 1, 2.5);
    const workbook book = read_workbook(
        "lengths.xls", in_container(minimal_workbook({{0x0203, number}},
                                                     {{0x041E, format}, {0x00E0, xf_short}, {0x00E0, xf_long}, {0x0293, style}})));
    // The declared 8 characters are more than the 4 present, and the code has to come out as 0.00
    // with nothing added from beyond the record.
    ASSERT_EQ(book.style_table.number_formats.size(), 1u);
    EXPECT_EQ(book.style_table.number_formats[0].code, "0.00");
    const cell* c = book.sheets.at(0).find_cell(1, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(book.style_table.cell_formats.at(c->style).number_format_id, 164);
    EXPECT_TRUE(std::any_of(book.style_table.cell_styles.begin(), book.style_table.cell_styles.end(),
                            [](const cell_style& s) { return s.name == "Heading"; }));
}

TEST(XlsReader, WorkbookStaysShowable) {
    bytes window1;
    for (int i = 0; i < 5; ++i) put16(window1, 0);
    // The first of these four values is the active sheet, counted from 0, so 1 means the second
    // sheet. The same record serves both workbooks below.
    put16(window1, 1), put16(window1, 0), put16(window1, 1), put16(window1, 600);
    // The one sheet is a chart, which the model leaves out, so a worksheet named Sheet1 is put in.
    // The active index 1 would then lie past the end and has to fall back to 0.
    const workbook charts = read_workbook(
        "charts.xls", in_container(workbook_stream({{"Chart1", 0, 2, 0x0020, {}}}, {{0x003D, window1}})));
    ASSERT_EQ(charts.sheets.size(), 1u);
    EXPECT_EQ(charts.sheets[0].name, "Sheet1");
    EXPECT_EQ(charts.active_sheet, 0);

    const workbook hidden = read_workbook(
        "hidden.xls", in_container(workbook_stream({{"Shown"}, {"Secret", 1}, {"Also shown"}}, {{0x003D, window1}})));
    ASSERT_EQ(hidden.sheets.size(), 3u);
    EXPECT_EQ(hidden.active_sheet, 0) << "the file names the hidden sheet 2 as active";

    // With all sheets hidden there is no visible one to fall back on, so the first is shown. The
    // second keeps its state, which proves that the others are left alone.
    const workbook all_hidden =
        read_workbook("all-hidden.xls", in_container(workbook_stream({{"One", 1}, {"Two", 2}})));
    EXPECT_EQ(all_hidden.sheets[0].state, sheet_state::visible);
    EXPECT_EQ(all_hidden.sheets[1].state, sheet_state::very_hidden);
}

// Counts that a real workbook keeps small (fonts, formats, styles, names) can be
// huge in a hostile file; reading them stays linear (with a scan of the table for
// each new entry, 100,000 of each would take minutes).
TEST(XlsReader, HugeStyleAndNameTablesReadInLinearTime) {
    constexpr unsigned count = 100000;
    std::vector<std::pair<std::uint16_t, bytes>> globals;
    globals.reserve(4 * count);
    for (unsigned i = 0; i < count; ++i) {
        bytes f;
        // The fonts are all different, so merging equal ones cannot shrink the table and hide a
        // slow search. Size repeats after 4000 and the name changes after 8000; in between the
        // third value differs. Fonts 0 and 4000 both have size 200, but 8 for the one and 8 + 4000
        // % 56 = 32 for the other.
        put16(f, 200 + i % 4000), put16(f, 0), put16(f, 8 + i % 56), put16(f, i % 2 ? 700 : 400), put16(f, 0);
        put8(f, 0), put8(f, 0), put8(f, 0), put8(f, 0);
        const std::string name = "Font" + std::to_string(i / 8000);
        put8(f, static_cast<unsigned>(name.size())), put8(f, 0), put_ascii(f, name);
        globals.emplace_back(0x0031, f);
    }
    for (unsigned i = 0; i < count; ++i) {
        bytes x;
        // Font index 4 is never used in this file format, so the fifth font is number 5. The index
        // therefore skips one from i = 4 on, and each format names a font of its own. The first 16
        // are style formats and the rest cell formats.
        put16(x, i < 4 ? i : i + 1), put16(x, 0), put16(x, i < 16 ? 0xFFF5 : 0x0001), put8(x, 0), put8(x, 0),
            put8(x, 0), put8(x, 0);
        put32(x, i & 0x0F), put32(x, 0), put16(x, 0x20C0);
        globals.emplace_back(0x00E0, x);
    }
    for (unsigned i = 0; i < count; ++i) {
        bytes st;
        // A named style has to refer to a style format, and those are the first 16, so the index
        // wraps round within them.
        put16(st, i % 16);
        const std::string name = "Style " + std::to_string(i);
        put16(st, static_cast<unsigned>(name.size())), put8(st, 0), put_ascii(st, name);
        globals.emplace_back(0x0293, st);
    }
    for (unsigned i = 0; i < count; ++i) {
        bytes n;
        const std::string name = "N" + std::to_string(i);
        // The 3 is the size of the tokens: one byte for the token and two for its whole number.
        // The 8-bit length before it is that of the name, at most 6 characters here.
        put16(n, 0), put8(n, 0), put8(n, static_cast<unsigned>(name.size())), put16(n, 3), put16(n, 0), put16(n, 0);
        put32(n, 0);
        put8(n, 0), put_ascii(n, name);
        // The number has 16 bits, so i wraps at 65536. The last name has i = 99999 and so the
        // formula 99999 - 65536 = 34463, which the check below works out in the same way.
        put8(n, 0x1E), put16(n, i & 0xFFFF);
        globals.emplace_back(0x0018, n);
    }
    const workbook book = read_workbook("huge.xls", in_container(minimal_workbook({}, globals)));
    EXPECT_EQ(book.names.size(), count);
    EXPECT_EQ(book.names.back().formula, std::to_string((count - 1) & 0xFFFF));
    EXPECT_EQ(book.style_table.cell_styles.size(), count + 1) << "and Normal, which the file lacks";
    // A loose lower bound: it shows that the fonts were really taken in without fixing how many
    // the model keeps.
    EXPECT_GT(book.style_table.fonts.size(), 1000u);
}

// A workbook stream cut anywhere, or a file cut at any sector, loads or fails with
// a read_error; nothing else (no other exception, no crash under the sanitizers).
TEST(XlsReader, TruncatedInputsFailCleanly) {
    const bytes file = read_file(fixtures() / "lo_converted.xls");
    // The stream is taken out of its container so that it can be cut by itself and wrapped again.
    // The container is then sound in each round, and an error has to come from reading the
    // records.
    const bytes stream = *compound_file(file).read_stream("Workbook");
    std::size_t errors = 0;
    // Starts with an empty stream and ends one byte short of the whole, so the complete stream is
    // not among the cases and each round must fail.
    for (std::size_t n = 0; n < stream.size(); ++n) {
        const bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
        try {
            (void)read_workbook("cut.xls", in_container(cut));
        } catch (const read_error& e) {
            ++errors;
            EXPECT_NE(e.status, read_status::corrupt_container) << "the container is intact: " << e.what();
        }
    }
    EXPECT_EQ(errors, stream.size()) << "every cut loses the final EOF record";
    // Now the file itself is cut, in steps of 64 bytes, which also falls inside the container's
    // header. Errors are not counted, because a cut near the end may lose nothing that the reader
    // needs.
    for (std::size_t n = 0; n < file.size(); n += 64) {
        const bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        try {
            (void)read_workbook("cut.xls", cut);
        } catch (const read_error&) {
        }
    }
}

// Workbooks gathered from elsewhere (read at test time, never copied here): each
// loads, or fails with a read_error naming it; where python3-xlrd reads one, our
// model agrees with it, and so does what our writer makes of it, read by openpyxl.
TEST(XlsReader, CorpusFilesLoadOrFailClearly) {
    const fs::path dir = fs::path(SHEETCAST_CORPUS_DIR) / "xls-samples";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // The comparison is exact, so files with another extension, or with this one in capitals,
        // are passed over and not counted.
        if (entry.path().extension() != ".xls") continue;
        ++seen;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        // Declared outside the try block because the comparisons after it need the workbook; a
        // file that is refused leaves through continue and never gets there.
        workbook book;
        try {
            book = read_workbook(path, read_file(entry.path()));
        } catch (const read_error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(path + ": ")) << e.what();
            // Files whose names start with biff4 are of the older version, and for them a refusal
            // is not enough: it must give the right reason.
            if (entry.path().filename().string().starts_with("biff4")) {
                EXPECT_EQ(e.status, read_status::old_format);
            }
            continue;
        }
        EXPECT_FALSE(book.sheets.empty());
        if (!have_python()) continue;
        temp_dir tmp;
        write_file(tmp.path() / "model.json", model_json(book));
        const auto result = run({SHEETCAST_PYTHON, SHEETCAST_XLS_CHECK, "model", path, (tmp.path() / "model.json").string()});
        EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 3) << result.output;
        // The checker's exit code 3 is accepted as a file it could not compare. The check of the
        // written .xlsx is left out as well, since it would need the same original to compare
        // with.
        if (result.exit_code == 3) continue;
        // And through our .xlsx writer, read back by openpyxl.
        const fs::path written = tmp.path() / "written.xlsx";
        save_workbook(book, written.string());
        const auto round_trip = run({SHEETCAST_PYTHON, SHEETCAST_XLS_CHECK, "xlsx", path, written.string()});
        EXPECT_EQ(round_trip.exit_code, 0) << round_trip.output;
    }
    // Refused files count too. A folder that exists but holds no .xls file fails here, where it
    // would otherwise pass without testing anything.
    EXPECT_GT(seen, 0u);
}

// The formulas of workbooks made by another spreadsheet program, decompiled by our reader, read as
// LibreOffice reads the same files (converted to .xlsx by soffice, read back with
// openpyxl).
TEST(XlsReader, CorpusFormulasMatchLibreOffice) {
    const fs::path dir = fs::path(SHEETCAST_CORPUS_DIR) / "xls-samples";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    if (!have_python() || std::string(SHEETCAST_SOFFICE).empty() || !fs::exists(SHEETCAST_SOFFICE))
        GTEST_SKIP() << "needs Debian's python3 and LibreOffice";
    temp_dir tmp;
    // A profile inside the temporary folder keeps the conversion apart from the user's own
    // settings and from a LibreOffice that is already open, and it goes away with the folder.
    std::vector<std::string> argv = {SHEETCAST_SOFFICE, "-env:UserInstallation=file://" + (tmp.path() / "profile").string(),
                                     "--headless", "--convert-to", "xlsx", "--outdir", tmp.path().string()};
    const std::vector<std::string> names = {"formula_test_names", "formula_test_sjmachin", "namesdemo", "profiles"};
    for (const std::string& n : names) {
        // The copies and their .xlsx results share one folder, so nothing is written to the
        // corpus. All files are added to a single command line, and LibreOffice starts once for
        // the four.
        fs::copy_file(dir / (n + ".xls"), tmp.path() / (n + ".xls"));
        argv.push_back((tmp.path() / (n + ".xls")).string());
    }
    const auto converted = run(argv);
    // Without the converted files the comparisons below would fail one by one for the same reason,
    // so the test stops here and shows what the converter printed.
    ASSERT_EQ(converted.exit_code, 0) << converted.output;
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        const fs::path xls = tmp.path() / (n + ".xls");
        // The dump stands next to the converted file under the same base name, and the checker
        // gets these two; the .xls itself is no longer needed.
        write_file(tmp.path() / (n + ".json"), model_json(read_workbook(xls.string(), read_file(xls))));
        const auto result = run({SHEETCAST_PYTHON, SHEETCAST_XLS_CHECK, "formulas", (tmp.path() / (n + ".json")).string(),
                                 (tmp.path() / (n + ".xlsx")).string()});
        EXPECT_EQ(result.exit_code, 0) << result.output;
    }
}

// Hostile inputs made by the fuzz target (fail/README.md lists them with the
// error each must give): the expected refusal, with a message that names the file.
TEST(XlsReader, RegressionInputsFailCleanly) {
    const fs::path dir = fixtures() / "fail";
    std::ifstream manifest(dir / "README.md");
    ASSERT_TRUE(manifest) << "no list of the hostile inputs";
    // There is no entry for not_compound_file, because that status is not expected here: an input
    // without a container is taken for a bare workbook stream and wrapped in one before it is
    // read.
    const std::vector<std::pair<std::string, read_status>> statuses = {
        {"corrupt_container", read_status::corrupt_container}, {"no_workbook_stream", read_status::no_workbook_stream},
        {"truncated_record", read_status::truncated_record},   {"corrupt_record", read_status::corrupt_record},
        {"old_format", read_status::old_format},               {"encrypted", read_status::encrypted},
    };
    std::size_t checked = 0;
    for (std::string line; std::getline(manifest, line);) {
        // Lines of the table that name a file open with a bar, a space and a backquote. Headings,
        // rules and prose do not, and are skipped.
        if (!line.starts_with("| `")) continue;
        // The name starts at position 3 and runs to the closing backquote. For a row that begins
        // with a.bin in backquotes the closing one is at 8, which gives the 5 characters of the
        // name.
        const std::string name = line.substr(3, line.find('`', 3) - 3);
        // The search starts at that closing backquote, 3 + 5 = 8 in the same example, and finds
        // the next bar at 10, so the status word begins at 12. It runs to the next space, and text
        // after it is ignored.
        const std::size_t from = line.find("| ", 3 + name.size()) + 2;
        const std::string kind = line.substr(from, line.find(' ', from) - from);
        const auto status = std::find_if(statuses.begin(), statuses.end(), [&](const auto& s) { return s.first == kind; });
        // A status word that is misspelt in the list or missing from the table above stops the
        // test, so that no row is passed over silently.
        ASSERT_NE(status, statuses.end()) << line;
        const fs::path path = dir / name;
        SCOPED_TRACE(path.string());
        const bytes data = read_file(path);
        try {
            (void)read_workbook(path.string(), is_compound_file(data) ? data : in_container(data));
            ADD_FAILURE() << "no error";
        } catch (const read_error& e) {
            EXPECT_EQ(e.status, status->second) << e.what();
            EXPECT_TRUE(std::string(e.what()).starts_with(path.string() + ": ")) << e.what();
        }
        ++checked;
    }
    // If the layout of the list changed so that no line matched, the loop would do nothing; this
    // makes that a failure.
    EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace sheet::xls
