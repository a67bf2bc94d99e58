// Charts placed on a BIFF8 sheet (see charts.h).
#include "spreadsheet/xls/charts.h"

#include <algorithm>
#include <cstdio>

#include "spreadsheet/xls/formula_decompiler.h"
#include "spreadsheet/xlsx/namespaces.h"
#include "spreadsheet/xlsx/xml_writer.h"

namespace sheet::xls {

namespace {

// Identifiers of the BIFF records that read_chart looks at. Records not listed still count there:
// the default case notes their id, so a BEGIN after one opens a block owned by that id, and the
// matching END closes that block and not an outer one.
enum : std::uint16_t {
    rec_eof = 0x000A,
    rec_blank = 0x0201,
    rec_number = 0x0203,
    rec_label = 0x0204,
    rec_bof = 0x0809,
    rec_series = 0x1003,
    rec_dataformat = 0x1006,
    rec_lineformat = 0x1007,
    rec_areaformat = 0x100A,
    rec_seriestext = 0x100D,
    rec_chartformat = 0x1014,
    rec_legend = 0x1015,
    rec_bar = 0x1017,
    rec_line = 0x1018,
    rec_pie = 0x1019,
    rec_area = 0x101A,
    rec_scatter = 0x101B,
    rec_text = 0x1025,
    rec_objectlink = 0x1027,
    rec_begin = 0x1033,
    rec_end = 0x1034,
    rec_sertocrt = 0x1045,
    rec_brai = 0x1051,
    rec_boppop = 0x1061,
    rec_siindex = 0x1065,
};

// Compared with the type of a drawing object in add_charts; a chart whose object has another type
// is not placed.
constexpr std::uint16_t object_chart = 0x0005;
// A chart holds at most 255 series of 32,000 points; cached values past these are
// not read (a record could otherwise make a vector of any size).
constexpr std::size_t max_series = 255;
constexpr std::size_t max_points = 32000;
constexpr std::size_t max_depth = 64;

constexpr std::string_view rel_chart = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart";
// Serves twice: as the namespace of the chart elements and as the uri by which a graphic frame
// says that its content is a chart.
constexpr std::string_view chart_ns = "http://schemas.openxmlformats.org/drawingml/2006/chart";

// What a block belongs to: the record before its BEGIN, and the series or text it is.
struct block {
    std::uint16_t owner = 0;
    // What it points into depends on owner: out.series for a series or data format block, texts
    // for a text block. It is -1 for the other owners, for a series past max_series and for a data
    // format that is not for a whole series.
    std::int32_t index = -1;
};

struct text_item {
    std::string text;
    std::uint16_t link = 0;  // wLinkObj of its OBJECTLINK: 1 chart title, 2 value axis, 3 category axis
};

// Grows the vector to reach the index, so points may arrive in any order and with gaps. Writing
// index 3 into an empty vector of optionals makes four entries, of which 0 to 2 stay nullopt. An
// index from max_points on is dropped, which bounds the memory a 16-bit index from the file can
// claim.
template <class T> void put_at(std::vector<T>& v, std::size_t i, T value) {
    if (i >= max_points) return;
    if (v.size() <= i) v.resize(i + 1);
    v[i] = std::move(value);
}

// Reads four bytes: red, green, blue and one that is skipped. The bytes 12 34 56 00 give 0x123456,
// the order that hex_rgb prints. The caller checks rec.ok() afterwards.
std::uint32_t long_rgb(record_reader& rec) {
    const std::uint32_t r = rec.u8(), g = rec.u8(), b = rec.u8();
    rec.skip(1);
    return (r << 16) | (g << 8) | b;
}

// The mask keeps the result to six digits, so it fits the buffer with its terminator. Small values
// are padded: 0xFF gives "0000FF".
std::string hex_rgb(std::uint32_t rgb) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06X", rgb & 0xFFFFFF);
    return buf;
}

}  // namespace

