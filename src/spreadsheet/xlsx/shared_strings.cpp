// The shared strings part and string items.
#include "spreadsheet/xlsx/shared_strings.h"

#include <array>

#include "spreadsheet/xlsx/namespaces.h"
#include "spreadsheet/xlsx/styles.h"
#include "spreadsheet/xlsx/xml_writer.h"
#include "spreadsheet/xlsx/zip_archive.h"

namespace sheet::xlsx {

namespace {

std::string text_of(const pugi::xml_node& t) { return decode_cell_text(t.text().get()); }

void append_t(std::string& out, std::string_view text) {
    if (needs_space_preserve(text)) out += "<t xml:space=\"preserve\">";
    else out += "<t>";
    append_cell_text(out, text);
    out += "</t>";
}

// The bytes that go into <t> as they are: printable ASCII but the markup characters and the
// underscore (which could begin an escape of the form _xHHHH_).
constexpr std::array<bool, 256> verbatim_bytes = [] {
    std::array<bool, 256> plain{};
    for (int b = 0x20; b < 0x7F; ++b) plain[std::size_t(b)] = true;
    for (const unsigned char c : {'&', '<', '>', '_'}) plain[c] = false;
    return plain;
}();

// True when a text is written as it is, with no escape and no xml:space: the common case,
// which then costs one scan and one copy.
bool verbatim(std::string_view text) noexcept {
    if (text.empty()) return true;
    if (text.front() == ' ' || text.back() == ' ') return false;
    char before = 0;
    for (const char c : text) {
        if (!verbatim_bytes[static_cast<unsigned char>(c)] || (c == ' ' && before == ' ')) return false;
        before = c;
    }
    return true;
}

}  // namespace

rich_string read_string_item(const pugi::xml_node& item) {
    rich_string s;
    for (pugi::xml_node n = item.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        const auto name = local_name(n);
        if (name == "t") {
            s.text += text_of(n);
        } else if (name == "r") {
            text_run run;
            if (auto t = child(n, "t")) run.text = text_of(t);
            if (auto p = child(n, "rPr")) run.props = read_font(p);
            s.text += run.text;
            s.runs.push_back(std::move(run));
        } else if (name == "rPh" || name == "phoneticPr") {
            s.phonetic_xml += fragment_xml(n);
        }
    }
    // A plain <t> before the first run is a run without properties of its own.
    if (!s.runs.empty()) {
        std::size_t covered = 0;
        for (const auto& r : s.runs) covered += r.text.size();
        if (covered < s.text.size()) {
            text_run lead;
            lead.text = s.text.substr(0, s.text.size() - covered);
            s.runs.insert(s.runs.begin(), std::move(lead));
        }
    }
    return s;
}

void read_shared_strings(std::string_view xml, string_table& table, std::vector<std::uint32_t>& index,
                         const std::string& path) {
    pugi::xml_document doc;
    load_xml(doc, xml, "/xl/sharedStrings.xml", path);
    for (pugi::xml_node si = doc.document_element().first_child(); si; si = si.next_sibling()) {
        if (si.type() != pugi::node_element || local_name(si) != "si") continue;
        index.push_back(table.add(read_string_item(si)));
    }
}

void append_string_item(std::string& out, std::string_view text, std::span<const text_run> runs,
                        std::string_view phonetic_xml) {
    if (runs.empty()) {
        append_t(out, text);
    } else {
        for (const auto& r : runs) {
            out += "<r>";
            if (r.props) {
                xml_writer w(out);
                w.open("rPr");
                w.body();
                write_font_properties(w, *r.props, true);
                w.close("rPr");
            }
            append_t(out, r.text);
            out += "</r>";
        }
    }
    out += phonetic_xml;
}

namespace {

// The items of the part, handed to `sink` whenever a piece is full.
void append_items(std::string& out, const string_table& table, std::span<const std::uint32_t> items,
                  const std::function<void(std::string_view)>* sink) {
    constexpr std::size_t piece = 1u << 20;
    for (auto i : items) {
        const std::string_view text = table.text(i);
        if (table.is_rich(i)) {
            out += "<si>";
            append_string_item(out, text, table.runs(i), table.phonetic_xml(i));
            out += "</si>";
        } else if (verbatim(text)) {
            out += "<si><t>";
            out += text;
            out += "</t></si>";
        } else {
            out += "<si>";
            append_t(out, text);
            out += "</si>";
        }
        if (sink && out.size() >= piece) {
            (*sink)(out);
            out.clear();
        }
    }
}

// Items of a large part are written on threads in runs of this many, when there are at
// least a few runs.
constexpr std::size_t items_per_piece = 1u << 13;
constexpr std::size_t fewest_pieces = 4;

}  // namespace

std::string write_shared_strings(const string_table& table, const std::vector<std::uint32_t>& order,
                                 std::uint64_t references, const std::function<void(std::string_view)>* sink,
                                 unsigned threads) {
    std::string out;
    out.reserve(sink ? (1u << 20) + 4096 : 64 + order.size() * 24);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"";
    out += ns::main;
    out += "\" count=\"";
    append_int(out, std::int64_t(references));
    out += "\" uniqueCount=\"";
    append_int(out, std::int64_t(order.size()));
    out += "\">";
    if (sink && threads > 1 && order.size() >= fewest_pieces * items_per_piece) {
        (*sink)(out);
        out.clear();
        const std::span<const std::uint32_t> items(order);
        const std::size_t pieces = (items.size() + items_per_piece - 1) / items_per_piece;
        make_in_order(
            pieces, threads,
            [&](std::size_t i, std::string& text) {
                const std::size_t first = i * items_per_piece;
                append_items(text, table, items.subspan(first, std::min(items_per_piece, items.size() - first)), nullptr);
            },
            *sink);
    } else {
        append_items(out, table, order, sink);
    }
    out += "</sst>";
    if (sink) {
        (*sink)(out);
        out.clear();
    }
    return out;
}

}  // namespace sheet::xlsx
