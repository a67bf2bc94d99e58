// Charts of .xls sheets: the chart substream read into groups and series (each chart
// group's kind and grouping, references, titles, cached values, colours), damaged
// chart records leaving their element out, and the charts of a LibreOffice-made
// fixture moving with their table when rows are inserted.
#include "spreadsheet/xls/charts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "spreadsheet/engine.h"
#include "spreadsheet/xls/builders.h"
#include "spreadsheet/xls/compound_file.h"
#include "spreadsheet/xls/formula_decompiler.h"
#include "spreadsheet/xls/test_support.h"
#include "spreadsheet/xls/xls_reader.h"
#include "spreadsheet/xlsx/packager.h"

namespace sheet::xls {
namespace {

using namespace sheet::xls::testing;
using record = std::pair<std::uint16_t, bytes>;

bytes le(std::initializer_list<unsigned> words) {
    bytes b;
    for (unsigned w : words) put16(b, w);
    return b;
}

// A chart group: CHARTFORMAT, then the group's record in its block.
std::vector<record> group(std::uint16_t id, const bytes& data, bool varied = false) {
    bytes format(16, std::byte{0});
    put16(format, varied ? 1 : 0);
    put16(format, 0);
    return {{0x1014, format}, {0x1033, {}}, {id, data}, {0x1034, {}}};
}

// A series whose values are the formula tokens given (BRAI of kind 1, a reference).
std::vector<record> series(const bytes& value_tokens, std::uint16_t claimed_length = 0xFFFF) {
    bytes brai = {std::byte{1}, std::byte{2}};
    put16(brai, 0);
    put16(brai, 0);
    put16(brai, claimed_length == 0xFFFF ? value_tokens.size() : claimed_length);
    brai.insert(brai.end(), value_tokens.begin(), value_tokens.end());
    return {{0x1003, le({1, 1, 4, 4, 1, 0})}, {0x1033, {}}, {0x1051, brai}, {0x1034, {}}};
}

// The tokens of a reference to the first sheet's B2:B5 (tArea3d).
bytes area_tokens() {
    bytes t = {std::byte{0x3B}};
    for (unsigned v : {0u, 1u, 4u, 1u, 1u}) put16(t, v);  // absolute: no relative flags
    return t;
}

struct read_result {
    bool ended = false;
    chart_data chart;
};

read_result read(const std::vector<std::vector<record>>& pieces, bool with_eof = true) {
    biff_stream s;
    s.record(0x0809, bof(0x0020));
    for (const auto& piece : pieces)
        for (const auto& [id, data] : piece) s.record(id, data);
    if (with_eof) s.record(0x000A, {});
    record_reader rec(s.data());
    rec.next();
    read_result r;
    const chart_formula formula = [](std::span<const std::byte> tokens) -> std::optional<std::string> {
        formula_context context;
        context.sheet_names = {"Data"};
        context.books = {{formula_context::book_kind::self, {}}};
        context.sheet_ranges = {{0, 0, 0}};
        return decompile(tokens, {}, context, {0, 0}).text;
    };
    r.ended = read_chart(rec, formula, r.chart);
    return r;
}

struct kind_case {
    const char* what;
    std::vector<record> group;
    const char* expected;  // in the chart part, or nullptr: no chart part; "" an empty chart
};

TEST(XlsCharts, EachGroupRecordBecomesItsChartKind) {
    const kind_case cases[] = {
        {"clustered columns", group(0x1017, le({0, 150, 0})), "<c:barDir val=\"col\"/><c:grouping val=\"clustered\"/>"},
        {"stacked bars", group(0x1017, le({0xFF9C, 150, 3})), "<c:barDir val=\"bar\"/><c:grouping val=\"stacked\"/>"},
        {"percent columns", group(0x1017, le({0xFF9C, 50, 6})), "<c:grouping val=\"percentStacked\"/>"},
        {"line", group(0x1018, le({0})), "<c:lineChart><c:grouping val=\"standard\"/>"},
        {"stacked line", group(0x1018, le({1})), "<c:lineChart><c:grouping val=\"stacked\"/>"},
        {"percent area", group(0x101A, le({3})), "<c:areaChart><c:grouping val=\"percentStacked\"/>"},
        {"pie", group(0x1019, le({0, 0, 0}), true), "<c:pieChart><c:varyColors val=\"1\"/>"},
        {"doughnut", group(0x1019, le({90, 50, 0}), true), "<c:holeSize val=\"50\"/>"},
        {"scatter", group(0x101B, le({100, 1, 0})), "<c:scatterChart>"},
        {"bubbles keep their place as an empty chart", group(0x101B, le({100, 1, 1})), ""},
        {"radar keeps its place as an empty chart", group(0x103E, le({0, 0})), ""},
        {"bar of pie keeps its place as an empty chart", [] {
             auto g = group(0x1019, le({0, 0, 0}));
             g.insert(g.end() - 1, {0x1061, bytes(22, std::byte{0})});
             return g;
         }(), ""},
        {"a group record cut short keeps its place as an empty chart", group(0x1017, le({0})), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = read({c.group, series(area_tokens())});
        ASSERT_TRUE(r.ended);
        const auto xml = chart_part_xml(r.chart);
        if (!c.expected) {
            EXPECT_FALSE(xml);
            continue;
        }
        ASSERT_TRUE(xml);
        if (!*c.expected) {
            EXPECT_EQ(xml->find("<c:ser>"), std::string::npos) << *xml;
            EXPECT_NE(xml->find("<c:barChart><c:barDir val=\"col\"/>"), std::string::npos) << *xml;
            EXPECT_NE(xml->find("<c:valAx>"), std::string::npos) << *xml;
            continue;
        }
        EXPECT_NE(xml->find(c.expected), std::string::npos) << *xml;
        EXPECT_NE(xml->find("<c:f>Data!$B$2:$B$5</c:f>"), std::string::npos) << *xml;
        const bool round = std::string_view(c.what) == "pie" || std::string_view(c.what) == "doughnut";
        EXPECT_EQ(xml->find("<c:valAx>") == std::string::npos, round) << "axes for all but round charts";
    }
}

TEST(XlsCharts, TitlesLegendColoursAndCachedValuesAreRead) {
    bytes text(32, std::byte{0});
    bytes title = le({0});
    put8(title, 5);
    put8(title, 0);
    put_ascii(title, "Sales");
    bytes axis_title = le({0});
    put8(axis_title, 5);
    put8(axis_title, 0);
    put_ascii(axis_title, "Units");
    bytes legend(16, std::byte{0});
    put8(legend, 2);  // top
    put8(legend, 1);
    put16(legend, 0);
    bytes fill;
    put32(fill, 0x00332211);  // red 0x11, green 0x22, blue 0x33
    put32(fill, 0);
    for (unsigned v : {1u, 0u, 8u, 9u}) put16(fill, v);
    bytes value = number_cell(2, 0, 0, 7.5);
    bytes label = le({1, 0, 0, 3});
    put8(label, 0);
    put_ascii(label, "Feb");
    auto s = series(area_tokens());
    s.insert(s.end() - 1, {{0x1006, le({0xFFFF, 0, 0, 0})}, {0x1033, {}}, {0x100A, fill}, {0x1034, {}}});
    auto g = group(0x1017, le({0, 150, 0}));
    g.insert(g.end() - 1, {{0x1015, legend}});
    const auto r = read({g, s,
                         {{0x1025, text}, {0x1033, {}}, {0x100D, title}, {0x1027, le({1, 0, 0})}, {0x1034, {}}},
                         {{0x1025, text}, {0x1033, {}}, {0x100D, axis_title}, {0x1027, le({2, 0, 0})}, {0x1034, {}}},
                         {{0x1065, le({1})}, {0x0203, value}, {0x1065, le({2})}, {0x0204, label}}});
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.chart.title, "Sales");
    EXPECT_EQ(r.chart.value_title, "Units");
    EXPECT_EQ(r.chart.legend, 2);
    ASSERT_EQ(r.chart.series.size(), 1u);
    const chart_series& x = r.chart.series[0];
    EXPECT_EQ(x.fill, 0x112233u);
    ASSERT_EQ(x.values.size(), 3u);
    EXPECT_EQ(x.values[2], 7.5);
    EXPECT_FALSE(x.values[0]);
    ASSERT_EQ(x.categories.size(), 2u);
    EXPECT_EQ(x.categories[1], "Feb");
    const auto xml = chart_part_xml(r.chart);
    ASSERT_TRUE(xml);
    for (const char* part : {"<a:t>Sales</a:t>", "<c:legendPos val=\"t\"/>", "<a:srgbClr val=\"112233\"/>",
                             "<c:pt idx=\"2\"><c:v>7.5</c:v></c:pt>"})
        EXPECT_NE(xml->find(part), std::string::npos) << part << "\n" << *xml;
}

TEST(XlsCharts, DamagedChartRecordsLeaveTheirElementOut) {
    const auto g = group(0x1017, le({0, 150, 0}));
    // A reference that claims more tokens than its record holds: the series has no
    // values, and a chart of no series still writes its frame.
    auto r = read({g, series(area_tokens(), 400)});
    ASSERT_TRUE(r.ended);
    ASSERT_EQ(r.chart.series.size(), 1u);
    EXPECT_TRUE(r.chart.series[0].values_ref.empty());
    auto xml = chart_part_xml(r.chart);
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->find("<c:ser>"), std::string::npos);