// Expects the chart's own BOF to be consumed already, since a BOF met here counts as the start of
// a nested substream. The first switch in the loop tracks which record owns which block, the
// second takes values by the block they lie in. On false, out may already hold series and groups,
// but no titles have been set.
bool read_chart(record_reader& rec, const chart_formula& formula, chart_data& out) {
    std::vector<block> blocks;
    block last;  // the record a BEGIN would open a block of
    std::vector<text_item> texts;
    std::uint16_t cache_kind = 0;      // SIINDEX: 1 values, 2 categories
    // Searches from the innermost block outwards, so a record deep inside a series still finds
    // that series.
    auto owner_of = [&](std::uint16_t id) -> const block* {
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
            if (it->owner == id) return &*it;
        return nullptr;
    };
    // Null outside a series block and for a series past max_series, so callers must test it. The
    // pointer goes into out.series and does not survive the next SERIES record, which may
    // reallocate the vector; it is used within one record only.
    auto current_series = [&]() -> chart_series* {
        const block* b = owner_of(rec_series);
        return b && b->index >= 0 ? &out.series[static_cast<std::size_t>(b->index)] : nullptr;
    };
    std::size_t nested = 0;  // substreams inside the chart, which are skipped
    // Every step reads a record, so the loop ends with the stream.
    while (rec.next()) {
        const std::uint16_t id = rec.id();
        // The order of these tests matters. A nested BOF raises the count to 1 and its content is
        // skipped; its EOF lowers the count to 0 but is itself skipped by the id test below. The
        // next EOF then finds the count at 0 and ends the chart.
        if (id == rec_bof) ++nested;
        if (id == rec_eof && nested == 0) break;
        if (id == rec_eof) --nested;
        if (nested > 0 || id == rec_eof) continue;
        switch (id) {
        case rec_begin:
            // The block takes the record just before the BEGIN as its owner. Clearing last
            // afterwards keeps a BEGIN that directly follows another BEGIN or an END from
            // inheriting that owner a second time.
            if (blocks.size() < max_depth) blocks.push_back(last);
            last = {};
            continue;
        case rec_end:
            if (!blocks.empty()) blocks.pop_back();
            last = {};
            continue;
        case rec_series:
            last = {id, -1};
            // A series over the limit keeps index -1. Its block is still tracked, so its
            // references, names and group are ignored and don't land in the series before it.
            if (out.series.size() < max_series) {
                out.series.emplace_back();
                last.index = static_cast<std::int32_t>(out.series.size() - 1);
            }
            continue;
        case rec_text:
            texts.emplace_back();
            last = {id, static_cast<std::int32_t>(texts.size() - 1)};
            continue;
        case rec_dataformat: {
            // Point 0xFFFF means the format is for the whole series. A format of a single point
            // gets -1, so its colours are not taken for the series.
            const std::uint16_t point = rec.u16(), series = rec.u16();
            last = {id, rec.ok() && point == 0xFFFF ? static_cast<std::int32_t>(series) : -1};
            continue;
        }
        case rec_chartformat: {
            rec.skip(16);
            const std::uint16_t flags = rec.u16(), order = rec.u16();
            chart_group g;
            g.varied = (flags & 0x0001) != 0;
            g.order = order;
            // The group is added before its kind is known; the BAR, LINE, PIE, AREA or SCATTER
            // record inside its block fills in the last group of the list.
            if (rec.ok()) out.groups.push_back(g);
            last = {id, -1};
            continue;
        }
        default: last = {id, -1}; break;
        }
        // The block the record lies in, not the one it may open. The cases below test its owner
        // because the same record types occur in several places, such as a SERIESTEXT in a series
        // or in a text.
        const block* top = blocks.empty() ? nullptr : &blocks.back();
        switch (id) {
        case rec_brai: {
            const std::uint8_t kind = rec.u8(), source = rec.u8();
            rec.skip(4);  // flags, number format
            const std::size_t length = rec.u16();
            const auto tokens = rec.bytes(length);
            chart_series* s = current_series();
            // Only source 2 with tokens is taken as a formula, and only directly in the series
            // block, not in a block nested within it.
            if (!rec.ok() || !s || source != 2 || length == 0 || top == nullptr || top->owner != rec_series) break;
            auto text = formula(tokens);
            // With a formula that is refused the reference stays empty, and the series is written
            // with its cached values as literals.
            if (!text) break;
            if (kind == 0) s->name_ref = std::move(*text);
            else if (kind == 1) s->values_ref = std::move(*text);
            else if (kind == 2) s->categories_ref = std::move(*text);
            break;
        }
        case rec_seriestext: {
            rec.skip(2);
            const std::size_t count = rec.u8();
            std::string text = rec.chars(count);
            if (!rec.ok() || !top) break;
            if (top->owner == rec_series) {
                // Inside a series this is the name as text. When the series also has a name
                // formula, series_xml writes it as the cached value of that reference.
                if (chart_series* s = current_series()) s->name = std::move(text);
            } else if (top->owner == rec_text && top->index >= 0) {
                texts[static_cast<std::size_t>(top->index)].text = std::move(text);
            }
            break;
        }
        case rec_objectlink: {
            const std::uint16_t link = rec.u16();
            if (rec.ok() && top && top->owner == rec_text && top->index >= 0)
                texts[static_cast<std::size_t>(top->index)].link = link;
            break;
        }
        case rec_sertocrt: {
            const std::uint16_t group = rec.u16();
            // The number is matched with a group's order in chart_part_xml, not with its position
            // in out.groups.
            if (chart_series* s = current_series(); s && rec.ok() && top && top->owner == rec_series) s->group = group;
            break;
        }
        case rec_lineformat:
        case rec_areaformat: {
            // Line and area formats also occur outside data formats, where they belong to other
            // parts of the chart, so the owner is tested first. The index comes straight from the
            // file and must be checked against the series read so far.
            if (!top || top->owner != rec_dataformat || top->index < 0 ||
                static_cast<std::size_t>(top->index) >= out.series.size())
                break;
            const std::uint32_t fore = long_rgb(rec);
            std::uint16_t flags = 0, pattern = 1;
            if (id == rec_lineformat) {
                pattern = rec.u16();  // line style, 5 none
                rec.skip(2);
                flags = rec.u16();
            } else {
                rec.skip(4);
                pattern = rec.u16();  // fill pattern, 0 none
                flags = rec.u16();
            }
            if (!rec.ok() || (flags & 0x0001)) break;  // automatic: the default palette
            chart_series& s = out.series[static_cast<std::size_t>(top->index)];
            if (id == rec_lineformat && pattern != 5) s.line = fore;
            if (id == rec_areaformat && pattern != 0) s.fill = fore;
            break;
        }
        case rec_bar:
        case rec_line:
        case rec_area:
        case rec_pie:
        case rec_scatter: {
            if (!top || top->owner != rec_chartformat || out.groups.empty()) break;
            chart_group& g = out.groups.back();
            if (id == rec_bar) {
                const std::int16_t overlap = rec.i16();
                const std::uint16_t gap = rec.u16(), flags = rec.u16();
                if (!rec.ok()) break;
                g.type = chart_group::kind::bar;
                // The record counts overlap with the opposite sign of the written attribute: -100
                // in the file, as stacked bars have it, becomes 100. The negation is done as int,
                // so even -32768 becomes 32768 without overflow and is then clamped to 100.
                g.overlap = static_cast<std::int16_t>(std::clamp<int>(-overlap, -100, 100));
                g.gap = std::min<std::uint16_t>(gap, 500);
                g.horizontal = (flags & 0x0001) != 0;
                g.stacked = (flags & 0x0002) != 0;
                g.percent = (flags & 0x0004) != 0;
            } else if (id == rec_line || id == rec_area) {
                const std::uint16_t flags = rec.u16();
                if (!rec.ok()) break;
                g.type = id == rec_line ? chart_group::kind::line : chart_group::kind::area;
                g.stacked = (flags & 0x0001) != 0;
                g.percent = (flags & 0x0002) != 0;
            } else if (id == rec_pie) {
                const std::uint16_t angle = rec.u16(), hole = rec.u16();
                if (!rec.ok()) break;
                // Pie and doughnut share one record and differ by the hole size: 0 is a pie, 50 a
                // doughnut. The clamp below raises the hole of a pie to 10 as well, which has no
                // effect because chart_part_xml writes the hole for doughnuts only.
                g.type = hole > 0 ? chart_group::kind::doughnut : chart_group::kind::pie;
                g.first_angle = std::min<std::uint16_t>(angle, 360);
                g.hole = std::clamp<std::uint16_t>(hole, 10, 90);
            } else {
                rec.skip(4);
                const std::uint16_t flags = rec.u16();
                // Bubbles are a kind of their own, not written.
                if (rec.ok() && !(flags & 0x0001)) g.type = chart_group::kind::scatter;
            }
            break;
        }
        case rec_boppop:
            // A pie whose small slices are drawn apart as a bar or a second pie: a
            // kind of its own, not written.
            if (top && top->owner == rec_chartformat && !out.groups.empty()) out.groups.back().type = chart_group::kind::other;
            break;
        case rec_legend: {
            rec.skip(16);
            const std::uint8_t where = rec.u8();
            if (rec.ok() && top && top->owner == rec_chartformat) out.legend = where;
            break;
        }
        case rec_siindex:
            cache_kind = rec.u16();
            // A kind that could not be read becomes 0, so the cached cells after it are skipped
            // and not filed under the kind before.
            if (!rec.ok()) cache_kind = 0;
            break;
        case rec_number:
        case rec_label:
        case rec_blank: {
            // Cached cells use the fields of worksheet cells: the row is the point and the column
            // is the series. For point 4 of series 1 the row is 4 and the column 1.
            const std::size_t point = rec.u16(), series = rec.u16();
            rec.skip(2);
            if (series >= out.series.size() || cache_kind == 0 || cache_kind > 2) break;
            chart_series& s = out.series[series];
            if (id == rec_number) {
                const double v = rec.f64();
                if (!rec.ok()) break;
                // Numbers can be values or categories, and the last SIINDEX tells which. Text is
                // kept for categories only, and a blank stores nothing, so its place stays nullopt
                // if a later point grows the vector.
                if (cache_kind == 1) put_at(s.values, point, std::optional<double>(v));
                else put_at(s.category_numbers, point, std::optional<double>(v));
            } else if (id == rec_label) {
                std::string text = rec.string16();
                if (!rec.ok()) break;
                if (cache_kind == 2) put_at(s.categories, point, std::optional<std::string>(std::move(text)));
            }
            break;
        }
        default: break;
        }
    }
    // The loop also ends when the records run out. If the last one was not an EOF, the chart was
    // cut short and is refused.
    if (rec.id() != rec_eof) return false;
    // Titles are given out only now because a text and its OBJECTLINK are separate records, so the
    // role of a text is not known when its characters are read. Texts with another link are
    // dropped, and of two with the same link the later one wins.
    for (text_item& t : texts) {
        if (t.link == 1) out.title = std::move(t.text);
        else if (t.link == 2) out.value_title = std::move(t.text);
        else if (t.link == 3) out.category_title = std::move(t.text);
    }
    return true;
}

