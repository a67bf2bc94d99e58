// Formats by condition and validation of .xls sheets: records built by hand where a
// fixture cannot show the case (damaged records), and the LibreOffice-made fixtures
// moving their ranges when rows are inserted.
#include "spreadsheet/xls/cell_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "spreadsheet/engine.h"
#include "spreadsheet/xls/builders.h"
#include "spreadsheet/xls/test_support.h"
#include "spreadsheet/xls/xls_reader.h"

namespace sheet::xls {
namespace {

using namespace sheet::xls::testing;
using records = std::vector<std::pair<std::uint16_t, bytes>>;

// The enum is unscoped so that its names convert by themselves to the ids in a records list and to
// the arguments of put16.
enum : std::uint16_t { condfmt = 0x01B0, cf = 0x01B1, dv = 0x01BE, condfmt12 = 0x0879, cf12 = 0x087A, cfex = 0x087B };

// Rows and columns count from 0 and both ends belong to the range: 1, 9, 0, 0 is A2:A10. The range
// is written twice, first as the bounds of the group and then as the single entry of the range
// list, whose count stands at byte 12. The id sits above bit 0, so id 5 is stored as 11.
bytes condfmt_record(unsigned rules, unsigned r1, unsigned r2, unsigned c1, unsigned c2, unsigned id = 0) {
    bytes b;
    put16(b, rules), put16(b, (id << 1) | 1);
    for (unsigned v : {r1, r2, c1, c2}) put16(b, v);
    put16(b, 1);
    for (unsigned v : {r1, r2, c1, c2}) put16(b, v);
    return b;
}

// A cell-value rule "less than <integer>" with a bold font, or a damaged variant.
bytes cf_less_than(unsigned value, bool cut_font = false) {
    bytes b;
    // Type 1 is a cell-value rule and operator 6 "less than". The 3 is the size of the tInt token
    // at the end of the record; there is no second formula, so its size is 0.
    put8(b, 1), put8(b, 6), put16(b, 3), put16(b, 0);
    put32(b, 0x043FFFFF);  // a font block, nothing else
    put16(b, 0);
    // The reader finds the font's fields by their offset in this block of 118 bytes, so the size
    // and the offsets below belong together. Zero would count as a given value in several of them,
    // which is why these are marked as unset one by one; only bold should reach the written
    // format.
    bytes font(118, std::byte{0});
    set32(font, 64, 0xFFFFFFFF);        // height unset
    set16(font, 72, 700);               // bold
    set32(font, 80, 0xFFFFFFFF);        // colour unset
    set32(font, 88, 0x82);              // italic and strike unset
    set32(font, 92, 1), set32(font, 96, 1);  // script, underline unset
    // The flags still announce a font block, but only 40 of its 118 bytes are left and the three
    // formula bytes follow at once, so the block reaches past the end of the record.
    if (cut_font) font.resize(40);
    b.insert(b.end(), font.begin(), font.end());
    put8(b, 0x1E), put16(b, value);     // tInt
    return b;
}

// One range is written whatever ranges says, so a larger count makes a record that claims more
// than it holds. The single column c is both the first and the last of the range.
bytes dv_whole_between(unsigned low, unsigned high, unsigned r1, unsigned r2, unsigned c, unsigned ranges = 1) {
    bytes b;
    put32(b, 0x00080001);  // whole number, between, error shown
    // An empty text is stored as one NUL character: a count of 1, a flags byte and the character
    // itself, four bytes for each of the four texts.
    for (int i = 0; i < 4; ++i) put16(b, 1), put8(b, 0), put8(b, 0);  // empty texts
    // Each formula has its size, two unused bytes and then a tInt of three bytes.
    for (unsigned v : {low, high}) put16(b, 3), put16(b, 0), put8(b, 0x1E), put16(b, v);
    put16(b, ranges);
    for (unsigned v : {r1, r2, c, c}) put16(b, v);
    return b;
}

// The header a future record starts with: its id, a flags word and a range.
bytes frt_header(std::uint16_t id) {
    // Twelve bytes in all. The range stays zero here; the records that carry a real range give it
    // in the data after this header.
    bytes b;
    put16(b, id), put16(b, 1);
    for (int i = 0; i < 4; ++i) put16(b, 0);
    return b;
}

// Takes its first argument by value, so the caller's vector stays as it was and calls can be
// nested to join several parts.
bytes append(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// After the future-record header the layout is that of a CONDFMT, so the same function writes
// both.
bytes condfmt12_record(unsigned rules, unsigned r1, unsigned r2, unsigned c1, unsigned c2) {
    return append(frt_header(condfmt12), condfmt_record(rules, r1, r2, c1, c2));
}

bytes tint(unsigned value) {  // tInt
    bytes b;
    put8(b, 0x1E), put16(b, value);
    return b;
}
bytes tstr(std::string_view text) {  // tStr, one-byte characters
    bytes b;
    // The text's length has one byte, so at most 255 characters fit; the 0 after it means one byte
    // per character.
    put8(b, 0x17), put8(b, static_cast<unsigned>(text.size())), put8(b, 0), put_ascii(b, text);
    return b;
}
bytes tref_absolute(unsigned row, unsigned col) {  // tRef $col$row, counted from 0
    bytes b;
    // The top two bits of the column word mark a relative row or column. A small column number
    // leaves them clear, so row 0 and column 0 read as $A$1.
    put8(b, 0x24), put16(b, row), put16(b, col);
    return b;
}

// A DXFN12 with a solid fill whose background the colour extension gives as RGB, or
// the empty one.
bytes dxfn12_fill(std::uint32_t rgb, std::size_t extension_size = 20) {
    bytes dxfn;
    put32(dxfn, 0x2038FFFF), put16(dxfn, 0);  // a fill block: pattern and both colours set
    // The pattern number is in the top six bits of its word, and the second word packs the
    // foreground index with the background index seven bits higher. The red index is there to be
    // overridden: the tests expect the RGB of the extension instead.
    put16(dxfn, 1 << 10), put16(dxfn, 64 | (10 << 7));  // solid; automatic foreground, red background
    put16(dxfn, 0), put16(dxfn, 0), put16(dxfn, 0), put16(dxfn, 1);  // the extension: one property
    // The property really takes 20 bytes: this header of four, four for type and tint, four for
    // the colour and eight of padding. Another extension_size changes what the property claims and
    // not what is written, which makes a damaged record.
    put16(dxfn, 0x05), put16(dxfn, static_cast<unsigned>(extension_size));  // fill background colour
    put16(dxfn, 2), put16(dxfn, 0);                                         // RGB, no tint
    // Red comes first and alpha last, so 0xFFC7CE is written as FF C7 CE FF.
    put8(dxfn, (rgb >> 16) & 0xFF), put8(dxfn, (rgb >> 8) & 0xFF), put8(dxfn, rgb & 0xFF), put8(dxfn, 0xFF);
    for (int i = 0; i < 8; ++i) put8(dxfn, 0);
    bytes b;
    // The size in front counts the format's 38 bytes and not its own four.
    put32(b, static_cast<std::uint32_t>(dxfn.size()));
    return append(b, dxfn);
}
bytes no_dxfn12() {
    bytes b;
    // A size of zero is followed by two more bytes, so even the empty format takes six.
    put32(b, 0), put16(b, 0);
    return b;
}

// A point: value type 1 num, 2 min, 3 max (which have no value), 4 percent,
// 5 percentile, 7 formula.
bytes cfvo(unsigned type, double value = 0) {
    bytes b;
    put8(b, type), put16(b, 0);
    // For minimum and maximum the value argument is dropped: cfvo(2, 0) has three bytes, cfvo(5,
    // 50) has eleven.
    if (type != 2 && type != 3) put_double(b, value);
    return b;
}
// With a formula no number follows, so the point ends with its tokens. The size is taken from the
// tokens and is therefore right; the test of a wrong size writes its point by hand.
bytes cfvo_formula(unsigned type, const bytes& tokens) {
    bytes b;
    put8(b, type), put16(b, static_cast<unsigned>(tokens.size()));
    return append(b, tokens);
}
// A colour: 1 palette index, 2 RGB (red, green, blue, alpha bytes), 3 theme.
bytes cf_color(unsigned type, std::uint32_t value, double tint_value = 0) {
    bytes b;
    put32(b, type), put32(b, value), put_double(b, tint_value);
    return b;
}
constexpr std::uint32_t rgba(std::uint32_t rgb) {
    // Swaps red and blue, since put32 writes the low byte first: 0xF8696B becomes 0xFF6B69F8 and
    // goes out as F8 69 6B FF.
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16) | 0xFF000000u;
}

// The defaults make a formula rule without formula, format or priority, so a test sets just the
// fields its case is about. A priority of 0 leaves the choice to the reader, which the tests
// expect to number such rules after the highest priority given.
struct cf12_rule {
    unsigned kind = 2, op = 0;
    bytes formula1, formula2;
    bytes dxf = no_dxfn12();
    unsigned flags = 0, priority = 0, template_id = 1;
    bytes params = bytes(16, std::byte{0});
    bytes tail;  // the kind's own structure
};
bytes cf12_record(const cf12_rule& r) {
    bytes b = frt_header(cf12);
    // Both formula sizes come before the format, while the formulas themselves follow it; the
    // order of the append calls below has to keep to that.
    put8(b, r.kind), put8(b, r.op), put16(b, static_cast<unsigned>(r.formula1.size()));
    put16(b, static_cast<unsigned>(r.formula2.size()));
    b = append(append(append(b, r.dxf), r.formula1), r.formula2);
    put16(b, 0);  // no formula that turns the rule on and off
    // The last byte is the size of the parameters, and the kind's own structure comes right after
    // them, so tail has to be the final part of the record.
    put8(b, r.flags), put16(b, r.priority), put16(b, r.template_id), put8(b, static_cast<unsigned>(r.params.size()));
    return append(append(b, r.params), r.tail);
}
bytes params16(unsigned first, unsigned second = 0) {
    // The parameters are 16 bytes whatever the template uses. The low byte goes first, so 0x0300
    // becomes 00 03: for the top-ten template a flags byte of 0 and, with the zero after it, a
    // rank of 3.
    bytes b;
    put16(b, first), put16(b, second);
    b.resize(16, std::byte{0});
    return b;
}

bytes color_scale(const std::vector<bytes>& points, const std::vector<bytes>& colours) {
    bytes b;
    // The counts of points and colours stand at bytes 3 and 4 and come from the vectors. A test
    // damages both at once with a single set16 at byte 3.
    put16(b, 0), put8(b, 0), put8(b, static_cast<unsigned>(points.size())), put8(b, static_cast<unsigned>(colours.size()));
    put8(b, 0);
    // A position of eight bytes comes after each point but before each colour, which is why the
    // two loops append in opposite order.
    for (const bytes& p : points) b = append(b, p), put_double(b, 0);
    for (const bytes& c : colours) put_double(b, 0), b = append(b, c);
    return b;
}
bytes data_bar(unsigned flags, unsigned min_length, unsigned max_length, const bytes& colour, const bytes& low,
               const bytes& high) {
    bytes b;
    // In the flags 0x02 shows the cell's value: the tests expect showValue="0" for flags 0 and no
    // such attribute for 0x02.
    put16(b, 0), put8(b, 0), put8(b, flags), put8(b, min_length), put8(b, max_length);
    return append(append(append(b, colour), low), high);
}
bytes icon_set(unsigned set, unsigned flags, const std::vector<std::pair<bytes, bool>>& thresholds) {
    bytes b;
    // The count is that of the thresholds given, while the set has a number of icons of its own.
    // Nothing here makes the two agree, and one damaged case depends on that.
    put16(b, 0), put8(b, 0), put8(b, static_cast<unsigned>(thresholds.size())), put8(b, set), put8(b, flags);
    for (const auto& [point, equal] : thresholds) b = append(b, point), put8(b, equal ? 1 : 0), put32(b, 0);
    return b;
}
bytes filter(unsigned flags, unsigned rank) {
    bytes b;
    // Flags 0x03 ask for the top by percent, and flags 0 for the bottom by count; rank is the
    // percentage or the number of cells.
    put16(b, 6), put8(b, 0), put8(b, flags), put16(b, rank);
    return b;
}

// A CFEX that gives the CF12 record after it to the CONDFMT with that id.
bytes cfex_of_cf12(unsigned id) {
    bytes b = frt_header(cfex);
    // The 1 says that a CF12 follows, where cfex_record writes 0. The record ends after the id,
    // since the rule itself is in the next record.
    put32(b, 1), put16(b, id);
    return b;
}

// A CFEX that extends rule `index` of the CONDFMT with that id.
bytes cfex_record(unsigned id, unsigned index, unsigned template_id, unsigned priority, unsigned flags,
                  const bytes& params, const bytes* dxf = nullptr) {
    // The index counts the group's CF rules from 0. Without dxf a 0 byte says that no format
    // follows, and the rule keeps the one from its CF. With 16 bytes of parameters and no format
    // the record has 43 bytes.
    bytes b = frt_header(cfex);
    put32(b, 0), put16(b, id), put16(b, index), put8(b, 0), put8(b, template_id), put16(b, priority);
    put8(b, flags), put8(b, dxf ? 1 : 0);
    if (dxf) b = append(b, *dxf);
    put8(b, static_cast<unsigned>(params.size()));
    return append(b, params);
}

// The common way through the tests with built records: the records follow one number cell in A1 of
// a single sheet, the workbook stream goes into a compound file, and the real reader reads that
// file. The file name is just a label, as the bytes are passed along with it.
workbook read_sheet(const records& sheet) {
    records all = {{0x0203, number_cell(0, 0, 0, 1)}};
    all.insert(all.end(), sheet.begin(), sheet.end());
    const bytes file = build_compound_file({{"Workbook", minimal_workbook(all)}}).file;
    return read_workbook("built.xls", file);
}

// Gives the first element of that name or null. The pointer leads into the worksheet, so the
// workbook must outlive it. Sheets with several groups have several elements of one name, and
// those tests join the XML instead.
const raw_element* element(const worksheet& ws, std::string_view name) {
    for (const raw_element& e : ws.extra_elements)
        if (e.name == name) return &e;
    return nullptr;
}

TEST(XlsCellRules, RulesAndValidationsBecomeTheirElements) {
    // The numbers count from 0 and the XML from 1: rows 1 to 9 of column 0 become A2:A10, and rows
    // 2 to 4 of column 3 become D3:D5.
    const workbook book = read_sheet({{condfmt, condfmt_record(1, 1, 9, 0, 0)},
                                      {cf, cf_less_than(5)},
                                      {dv, dv_whole_between(1, 10, 2, 4, 3)}});
    const worksheet& ws = book.sheets.at(0);
    const raw_element* c = element(ws, "conditionalFormatting");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->xml.find("sqref=\"A2:A10\"><cfRule type=\"cellIs\" operator=\"lessThan\" dxfId=\"0\" priority=\"1\">"
                          "<formula>5</formula></cfRule>"),
              std::string::npos) << c->xml;
    // Bold alone is written, so the fields marked as unset in the font block were left out of the
    // format.
    EXPECT_EQ(book.style_table.dxfs_xml, "<dxfs count=\"1\"><dxf><font><b/></font></dxf></dxfs>");
    const raw_element* v = element(ws, "dataValidations");
    ASSERT_NE(v, nullptr);
    EXPECT_NE(v->xml.find("type=\"whole\""), std::string::npos) << v->xml;
    EXPECT_NE(v->xml.find("sqref=\"D3:D5\"><formula1>1</formula1><formula2>10</formula2>"), std::string::npos) << v->xml;
}

// A damaged record leaves its rule or validation out; the sheet is still read.
TEST(XlsCellRules, DamagedRecordsLeaveTheRuleOut) {
    struct damaged {
        const char* what;
        records sheet;
    };
    bytes many_ranges = condfmt_record(1, 0, 3, 0, 0);
    // Byte 12 is the range count, after two words and the four words of the bounds. The record
    // then claims 500 ranges and holds one.
    set16(many_ranges, 12, 500);
    bytes dv_cut = dv_whole_between(1, 2, 0, 3, 0);
    // The last four bytes are the two columns of the range; its rows stay, so the record ends in
    // the middle of a range.
    dv_cut.resize(dv_cut.size() - 4);
    const std::vector<damaged> cases = {
        {"a rule without its ranges", {{cf, cf_less_than(1)}}},
        {"ranges counted past the record", {{condfmt, many_ranges}, {cf, cf_less_than(1)}}},
        {"a font block cut short", {{condfmt, condfmt_record(1, 0, 3, 0, 0)}, {cf, cf_less_than(1, true)}}},
        {"more rules than announced", {{condfmt, condfmt_record(0, 0, 3, 0, 0)}, {cf, cf_less_than(1)}}},
        {"a validation cut in its ranges", {{dv, dv_cut}}},
        {"a validation counting more ranges than it holds", {{dv, dv_whole_between(1, 2, 0, 3, 0, 40)}}},
    };
    for (const damaged& d : cases) {
        SCOPED_TRACE(d.what);
        // Declared outside the macro because the statement inside ASSERT_NO_THROW has a scope of
        // its own, and the checks below need the result.
        workbook book;
        ASSERT_NO_THROW(book = read_sheet(d.sheet));
        EXPECT_EQ(element(book.sheets.at(0), "conditionalFormatting"), nullptr);
        EXPECT_EQ(element(book.sheets.at(0), "dataValidations"), nullptr);
        // A rule that is left out must not leave its format behind, or the dxfId numbers of other
        // rules would count a format that nothing uses.
        EXPECT_TRUE(book.style_table.dxfs_xml.empty());
    }
}

// The rules of later writers, one CONDFMT12 group each over B2:B10, and what each
// becomes; the written workbook is read back by python3-openpyxl.
TEST(XlsCellRules, ExtendedRulesBecomeTheirXlsxForms) {
    struct extended {
        const char* what;
        cf12_rule rule;
        std::string expected;  // in the <conditionalFormatting> element
    };
    // Sets what the case needs and leaves the rest at the defaults, among them priority 0 and no
    // format. The kind says how the rule is stored and the template what it means: several cases
    // below share kind 2 and differ in their template.
    const auto rule = [](unsigned kind, unsigned template_id, bytes tail = {}) {
        cf12_rule r;
        r.kind = kind, r.template_id = template_id, r.tail = std::move(tail);
        return r;
    };
    cf12_rule cell_value = rule(1, 0);
    // Operator 3 is "equal" and flag 0x02 is stop-if-true. The priority 7 is the one given in this
    // list, so the other rules are numbered from 8.
    cell_value.op = 3, cell_value.formula1 = tint(5), cell_value.flags = 0x02, cell_value.priority = 7;
    cell_value.dxf = dxfn12_fill(0xFFC7CE);
    cf12_rule top = rule(5, 5, filter(0x03, 10));
    top.dxf = dxfn12_fill(0x00B050);
    cf12_rule below_average = rule(2, 0x1A);
    // The first parameter is the number of standard deviations, written as stdDev="2".
    below_average.params = params16(2);
    cf12_rule begins = rule(2, 0x08);
    // The parameter 2 selects "begins with" among the text rules. The text attribute is expected
    // as ab, while the formula keeps its quotation marks.
    begins.formula1 = tstr("ab"), begins.params = params16(2);
    cf12_rule last_week = rule(2, 0x17);
    last_week.formula1 = tint(1);
    // The order of the cases matters: priorities run from 8 to 18 in this order, and the formats
    // are numbered as they come, 0 for the cell-value rule and 1 for the top 10 percent. A case
    // added in the middle changes the expected text of those after it.
    const std::vector<extended> cases = {
        {"a cell-value rule with stop-if-true, its priority and an RGB fill", cell_value,
         "<cfRule type=\"cellIs\" operator=\"equal\" dxfId=\"0\" priority=\"7\" stopIfTrue=\"1\"><formula>5</formula>"},
        {"a three-colour scale of RGB, theme and palette colours",
         rule(3, 2, color_scale({cfvo(2, 0), cfvo(5, 50), cfvo(3, 0)},
                                {cf_color(2, rgba(0xF8696B)), cf_color(3, 4, 0.25), cf_color(1, 10)})),
         "<cfRule type=\"colorScale\" priority=\"8\"><colorScale><cfvo type=\"min\"/><cfvo type=\"percentile\" val=\"50\"/>"
         "<cfvo type=\"max\"/><color rgb=\"FFF8696B\"/><color theme=\"4\" tint=\"0.25\"/><color rgb=\"FFFF0000\"/>"
         "</colorScale></cfRule>"},
        {"a data bar from a number to a formula, without its value",
         rule(4, 3, data_bar(0, 0, 100, cf_color(2, rgba(0x638EC6)), cfvo(1, 0), cfvo_formula(7, tref_absolute(0, 0)))),
         "<dataBar minLength=\"0\" maxLength=\"100\" showValue=\"0\"><cfvo type=\"num\" val=\"0\"/>"
         "<cfvo type=\"formula\" val=\"$A$1\"/><color rgb=\"FF638EC6\"/></dataBar>"},
        {"reversed arrows, icons only, one threshold that excludes its value",
         rule(6, 4, icon_set(0, 0x05, {{cfvo(4, 0), true}, {cfvo(4, 33), false}, {cfvo(4, 67), true}})),
         "<iconSet iconSet=\"3Arrows\" showValue=\"0\" reverse=\"1\"><cfvo type=\"percent\" val=\"0\"/>"
         "<cfvo type=\"percent\" val=\"33\" gte=\"0\"/><cfvo type=\"percent\" val=\"67\"/></iconSet>"},
        {"five quarters from formula thresholds",
         rule(6, 4, icon_set(16, 0, {{cfvo(1, 0), true}, {cfvo(1, 1), true}, {cfvo(1, 2), true},
                                     {cfvo_formula(7, tint(3)), true}, {cfvo(5, 90), true}})),
         "<iconSet iconSet=\"5Quarters\"><cfvo type=\"num\" val=\"0\"/><cfvo type=\"num\" val=\"1\"/>"
         "<cfvo type=\"num\" val=\"2\"/><cfvo type=\"formula\" val=\"3\"/><cfvo type=\"percentile\" val=\"90\"/>"},
        {"the top 10 percent", top, "<cfRule type=\"top10\" percent=\"1\" rank=\"10\" dxfId=\"1\" priority=\"12\"></cfRule>"},
        {"below average by two standard deviations", below_average,
         "<cfRule type=\"aboveAverage\" aboveAverage=\"0\" stdDev=\"2\" priority=\"13\"></cfRule>"},
        {"duplicate values", rule(2, 0x1B), "<cfRule type=\"duplicateValues\" priority=\"14\">"},
        {"unique values", rule(2, 0x07), "<cfRule type=\"uniqueValues\" priority=\"15\">"},
        {"text that begins with", begins,
         "<cfRule type=\"beginsWith\" operator=\"beginsWith\" text=\"ab\" priority=\"16\"><formula>\"ab\"</formula>"},
        {"no blanks", rule(2, 0x0A, {}), "<cfRule type=\"notContainsBlanks\" priority=\"17\">"},
        {"dates of last week", last_week,
         "<cfRule type=\"timePeriod\" timePeriod=\"lastWeek\" priority=\"18\"><formula>1</formula>"},
    };
    records sheet;
    for (const extended& c : cases) {
        // Each rule gets a group of its own, so a rule that is not understood cannot hide the
        // others. Rows 1 to 9 of column 1 are B2:B10.
        sheet.push_back({condfmt12, condfmt12_record(1, 1, 9, 1, 1)});
        sheet.push_back({cf12, cf12_record(c.rule)});
    }
    workbook book = read_sheet(sheet);
    std::string all;
    for (const raw_element& e : book.sheets.at(0).extra_elements)
        if (e.name == "conditionalFormatting") all += e.xml;
    for (const extended& c : cases) EXPECT_NE(all.find(c.expected), std::string::npos) << c.what;
    // Prints the joined XML once after the loop, since adding it to the message of each failed
    // case would repeat the whole text.
    if (::testing::Test::HasFailure()) std::cerr << all << "\n";
    // Two formats for twelve rules: a rule with the empty format adds none and has no dxfId.
    EXPECT_EQ(book.style_table.dxfs_xml,
              "<dxfs count=\"2\"><dxf><fill><patternFill><bgColor rgb=\"FFFFC7CE\"/></patternFill></fill></dxf>"
              "<dxf><fill><patternFill><bgColor rgb=\"FF00B050\"/></patternFill></fill></dxf></dxfs>");

    // Rows inserted above move every rule's range and formula, the points' kinds too.
    workbook moved = book;
    // Works on a copy, because the workbook saved further down must still have its ranges at
    // B2:B10. Two rows put in at row 1 move them to B4:B12, and the XML is looked at after
    // apply_pending_inserts.
    insert_rows(moved, 0, 1, 2);
    apply_pending_inserts(moved);
    std::string after;
    for (const raw_element& e : moved.sheets.at(0).extra_elements)
        if (e.name == "conditionalFormatting") after += e.xml;
    EXPECT_EQ(after.find("B2:B10"), std::string::npos) << after;
    EXPECT_NE(after.find("sqref=\"B4:B12\"><cfRule type=\"colorScale\""), std::string::npos) << after;
    EXPECT_NE(after.find("sqref=\"B4:B12\"><cfRule type=\"iconSet\""), std::string::npos) << after;

    // Without Python the test ends here as skipped; the checks above have run by then. What
    // follows asks a second, independent reader whether the written file holds the same rules.
    if (!std::filesystem::exists(SHEETCAST_PYTHON)) GTEST_SKIP() << "Debian's python3 is not installed";
    temp_dir tmp;
    const auto out = tmp.path() / "rules.xlsx";
    save_workbook(book, out.string());
    // Prints one line for each rule with its range, type, priority and points. A rule that is no
    // scale, bar or icon set has no points and prints an empty list.
    const char* script = R"(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
for cf in ws.conditional_formatting:
    for r in cf.rules:
        part = r.colorScale or r.dataBar or r.iconSet
        points = [(v.type, v.val) for v in part.cfvo] if part is not None else []
        print(str(cf.sqref), r.type, r.priority, points)
)";
    const auto result = run({SHEETCAST_PYTHON, "-c", script, out.string()});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // The lines are looked for as parts of the output, so the last four can stop after the type
    // and leave the priority open.
    for (const char* line : {"B2:B10 cellIs 7 []", "B2:B10 colorScale 8 [('min', None), ('percentile', 50.0), ('max', None)]",
                             "B2:B10 dataBar 9 [('num', 0.0), ('formula', '$A$1')]",
                             "B2:B10 iconSet 10 [('percent', 0.0), ('percent', 33.0), ('percent', 67.0)]",
                             "B2:B10 top10", "B2:B10 aboveAverage", "B2:B10 duplicateValues", "B2:B10 timePeriod"})
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

// A CFEX record gives a CF rule of the CONDFMT it names its priority, stop-if-true,
// template and format, or gives that CONDFMT the CF12 rule after it.
TEST(XlsCellRules, ExtensionRecordsApplyToTheirRule) {
    const bytes fill = dxfn12_fill(0x9C0006);
    // This bar is used three times below, and one of them should reach the sheet. Its lengths 10
    // and 90 are the defaults of the .xlsx form, so the expected element has no length attributes.
    cf12_rule bar;
    bar.kind = 4, bar.template_id = 3, bar.priority = 2;
    bar.tail = data_bar(0x02, 10, 90, cf_color(3, 5), cfvo(2, 0), cfvo(3, 0));
    // Group 5 has two rules over A2:A10 and group 6 one over C2:C10. The CFEX records come after
    // both groups, so the reader has to find the rule by group id and index, not by what came just
    // before. They also name rule 1 before rule 0, and group 9 does not exist.
    const workbook book = read_sheet({{condfmt, condfmt_record(2, 1, 9, 0, 0, 5)},
                                      {cf, cf_less_than(5)},
                                      {cf, cf_less_than(7)},
                                      {condfmt, condfmt_record(1, 1, 9, 2, 2, 6)},
                                      {cf, cf_less_than(9)},
                                      {cfex, cfex_record(5, 1, 5, 1, 0x02, params16(0x0300))},
                                      {cfex, cfex_record(5, 0, 0, 3, 0, params16(0), &fill)},
                                      {cfex, cfex_record(9, 0, 0, 9, 0, params16(0))},  // names no group
                                      {cfex, cfex_of_cf12(6)},
                                      {cf12, cf12_record(bar)},
                                      {cfex, cfex_of_cf12(9)},  // names no group: its CF12 is left out
                                      {cf12, cf12_record(bar)},
                                      {cf12, cf12_record(bar)}});  // follows no CFEX or CONDFMT12
    // Both groups are joined, as their elements have the same name.
    std::string all;
    for (const raw_element& e : book.sheets.at(0).extra_elements) all += e.xml;
    // Rule 1 became the bottom 3 (the filter's flags byte 0, its rank 3), first by priority.
    EXPECT_NE(all.find("<cfRule type=\"cellIs\" operator=\"lessThan\" dxfId=\"0\" priority=\"3\"><formula>5</formula>"),
              std::string::npos) << all;
    // The CFEX for this rule brought no format, so the rule keeps the bold font of its CF as
    // format 1. Format 0 belongs to rule 0, which stays a cell-value rule and takes the fill from
    // its CFEX.
    EXPECT_NE(all.find("<cfRule type=\"top10\" bottom=\"1\" rank=\"3\" dxfId=\"1\" priority=\"1\" stopIfTrue=\"1\"></cfRule>"),
              std::string::npos) << all;
    // The rule no CFEX extends follows the ones that have their priority.
    EXPECT_NE(all.find("sqref=\"C2:C10\"><cfRule type=\"cellIs\" operator=\"lessThan\" dxfId=\"2\" priority=\"4\">"
                       "<formula>9</formula></cfRule><cfRule type=\"dataBar\" priority=\"2\"><dataBar><cfvo type=\"min\"/>"
                       "<cfvo type=\"max\"/><color theme=\"5\"/></dataBar></cfRule></conditionalFormatting>"),
              std::string::npos) << all;
    // Searches again just behind the first bar. The expectation above has shown that there is one;
    // a second would come from the CF12 of group 9 or from the one that follows no CFEX.
    EXPECT_EQ(all.find("<dataBar", all.find("<dataBar") + 1), std::string::npos) << "one data bar only\n" << all;
    // A position equal to the length of the opening tag means that the fill is the first format,
    // number 0, so it replaced the bold font of rule 0 and was not added beside it.
    EXPECT_EQ(book.style_table.dxfs_xml.find("<dxf><fill><patternFill><bgColor rgb=\"FF9C0006\"/></patternFill></fill></dxf>"),
              std::string("<dxfs count=\"3\">").size()) << book.style_table.dxfs_xml;
}

// A damaged extended record leaves its rule out (or, for a CFEX, the rule as its CF
// says); the sheet is still read.
TEST(XlsCellRules, DamagedExtendedRecordsLeaveTheRuleOut) {
    // Wraps a colour scale, whole or damaged, in an otherwise sound CF12 record, so that the scale
    // is the one thing that can make the reader drop the rule.
    const auto scale = [](bytes tail) {
        cf12_rule r;
        r.kind = 3, r.template_id = 2, r.tail = std::move(tail);
        return cf12_record(r);
    };
    const bytes good_scale = color_scale({cfvo(2, 0), cfvo(3, 0)}, {cf_color(2, 0), cf_color(2, 0xFF)});
    bytes cut_scale = good_scale;
    // The last colour has 16 bytes, so six of them remain.
    cut_scale.resize(cut_scale.size() - 10);
    bytes too_many_points = good_scale;
    // Writes 3 into both counts, at bytes 3 and 4, while the data still holds two points and two
    // colours.
    set16(too_many_points, 3, 0x0303);
    cf12_rule big_dxf;
    // The size in front of the format now claims 5000 bytes, far more than the record has.
    big_dxf.dxf = no_dxfn12(), set32(big_dxf.dxf, 0, 5000), big_dxf.formula1 = tint(1);
    cf12_rule bad_extension;
    bad_extension.dxf = dxfn12_fill(0xFF, 400), bad_extension.formula1 = tint(1);
    cf12_rule cut_params;
    cut_params.formula1 = tint(1), cut_params.params = params16(0);
    bytes cut_params_record = cf12_record(cut_params);
    // This rule has no tail, so the record ends with its parameters: eight of the 16 bytes
    // announced are left.
    cut_params_record.resize(cut_params_record.size() - 8);
    bytes cf12_bad_formula;
    {
        cf12_rule r;
        // The formula's size is right, two bytes; it is the token 0xFF that cannot be turned into
        // text.
        r.formula1 = bytes{std::byte{0xFF}, std::byte{0}};
        cf12_bad_formula = cf12_record(r);
    }
    const std::vector<std::pair<const char*, bytes>> cases = {
        {"a colour scale cut in its colours", scale(cut_scale)},
        {"a colour scale counting more points than it holds", scale(too_many_points)},
        {"a point whose formula does not decompile",
         scale(color_scale({cfvo_formula(7, {std::byte{0xFF}}), cfvo(3, 0)}, {cf_color(2, 0), cf_color(2, 0)}))},
        {"a point of an unknown type", scale(color_scale({cfvo(6, 0), cfvo(3, 0)}, {cf_color(2, 0), cf_color(2, 0)}))},
        {"a point whose formula runs past the record", scale([] {
             // With no points and colours color_scale returns its six-byte header alone, to which
             // the damaged point is then added by hand. Three bytes follow where the point claims
             // 500.
             bytes b = color_scale({}, {});
             set16(b, 3, 0x0202);  // two points and two colours, of which the first claims 500 bytes
             put8(b, 7), put16(b, 500);
             return append(b, tint(1));
         }())},
        {"an icon set with the wrong number of icons", [] {
             cf12_rule r;
             // Two thresholds for a set that has another number of icons.
             r.kind = 6, r.template_id = 4, r.tail = icon_set(8, 0, {{cfvo(2, 0), true}, {cfvo(3, 0), true}});
             return cf12_record(r);
         }()},
        {"a data bar longer at its shortest than at its longest", [] {
             cf12_rule r;
             // The shortest length is 90 and the longest 10; each would be a valid percentage by
             // itself.
             r.kind = 4, r.template_id = 3, r.tail = data_bar(2, 90, 10, cf_color(2, 0), cfvo(2, 0), cfvo(3, 0));
             return cf12_record(r);
         }()},
        {"a format larger than the record", cf12_record(big_dxf)},
        {"a colour extension property larger than its format", cf12_record(bad_extension)},
        {"template parameters cut short", cut_params_record},
        {"a formula that does not decompile", cf12_bad_formula},
        {"a rule of an unknown kind", [] {
             cf12_rule r;
             // Neither the kind nor the template is one that the other tests use, so nothing but
             // the numbers is wrong here.
             r.kind = 9, r.template_id = 40;
             return cf12_record(r);
         }()},
        {"a record of its header only", frt_header(cf12)},
    };
    // The group announces one rule and gets just the damaged one, so when that is dropped no
    // element may be written at all, not even an empty one.
    for (const auto& [what, record] : cases) {
        SCOPED_TRACE(what);
        workbook book;
        ASSERT_NO_THROW(book = read_sheet({{condfmt12, condfmt12_record(1, 0, 3, 0, 0)}, {cf12, record}}));
        EXPECT_EQ(element(book.sheets.at(0), "conditionalFormatting"), nullptr);
    }
    // A CFEX cut short changes nothing of its rule.
    bytes cut_cfex = cfex_record(0, 0, 5, 1, 0x02, params16(0x0300));
    // Of the 43 bytes 31 remain, which cuts the parameters after four of their 16 bytes. Priority,
    // template and stop-if-true lie before the cut and are still readable, so the check below
    // proves that the record is taken whole or not at all.
    cut_cfex.resize(cut_cfex.size() - 12);
    // Both the CONDFMT and the CFEX have id 0, so the CFEX does name an existing rule.
    const workbook book = read_sheet({{condfmt, condfmt_record(1, 0, 3, 0, 0)}, {cf, cf_less_than(1)}, {cfex, cut_cfex}});
    const raw_element* c = element(book.sheets.at(0), "conditionalFormatting");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->xml.find("<cfRule type=\"cellIs\" operator=\"lessThan\" dxfId=\"0\" priority=\"1\"><formula>1</formula>"),
              std::string::npos) << c->xml;
}