    // Formats and cached values of series that do not exist, a cached value far past
    // the points a chart holds, END records without BEGIN, BEGIN nested deeper than
    // any chart: all ignored.
    std::vector<record> odd = {{0x1034, {}}, {0x1034, {}}, {0x1006, le({0xFFFF, 9, 0, 0})}, {0x1033, {}},
                               {0x1007, bytes(12, std::byte{0})}, {0x1034, {}}, {0x1065, le({1})},
                               {0x0203, number_cell(0, 7, 0, 1)}, {0x0203, number_cell(60000, 0, 0, 1)}};
    for (int i = 0; i < 200; ++i) odd.push_back({0x1033, {}});
    r = read({g, series(area_tokens()), odd});
    ASSERT_TRUE(r.ended);
    ASSERT_EQ(r.chart.series.size(), 1u);
    EXPECT_TRUE(r.chart.series[0].values.empty());
    EXPECT_TRUE(chart_part_xml(r.chart));

    // A substream inside the chart is skipped to its own EOF; the chart's EOF ends it.
    r = read({g, {{0x0809, bof(0x0020)}, {0x1003, le({1, 1, 4, 4, 1, 0})}, {0x000A, {}}}, series(area_tokens())});
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.chart.series.size(), 1u);

    // A stream that ends before the chart's EOF.
    r = read({g, series(area_tokens())}, false);
    EXPECT_FALSE(r.ended);
}