namespace {

void rich_text(std::string& x, const std::string& text) {
    x += "<c:tx><c:rich><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>";
    xlsx::append_escaped(x, text);
    x += "</a:t></a:r></a:p></c:rich></c:tx>";
}

void title(std::string& x, const std::string& text) {
    x += "<c:title>";
    rich_text(x, text);
    x += "<c:overlay val=\"0\"/></c:title>";
}

void formula_ref(std::string& x, const std::string& ref) {
    x += "<c:f>";
    xlsx::append_escaped(x, ref);
    x += "</c:f>";
}

void number_points(std::string& x, const std::vector<std::optional<double>>& values) {
    // The count includes the gaps while the loop writes only the points that exist. The values 1,
    // none, 3 give a count of 3 and points with idx 0 and 2, so the reader keeps the gap in its
    // place.
    x += "<c:formatCode>General</c:formatCode><c:ptCount val=\"" + std::to_string(values.size()) + "\"/>";
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i]) x += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + formula_number(*values[i]) + "</c:v></c:pt>";
}

void string_points(std::string& x, const std::vector<std::optional<std::string>>& values) {
    x += "<c:ptCount val=\"" + std::to_string(values.size()) + "\"/>";
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i]) {
            x += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>";
            xlsx::append_escaped(x, *values[i]);
            x += "</c:v></c:pt>";
        }
}