// Rows inserted into a workbook made from an .xls move the ranges and formulas of its
// formats by condition and validations, as for an .xlsx template.
TEST(XlsCellRules, RangesBelowInsertedRowsMove) {
    auto read = [](const char* name) {
        const auto path = fixtures() / name;
        return read_workbook(path.string(), read_file(path));
    };
    workbook cond = read("conditional.xls");
    // Two rows go in at row 5. A range that begins above and ends at or below it grows, one that
    // begins at row 5 or below moves as a whole, and in a list each range is treated by itself.
    insert_rows(cond, 0, 5, 2);
    apply_pending_inserts(cond);
    std::string all;
    for (const raw_element& e : cond.sheets[0].extra_elements) all += e.xml;
    EXPECT_NE(all.find("sqref=\"A1:A22\""), std::string::npos) << all;
    EXPECT_NE(all.find("sqref=\"B7:B11\""), std::string::npos) << "B5:B9 moved down" << all;
    EXPECT_NE(all.find("D1:D7 D12:D17"), std::string::npos) << all;
    // Row 1 lies above the inserted rows, so this reference stays as it was.
    EXPECT_NE(all.find("<formula>$B$1</formula>"), std::string::npos) << all;

    workbook valid = read("validation.xls");
    // Three rows at row 1 push everything down. Both formulas move by three, the absolute $C$4 as
    // well as the relative H5: the dollar signs matter when a formula is copied, not when rows are
    // inserted.
    insert_rows(valid, 0, 1, 3);
    apply_pending_inserts(valid);
    const raw_element* v = element(valid.sheets[0], "dataValidations");
    ASSERT_NE(v, nullptr);
    EXPECT_NE(v->xml.find("sqref=\"A5:A23\""), std::string::npos) << v->xml;
    EXPECT_NE(v->xml.find("<formula1>ISNUMBER(H5)</formula1>"), std::string::npos) << v->xml;
    EXPECT_NE(v->xml.find("<formula1>$C$4</formula1>"), std::string::npos) << v->xml;
}

}  // namespace
}  // namespace sheet::xls