// A chart sheet becomes a chart sheet part whose drawing's one frame shows the chart;
// one of a kind not written keeps its place with an empty chart, and a workbook of
// chart sheets alone gets a worksheet after them.
TEST(XlsCharts, ChartSheetsBecomeChartSheetParts) {
    const std::vector<std::pair<std::uint16_t, bytes>> globals = {{0x01AE, le({2, 0x0401})}, {0x0017, le({1, 0, 0, 0})}};
    auto chart_records = [](const std::vector<record>& g) {
        std::vector<record> all;
        for (const auto& piece : {g, series(area_tokens())}) all.insert(all.end(), piece.begin(), piece.end());
        return all;
    };
    const auto columns = chart_records(group(0x1017, le({0, 150, 0})));
    const auto radar = chart_records(group(0x103E, le({0, 0})));
    workbook book = [&] {
        const bytes file = build_compound_file({{"Workbook", workbook_stream({{"Data", 0, 0, 0x0010, {{0x0203, number_cell(1, 1, 0, 5)}}},
                                                                             {"Chart", 0, 2, 0x0020, columns},
                                                                             {"Radar", 0, 2, 0x0020, radar}},
                                                                            globals)}})
                               .file;
        return read_workbook("built.xls", file);
    }();
    ASSERT_EQ(book.sheets.size(), 3u) << "the radar chart sheet keeps its place";
    EXPECT_EQ(book.sheets[2].name, "Radar");
    EXPECT_EQ(book.sheets[2].kind, sheet_kind::chartsheet);
    const worksheet& sheet = book.sheets[1];
    EXPECT_EQ(sheet.name, "Chart");
    EXPECT_EQ(sheet.kind, sheet_kind::chartsheet);
    ASSERT_EQ(sheet.relationships.size(), 1u);
    EXPECT_NE(sheet.raw_part.find("<drawing r:id=\"" + sheet.relationships[0].id + "\"/>"), std::string::npos) << sheet.raw_part;
    const package_part* drawing = book.find_part(sheet.relationships[0].target);
    ASSERT_NE(drawing, nullptr);
    EXPECT_NE(drawing->data.find("<xdr:absoluteAnchor>"), std::string::npos);
    const package_part* chart = book.find_part("/xl/charts/chart1.xml");
    ASSERT_NE(chart, nullptr);
    EXPECT_NE(chart->data.find("<c:f>Data!$B$2:$B$5</c:f>"), std::string::npos) << chart->data;

    // Written and read back as an .xlsx package, the chart sheet is still one.
    temp_dir tmp;
    const auto out = tmp.path() / "out.xlsx";
    save_workbook(book, out.string());
    if (const char* keep = std::getenv("SHEETCAST_KEEP_OUTPUT"))
        std::filesystem::copy_file(out, std::filesystem::path(keep) / "chart_sheet.xlsx",
                                   std::filesystem::copy_options::overwrite_existing);
    const workbook again = open_workbook(out.string());
    ASSERT_EQ(again.sheets.size(), 3u);
    EXPECT_EQ(again.sheets[1].kind, sheet_kind::chartsheet);
    EXPECT_EQ(again.sheets[2].kind, sheet_kind::chartsheet);

    const bytes alone = build_compound_file({{"Workbook", workbook_stream({{"Sheet1", 0, 2, 0x0020, columns}}, globals)}}).file;
    const workbook charts_only = read_workbook("built.xls", alone);
    ASSERT_EQ(charts_only.sheets.size(), 2u);
    EXPECT_EQ(charts_only.sheets[0].kind, sheet_kind::chartsheet);
    EXPECT_EQ(charts_only.sheets[1].kind, sheet_kind::worksheet);
    EXPECT_EQ(charts_only.sheets[1].name, "Sheet2");
}