// Values by reference, or literal when the series has no reference.
void numbers(std::string& x, const char* element, const std::string& ref, const std::vector<std::optional<double>>& cache) {
    x += std::string("<c:") + element + ">";
    // A reference without cached values is written alone, and the program that opens the file
    // looks the values up in the cells.
    if (!ref.empty()) {
        x += "<c:numRef>";
        formula_ref(x, ref);
        if (!cache.empty()) {
            x += "<c:numCache>";
            number_points(x, cache);
            x += "</c:numCache>";
        }
        x += "</c:numRef>";
    } else {
        x += "<c:numLit>";
        number_points(x, cache);
        x += "</c:numLit>";
    }
    x += std::string("</c:") + element + ">";
}

void categories(std::string& x, const char* element, const chart_series& s) {
    if (s.categories_ref.empty() && s.categories.empty() && s.category_numbers.empty()) return;
    // Text is chosen when there are cached strings, or when there is a reference with no cache to
    // tell its type. Only numbers without any strings go to numbers(); if both caches are filled,
    // the strings are written and the numbers are not.
    const bool text = !s.categories.empty() || s.category_numbers.empty();
    if (!text) return numbers(x, element, s.categories_ref, s.category_numbers);
    x += std::string("<c:") + element + ">";
    if (!s.categories_ref.empty()) {
        x += "<c:strRef>";
        formula_ref(x, s.categories_ref);
        if (!s.categories.empty()) {
            x += "<c:strCache>";
            string_points(x, s.categories);
            x += "</c:strCache>";
        }
        x += "</c:strRef>";
    } else {
        x += "<c:strLit>";
        string_points(x, s.categories);
        x += "</c:strLit>";
    }
    x += std::string("</c:") + element + ">";
}

// The chart schema fixes the order of the children: idx, order, tx, spPr, then invertIfNegative or
// marker, the categories, the values and smooth. A new element must go in at its schema place, or
// the program that opens the file may reject the part.
void series_xml(std::string& x, const chart_series& s, std::size_t index, chart_group::kind type) {
    const std::string n = std::to_string(index);
    x += "<c:ser><c:idx val=\"" + n + "\"/><c:order val=\"" + n + "\"/>";
    if (!s.name_ref.empty()) {
        x += "<c:tx><c:strRef>";
        formula_ref(x, s.name_ref);
        if (!s.name.empty()) {
            x += "<c:strCache>";
            string_points(x, {std::optional<std::string>(s.name)});
            x += "</c:strCache>";
        }
        x += "</c:strRef></c:tx>";
    } else if (!s.name.empty()) {
        x += "<c:tx><c:v>";
        xlsx::append_escaped(x, s.name);
        x += "</c:v></c:tx>";
    }
    // Line and scatter series show their line colour, the other kinds their fill; the colour of
    // the other sort is not written. With neither set there is no spPr and the default colours
    // apply. The width is in EMU, 12700 to a point, so 28575 is 2.25 points.
    const bool lines = type == chart_group::kind::line || type == chart_group::kind::scatter;
    if (lines && s.line) {
        x += "<c:spPr><a:ln w=\"28575\"><a:solidFill><a:srgbClr val=\"" + hex_rgb(*s.line) +
             "\"/></a:solidFill></a:ln></c:spPr>";
    } else if (!lines && s.fill) {
        x += "<c:spPr><a:solidFill><a:srgbClr val=\"" + hex_rgb(*s.fill) + "\"/></a:solidFill></c:spPr>";
    }
    if (type == chart_group::kind::bar) x += "<c:invertIfNegative val=\"0\"/>";
    if (type == chart_group::kind::line) x += "<c:marker><c:symbol val=\"none\"/></c:marker>";
    if (type == chart_group::kind::scatter) {
        categories(x, "xVal", s);
        numbers(x, "yVal", s.values_ref, s.values);
        x += "<c:smooth val=\"0\"/>";
    } else {
        categories(x, "cat", s);
        numbers(x, "val", s.values_ref, s.values);
        if (type == chart_group::kind::line) x += "<c:smooth val=\"0\"/>";
    }
    x += "</c:ser>";
}