// Every byte of the fixture's chart substreams damaged in turn: the workbook is read
// (its charts, or what of them is sound) and written as a package that reads back, or
// refused with a read error, never worse.
TEST(XlsCharts, DamagedBytesOfChartSubstreamsAreSurvived) {
    const bytes file = read_file(fixtures() / "charts.xls");
    const bytes stream = *compound_file(file).read_stream("Workbook");
    // The chart substreams: from each BOF of type chart to the EOF after it.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t pos = 0, start = 0; pos + 4 <= stream.size();) {
        const unsigned id = std::to_integer<unsigned>(stream[pos]) | std::to_integer<unsigned>(stream[pos + 1]) << 8;
        const std::size_t length = std::to_integer<std::size_t>(stream[pos + 2]) | std::to_integer<std::size_t>(stream[pos + 3]) << 8;
        if (id == 0x0809 && pos + 8 <= stream.size() && std::to_integer<unsigned>(stream[pos + 6]) == 0x20) start = pos;
        if (id == 0x000A && start) spans.emplace_back(std::exchange(start, 0), pos + 4);
        pos += 4 + length;
    }
    ASSERT_EQ(spans.size(), 5u);
    std::size_t read = 0, refused = 0;
    for (const auto& [first, last] : spans)
        for (std::size_t n = first + 4; n < last; ++n) {
            bytes damaged = stream;
            damaged[n] = std::byte{0xFF};
            try {
                const workbook book = read_workbook("damaged.xls", build_compound_file({{"Workbook", damaged}}).file);
                // What was read makes a package that our reader takes back.
                const std::string package = xlsx::write_package(book);
                (void)xlsx::read_package(std::as_bytes(std::span(package)), "damaged.xlsx");
                ++read;
            } catch (const read_error&) {
                ++refused;
            }
        }
    EXPECT_GT(read, refused) << "most damage inside a chart leaves the workbook readable";
}

// Rows inserted above the table move the charts on its sheet and the references of
// every chart that draws it, the chart on the other sheet included.
TEST(XlsCharts, RowsInsertedAboveTheTableMoveAnchorsAndReferences) {
    const auto path = fixtures() / "charts.xls";
    workbook book = read_workbook(path.string(), read_file(path));
    insert_rows(book, 0, 1, 2);
    apply_pending_inserts(book);
    const package_part* drawing = nullptr;
    for (const relationship& r : book.sheets[0].relationships)
        if (r.type.ends_with("/drawing")) drawing = book.find_part(r.target);
    ASSERT_NE(drawing, nullptr);
    EXPECT_NE(drawing->data.find("<xdr:row>3</xdr:row>"), std::string::npos) << "the charts at row 2 moved by two";
    EXPECT_NE(drawing->data.find("<xdr:row>19</xdr:row>"), std::string::npos) << "the line chart at row 18 too";
    EXPECT_EQ(drawing->data.find("<xdr:row>1</xdr:row>"), std::string::npos) << drawing->data;
    std::size_t charts = 0;
    for (const package_part& p : book.parts) {
        if (!p.name.starts_with("/xl/charts/")) continue;
        ++charts;
        EXPECT_NE(p.data.find("<c:f>Sales!$B$4:$B$7</c:f>"), std::string::npos) << p.name << "\n" << p.data;
        EXPECT_NE(p.data.find("<c:f>Sales!$A$4:$A$7</c:f>"), std::string::npos) << p.name;
        EXPECT_NE(p.data.find("<c:f>Sales!B3</c:f>"), std::string::npos) << p.name << ": the series name";
        EXPECT_EQ(p.data.find("$B$2"), std::string::npos) << p.name;
    }
    EXPECT_EQ(charts, 5u);
}

}  // namespace
}  // namespace sheet::xls