void axis(std::string& x, bool category, std::uint32_t id, std::uint32_t cross, const char* position,
          const std::string& name, bool grid) {
    // id and cross must name each other's axis, as the two calls in chart_part_xml do with 1, 2
    // and 2, 1. The closing elements differ by axis type: the label settings belong to catAx,
    // crossBetween to valAx.
    const char* tag = category ? "catAx" : "valAx";
    x += std::string("<c:") + tag + "><c:axId val=\"" + std::to_string(id) +
         "\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/><c:axPos val=\"" + position +
         "\"/>";
    if (grid) x += "<c:majorGridlines/>";
    if (!name.empty()) title(x, name);
    x += "<c:numFmt formatCode=\"General\" sourceLinked=\"1\"/><c:majorTickMark val=\"out\"/>"
         "<c:minorTickMark val=\"none\"/><c:tickLblPos val=\"nextTo\"/><c:crossAx val=\"" +
         std::to_string(cross) + "\"/><c:crosses val=\"autoZero\"/>";
    if (category) x += "<c:auto val=\"1\"/><c:lblAlgn val=\"ctr\"/><c:lblOffset val=\"100\"/>";
    else x += "<c:crossBetween val=\"between\"/>";
    x += std::string("</c:") + tag + ">";
}

}  // namespace

std::optional<std::string> chart_part_xml(const chart_data& chart) {
    using kind = chart_group::kind;
    // The groups written: the first decides whether the chart has axes (a pie has
    // none); a group that cannot share them with it is left out.
    std::vector<const chart_group*> groups;
    for (const chart_group& g : chart.groups) {
        if (g.type == kind::other) continue;
        const bool round = g.type == kind::pie || g.type == kind::doughnut;
        // The first group kept sets the rule for the rest. After a bar group a line or area group
        // joins, but a pie or scatter group is dropped. After a pie or doughnut nothing joins, and
        // after a scatter group only another scatter group does.
        if (!groups.empty()) {
            const chart_group& first = *groups.front();
            const bool first_round = first.type == kind::pie || first.type == kind::doughnut;
            if (round || first_round || (g.type == kind::scatter) != (first.type == kind::scatter)) continue;
        }
        groups.push_back(&g);
    }
    // A chart only of kinds not written (radar, surface, bubbles, bar of pie) keeps its
    // place as an empty chart: its title and axes over no series. One without a group
    // at all, whose records were damaged, makes no chart.
    chart_group placeholder;
    // Must be taken before the placeholder is added, since groups is not empty afterwards. It also
    // keeps series and legend out of the empty chart.
    const bool empty_frame = groups.empty();
    if (empty_frame) {
        if (chart.groups.empty()) return std::nullopt;
        placeholder.type = kind::bar;
        groups.push_back(&placeholder);
    }
    const chart_group& first = *groups.front();
    const bool round = first.type == kind::pie || first.type == kind::doughnut;
    const bool scatter = first.type == kind::scatter;
    const bool across = first.type == kind::bar && first.horizontal;

    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<c:chartSpace xmlns:c=\"" +
                    std::string(chart_ns) + "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                    "xmlns:r=\"" + std::string(xlsx::ns::relationships_doc) + "\"><c:roundedCorners val=\"0\"/><c:chart>";
    // Without a title the flag has to be written, as a program may otherwise show the name of a
    // single series as the title.
    if (!chart.title.empty()) title(x, chart.title);
    else x += "<c:autoTitleDeleted val=\"1\"/>";
    x += "<c:plotArea><c:layout/>";
    std::size_t written = 0;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        const chart_group& g = *groups[k];
        // Percent is tested before stacked because a percent group usually has both flags set.
        // Unstacked bars are "clustered", while unstacked lines and areas are "standard".
        const char* grouping = g.percent ? "percentStacked" : g.stacked ? "stacked" : g.type == kind::bar ? "clustered" : "standard";
        const char* tag = g.type == kind::bar ? "barChart" : g.type == kind::line ? "lineChart" : g.type == kind::area ? "areaChart"
                          : g.type == kind::pie ? "pieChart" : g.type == kind::doughnut ? "doughnutChart" : "scatterChart";
        x += std::string("<c:") + tag + ">";
        if (g.type == kind::bar) x += std::string("<c:barDir val=\"") + (g.horizontal ? "bar" : "col") + "\"/>";
        if (g.type == kind::bar || g.type == kind::line || g.type == kind::area)
            x += std::string("<c:grouping val=\"") + grouping + "\"/>";
        if (g.type == kind::scatter) x += "<c:scatterStyle val=\"lineMarker\"/>";
        x += std::string("<c:varyColors val=\"") + (g.varied ? "1" : "0") + "\"/>";
        // A group's series are those placed in it; a chart of one group takes them all.
        for (std::size_t i = 0; i < chart.series.size() && !empty_frame; ++i) {
            const chart_series& s = chart.series[i];
            // This counts the groups read, not those written. With a bar group and one left out,
            // the series of the latter match no written group and so don't appear as bars.
            if (chart.groups.size() > 1 && s.group != g.order) continue;
            if (s.values_ref.empty() && s.values.empty()) continue;  // nothing to draw: left out
            // The number runs on across groups and skips series left out, so idx and order stay
            // unique in the chart: two bar series and one line series get 0, 1 and 2.
            series_xml(x, s, written++, g.type);
        }
        if (g.type == kind::bar) {
            x += "<c:gapWidth val=\"" + std::to_string(g.gap) + "\"/>";
            if (g.overlap != 0) x += "<c:overlap val=\"" + std::to_string(g.overlap) + "\"/>";
        }
        if (g.type == kind::line) x += "<c:marker val=\"1\"/>";
        if (round) {
            x += "<c:firstSliceAng val=\"" + std::to_string(g.first_angle) + "\"/>";
            if (g.type == kind::doughnut) x += "<c:holeSize val=\"" + std::to_string(g.hole) + "\"/>";
        } else {
            // All groups written with axes use the same pair, and the ids must match those given
            // to axis() below.
            x += "<c:axId val=\"1\"/><c:axId val=\"2\"/>";
        }
        x += std::string("</c:") + tag + ">";
    }
    // A scatter chart gets two value axes, the first holding its x values. Horizontal bars swap
    // the sides: categories go to the left and values to the bottom.
    if (!round) {
        axis(x, !scatter, 1, 2, across ? "l" : "b", chart.category_title, false);
        axis(x, false, 2, 1, across ? "b" : "l", chart.value_title, true);
    }
    x += "</c:plotArea>";
    if (chart.legend && !empty_frame) {
        // Codes 0, 1, 2 and 4 are bottom, top right corner, top and left. Any other code puts the
        // legend on the right.
        const char* where = *chart.legend == 0 ? "b" : *chart.legend == 1 ? "tr" : *chart.legend == 2 ? "t"
                            : *chart.legend == 4 ? "l" : "r";
        x += std::string("<c:legend><c:legendPos val=\"") + where + "\"/><c:overlay val=\"0\"/></c:legend>";
    }
    x += "<c:plotVisOnly val=\"1\"/><c:dispBlanksAs val=\"gap\"/></c:chart></c:chartSpace>";
    return x;
}

namespace {

// The graphic frame of a chart, as a drawing anchor holds it.
std::string graphic_frame(std::size_t shape_id, const std::string& name, const std::string& rel_id) {
    // The zero offset and size are placeholders, as the anchor around the frame gives the real
    // place. rel_id must be a relationship of the drawing part, not of the sheet.
    std::string a = "<xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"" + std::to_string(shape_id) +
                    "\" name=\"";
    xlsx::append_escaped_attribute(a, name);
    a += "\"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm><a:off x=\"0\" y=\"0\"/>"
         "<a:ext cx=\"0\" cy=\"0\"/></xdr:xfrm><a:graphic><a:graphicData uri=\"" + std::string(chart_ns) +
         "\"><c:chart xmlns:c=\"" + std::string(chart_ns) + "\" r:id=\"" + rel_id +
         "\"/></a:graphicData></a:graphic></xdr:graphicFrame>";
    return a;
}

// Adds the chart part and its relationship from the drawing; returns the relationship id.
std::optional<std::string> add_chart_part(workbook& book, const chart_data& chart, drawing_frames& frames) {
    auto xml = chart_part_xml(chart);
    // Tested before anything is stored, so a chart without groups leaves neither a part nor a
    // relationship behind.
    if (!xml) return std::nullopt;
    const std::string part = unused_part_name(book, "/xl/charts/chart", 1, ".xml");
    book.parts.push_back({part, std::string(xlsx::ns::ct_chart), std::move(*xml)});
    // The id follows from the number of relationships already in frames, so two entries give
    // "rId3". It stays unique as long as the others in the list are numbered the same way and none
    // is removed.
    std::string id = "rId" + std::to_string(frames.rels.size() + 1);
    frames.rels.push_back({id, std::string(rel_chart), part, false});
    return id;
}

}  // namespace

void add_charts(workbook& book, const worksheet& ws, const sheet_drawing& d, const std::vector<drawing_shape>& shapes,
                const std::vector<embedded_chart>& charts, drawing_frames& frames) {
    for (const embedded_chart& c : charts) {
        // The chart names its object by index; the index is checked first, and the same index then
        // finds the shape that carries the anchor and the name.
        if (c.object >= d.objects.size() || d.objects[c.object].type != object_chart) continue;
        const auto shape = std::find_if(shapes.begin(), shapes.end(), [&](const drawing_shape& s) {
            return s.object == static_cast<std::int32_t>(c.object);
        });
        if (shape == shapes.end() || !shape->anchor) continue;  // no place on the sheet: left out
        const auto id = add_chart_part(book, c.chart, frames);
        if (!id) continue;
        // Counted only once the part exists, so charts left out use up no number. The shape id is
        // one higher than the count: the first frame gets id 2 and, if unnamed, the name "Chart
        // 1".
        const std::size_t count = ++frames.count;
        frames.anchors += anchor_opening(ws, *shape->anchor) +
                          graphic_frame(count + 1, shape->name.empty() ? "Chart " + std::to_string(count) : shape->name, *id) +
                          "<xdr:clientData/></xdr:twoCellAnchor>";
    }
}

bool add_chart_sheet(workbook& book, worksheet& ws, std::size_t sheet_number, const chart_data& chart) {
    drawing_frames frames;
    const auto id = add_chart_part(book, chart, frames);
    // On this return neither the workbook nor the sheet has been changed.
    if (!id) return false;
    // The chart fills the sheet: the size is the one a new chart sheet has, which the
    // program that opens it fits to its window.
    frames.count = 1;
    frames.anchors = "<xdr:absoluteAnchor><xdr:pos x=\"0\" y=\"0\"/><xdr:ext cx=\"9294091\" cy=\"6068786\"/>" +
                     graphic_frame(2, "Chart 1", *id) + "<xdr:clientData/></xdr:absoluteAnchor>";
    // Has to run before raw_part is built, which takes the drawing's id from the last entry of
    // ws.relationships. A relationship added in between would make the chart sheet point to the
    // wrong part.
    add_drawing_part(book, ws, sheet_number, frames);
    ws.extra_elements.clear();  // a chart sheet's part is written whole, below
    ws.kind = sheet_kind::chartsheet;
    ws.raw_part = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<chartsheet xmlns=\"" +
                  std::string(xlsx::ns::main) + "\" xmlns:r=\"" + std::string(xlsx::ns::relationships_doc) +
                  "\"><sheetPr/><sheetViews><sheetView workbookViewId=\"0\" zoomToFit=\"1\"/></sheetViews><drawing r:id=\"" +
                  ws.relationships.back().id + "\"/></chartsheet>";
    return true;
}

}  // namespace sheet::xls
