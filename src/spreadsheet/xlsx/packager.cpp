// The packager of workbook files.
//
//   [Content_Types].xml
//   _rels/.rels                      -> xl/workbook.xml, docProps/core.xml, docProps/app.xml
//   docProps/core.xml, app.xml       (kept)
//   xl/workbook.xml                  (generated)
//   xl/_rels/workbook.xml.rels       -> worksheets, styles, sharedStrings, theme, vbaProject, ...
//   xl/styles.xml                    (generated)
//   xl/worksheets/sheetN.xml         (generated)
//   xl/worksheets/_rels/sheetN.xml.rels -> drawings, comments, tables, printer settings, links
//   xl/sharedStrings.xml             (generated)
//   everything else                  (kept: theme, drawings, charts, media, tables, comments, ...)
#include "spreadsheet/xlsx/packager.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "rtl/text.h"
#include "spreadsheet/xlsx/content_types.h"
#include "spreadsheet/xlsx/namespaces.h"
#include "spreadsheet/xlsx/relationships.h"
#include "spreadsheet/xlsx/shared_strings.h"
#include "spreadsheet/xlsx/styles.h"
#include "spreadsheet/xlsx/workbook.h"
#include "spreadsheet/xlsx/worksheet.h"
#include "spreadsheet/xlsx/xml_reader.h"
#include "spreadsheet/xlsx/xml_writer.h"
#include "spreadsheet/xml_edit.h"

namespace sheet::xlsx {

namespace {

constexpr std::string_view main_part = "/xl/workbook.xml";

struct sheet_type {
    sheet_kind kind;
    std::string_view relationship;  // last segment of the relationship type
    std::string_view content_type;
};
constexpr sheet_type sheet_types[] = {
    {sheet_kind::worksheet, "worksheet", ns::ct_worksheet},
    {sheet_kind::chartsheet, "chartsheet", "application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml"},
    {sheet_kind::dialogsheet, "dialogsheet", "application/vnd.openxmlformats-officedocument.spreadsheetml.dialogsheet+xml"},
    {sheet_kind::macrosheet, "xlMacrosheet", "application/vnd.ms-excel.macrosheet+xml"},
};

const sheet_type& type_of_kind(sheet_kind k) {
    for (const auto& t : sheet_types)
        if (t.kind == k) return t;
    return sheet_types[0];
}

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw error("Cannot read workbook \"" + path + "\": " + why);
}

// The zip entries by part name ("/xl/workbook.xml"), looked up without regard to case.
// Part names that differ only in case name one part, so a package that holds two such
// entries is refused: readers disagree on which copy is the part, and a package saved
// from it would hold the part twice.
class entry_index {
public:
    entry_index(std::vector<zip_entry>& entries, const std::string& path) : entries_(entries) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto [at, added] = by_name_.emplace(text::UpperCase("/" + entries[i].name), i);
            if (!added) {
                const std::string& first = entries[at->second].name;
                fail(path, "the zip archive holds the part \"" + first + "\" twice" +
                               (first == entries[i].name ? std::string()
                                                         : " (also spelled \"" + entries[i].name + "\")") +
                               ", which a package cannot do; the file is damaged");
            }
        }
    }
    zip_entry* find(std::string_view part) {
        auto it = by_name_.find(text::UpperCase(part));
        return it == by_name_.end() ? nullptr : &entries_[it->second];
    }
    void mark_used(std::string_view part) {
        if (auto* e = find(part)) used_.insert(e);
    }
    bool used(const zip_entry& e) const { return used_.count(&e) != 0; }
    // Relationship targets spelled as the archive spells the parts, so that later exact
    // comparisons of part names (when saving, when rows move) find them.
    void normalise(std::vector<relationship>& rels) {
        for (auto& r : rels)
            if (!r.external)
                if (const zip_entry* e = find(r.target)) r.target = "/" + e->name;
    }

private:
    std::vector<zip_entry>& entries_;
    std::map<std::string, std::size_t> by_name_;
    std::set<const zip_entry*> used_;
};

// The most cells a workbook may hold: SHEETCAST_MAX_CELLS, else 100,000,000 (at about 40
// bytes a cell in the model, some 4 GB).
std::uint64_t cell_limit() {
    constexpr std::uint64_t fallback = 100'000'000;
    const char* setting = std::getenv("SHEETCAST_MAX_CELLS");
    if (setting == nullptr || *setting == '\0') return fallback;
    std::int64_t limit;
    if (!parse_int(setting, limit) || limit < 1)
        throw error("The setting SHEETCAST_MAX_CELLS is \"" + std::string(setting) +
                    "\", which is not a number of cells; give a whole number of 1 or more, or leave it unset for " +
                    std::to_string(fallback));
    return std::uint64_t(limit);
}

// A sheet kept as it was read (a macro sheet, a dialog sheet) whose cells refer to the
// string table by number would name other strings once the table is written anew: each
// such cell gets its text inline instead. A part that does not parse is left as it is.
void inline_shared_strings(std::string& xml, const string_table& strings, const std::vector<std::uint32_t>& shared) {
    edit_xml(xml, true, [&](pugi::xml_document& doc) {
        bool changed = false;
        walk(doc, [&](pugi::xml_node c) {
            if (local_name(c) != "c" || attr(c, "t") != "s") return;
            const pugi::xml_node v = child(c, "v");
            std::int64_t index;
            if (!v || !parse_int(v.text().get(), index) || index < 0 || std::uint64_t(index) >= shared.size()) return;
            const std::string text(strings.text(shared[std::size_t(index)]));
            // Elements of the cell's own namespace, with its prefix.
            const std::string_view name = c.name();
            const std::string prefix(name.substr(0, name.size() - local_name(c).size()));
            c.attribute("t").set_value("inlineStr");
            pugi::xml_node is = c.insert_child_before((prefix + "is").c_str(), v);
            c.remove_child(v);
            pugi::xml_node t = is.append_child((prefix + "t").c_str());
            if (needs_space_preserve(text)) t.append_attribute("xml:space") = "preserve";
            t.text().set(text.c_str());
            changed = true;
        });
        return changed;
    });
}

std::string describe_main_type(std::string_view type) {
    if (type.find("wordprocessingml") != std::string_view::npos) return "it is a word-processing document, not a workbook";
    if (type.find("presentationml") != std::string_view::npos) return "it is a presentation, not a workbook";
    return "its main part has the content type \"" + std::string(type) + "\", which is not a workbook";
}

}  // namespace

workbook read_package(std::span<const std::byte> bytes, const std::string& path, const zip_limits& limits) {
    std::vector<zip_entry> entries = read_zip(bytes, path, limits);
    entry_index index(entries, path);

    if (auto* m = index.find("/mimetype")) {
        if (m->data.find("opendocument") != std::string::npos)
            fail(path, "it is an OpenDocument file (.ods), which this host does not read; save it as .xlsx");
    }
    zip_entry* types_entry = index.find("/[Content_Types].xml");
    if (!types_entry) fail(path, "it is a zip archive but not a workbook package (it has no [Content_Types].xml)");
    const content_types types = read_content_types(types_entry->data, path);
    index.mark_used("/[Content_Types].xml");

    zip_entry* package_rels_entry = index.find("/_rels/.rels");
    if (!package_rels_entry) fail(path, "the package has no relationships part (_rels/.rels)");
    const auto package_rels = read_relationships(package_rels_entry->data, "/", "/_rels/.rels", path);
    std::string workbook_name;
    for (const auto& r : package_rels)
        if (!r.external && ns::is_rel(r.type, "officeDocument")) workbook_name = r.target;
    if (workbook_name.empty()) fail(path, "the package names no main document");
    zip_entry* workbook_entry = index.find(workbook_name);
    if (!workbook_entry) fail(path, "the main part \"" + workbook_name + "\" is missing from the archive");

    const std::string main_type = types.type_of(workbook_name);
    if (main_type == ns::ct_binary_workbook)
        fail(path, "it is a binary workbook (.xlsb), which this host does not read; save it as .xlsx");
    const bool macro_type = main_type == ns::ct_workbook_macro || main_type == ns::ct_template_macro;
    if (main_type != ns::ct_workbook && main_type != ns::ct_template && !macro_type)
        fail(path, describe_main_type(main_type));

    workbook book;
    book.source_path = path;
    book.sheets.clear();
    index.mark_used(workbook_name);
    const auto sheet_list = read_workbook_part(workbook_entry->data, workbook_name, book, path);

    std::vector<relationship> workbook_rels;
    const std::string workbook_rels_name = relationships_part_name(workbook_name);
    if (auto* e = index.find(workbook_rels_name)) {
        workbook_rels = read_relationships(e->data, workbook_name, workbook_rels_name, path);
        index.normalise(workbook_rels);
        index.mark_used(workbook_rels_name);
    }

    // Styles and shared strings first: the sheets refer to them.
    std::vector<std::uint32_t> shared;
    for (const auto& r : workbook_rels) {
        if (r.external) continue;
        if (ns::is_rel(r.type, "styles")) {
            if (auto* e = index.find(r.target)) {
                read_styles(e->data, book.style_table, path);
                index.mark_used(r.target);
            }
        } else if (ns::is_rel(r.type, "sharedStrings")) {
            if (auto* e = index.find(r.target)) {
                read_shared_strings(e->data, book.strings, shared, path);
                index.mark_used(r.target);
            } else {
                fail(path, "the shared strings part \"" + r.target + "\" is missing from the archive");
            }
        } else if (ns::is_rel(r.type, "calcChain")) {
            index.mark_used(r.target);  // dropped: it lists formula cells by position
        }
    }

    const std::uint64_t max_cells = cell_limit();
    std::uint64_t cells_read = 0;
    for (const auto& entry : sheet_list) {
        auto rel = std::find_if(workbook_rels.begin(), workbook_rels.end(),
                                [&](const relationship& r) { return r.id == entry.relationship_id; });
        if (rel == workbook_rels.end() || rel->external)
            fail(path, "the sheet \"" + entry.name + "\" has no part (relationship \"" + entry.relationship_id +
                           "\" is missing)");
        zip_entry* part = index.find(rel->target);
        if (!part) fail(path, "the part \"" + rel->target + "\" of sheet \"" + entry.name + "\" is missing from the archive");
        index.mark_used(rel->target);

        worksheet& ws = book.sheets.emplace_back();
        ws.name = entry.name;
        ws.sheet_id = entry.sheet_id;
        ws.state = entry.state;
        ws.part_name = rel->target;
        ws.kind = sheet_kind::worksheet;
        for (const auto& t : sheet_types)
            if (ns::is_rel(rel->type, t.relationship)) ws.kind = t.kind;
        const std::string rels_name = relationships_part_name(rel->target);
        if (auto* e = index.find(rels_name)) {
            ws.relationships = read_relationships(e->data, rel->target, rels_name, path);
            index.normalise(ws.relationships);
            index.mark_used(rels_name);
        }
        if (ws.kind == sheet_kind::worksheet) {
            worksheet_reading how{path, rel->target, book.strings, shared, book.date1904,
                                  book.style_table.cell_formats.size(), cells_read, max_cells};
            read_worksheet(part->data, ws, how);
        } else {
            ws.raw_part = std::move(part->data);
            if (ws.kind == sheet_kind::macrosheet || ws.kind == sheet_kind::dialogsheet)
                inline_shared_strings(ws.raw_part, book.strings, shared);
        }
    }
    if (book.active_sheet < 0 || book.active_sheet >= std::int32_t(book.sheets.size())) book.active_sheet = 0;

    // Workbook relationships that the model does not generate are kept.
    for (const auto& r : workbook_rels) {
        if (!r.external && (ns::is_rel(r.type, "styles") || ns::is_rel(r.type, "sharedStrings") ||
                            ns::is_rel(r.type, "calcChain")))
            continue;
        if (std::any_of(sheet_list.begin(), sheet_list.end(), [&](const sheet_entry& s) { return s.relationship_id == r.id; }))
            continue;
        book.relationships.push_back(r);
    }

    // Everything else is carried through as it is.
    for (auto& e : entries) {
        if (index.used(e)) continue;
        package_part p;
        p.name = "/" + e.name;
        p.content_type = types.type_of(p.name);
        if (p.name.ends_with(".rels") && p.content_type.empty()) p.content_type = ns::ct_relationships;
        p.data = std::move(e.data);
        if (p.content_type == ns::ct_vba) book.has_macros = true;
        book.parts.push_back(std::move(p));
    }
    if (macro_type && !book.has_macros) book.has_macros = std::any_of(book.parts.begin(), book.parts.end(), [](const package_part& p) {
        return p.name.ends_with("vbaProject.bin");
    });
    return book;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

namespace {

std::string default_package_relationships() {
    std::vector<relationship> rels{{"rId1", std::string(ns::rel_office_document), std::string(main_part), false}};
    return write_relationships(rels, "/");
}

// Part names compare without regard to letter case, as the package format compares them:
// a kept part spelt like one the writer makes ("/_RELS/.rels") is that part.
using part_names = std::unordered_set<std::string, text::TextHash, text::TextEqual>;

// The package relationships as read, with the main document pointed at the part we write
// and relationships to parts that are not written dropped.
std::string package_relationships(const workbook& book, const part_names& written) {
    const auto found = std::find_if(book.parts.begin(), book.parts.end(),
                                    [](const package_part& p) { return text::SameText(p.name, "/_rels/.rels"); });
    if (found == book.parts.end()) return default_package_relationships();
    const package_part* kept = &*found;
    std::vector<relationship> rels;
    try {
        rels = read_relationships(kept->data, "/", "/_rels/.rels", book.source_path);
    } catch (const error&) {
        return default_package_relationships();
    }
    bool has_main = false;
    std::vector<relationship> out;
    for (auto r : rels) {
        if (!r.external && ns::is_rel(r.type, "officeDocument")) {
            if (has_main) continue;
            r.target = main_part;
            has_main = true;
        } else if (!r.external && !written.count(r.target)) {
            continue;
        }
        out.push_back(std::move(r));
    }
    if (!has_main) out.insert(out.begin(), {unused_relationship_id(out), std::string(ns::rel_office_document), std::string(main_part), false});
    return write_relationships(out, "/");
}

// Every part of the package into the archive, in its final order.
void write_parts(const workbook& book, zip_writer& zip) {
    if (book.sheets.empty()) throw error("Cannot write a workbook without sheets");

    // Part names of the sheets: as read where possible, else new ones that clash with nothing.
    std::set<std::string> taken;
    for (const auto& p : book.parts) taken.insert(text::UpperCase(p.name));
    std::vector<std::string> sheet_parts(book.sheets.size());
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const auto& ws = book.sheets[i];
        if (!ws.part_name.empty() && !taken.count(text::UpperCase(ws.part_name)) && ws.part_name != main_part) {
            sheet_parts[i] = ws.part_name;
            taken.insert(text::UpperCase(ws.part_name));
        }
    }
    for (std::size_t i = 0, n = 1; i < book.sheets.size(); ++i) {
        if (!sheet_parts[i].empty()) continue;
        const std::string_view folder = book.sheets[i].kind == sheet_kind::chartsheet ? "/xl/chartsheets/sheet" : "/xl/worksheets/sheet";
        std::string name;
        do name = std::string(folder) + std::to_string(n++) + ".xml";
        while (taken.count(text::UpperCase(name)));
        taken.insert(text::UpperCase(name));
        sheet_parts[i] = name;
    }

    content_types types;
    types.set_default("rels", ns::ct_relationships);
    types.set_default("xml", "application/xml");

    // Kept parts: binary ones typed by extension where possible, XML ones by name.
    part_names written{std::string(main_part), "/xl/styles.xml", "/xl/sharedStrings.xml"};
    for (const auto& p : sheet_parts) written.insert(p);
    std::vector<const package_part*> kept;
    for (const auto& p : book.parts) {
        if (text::SameText(p.name, "/_rels/.rels") || text::SameText(p.name, "/[Content_Types].xml")) continue;
        if (p.content_type.empty()) continue;  // a part no reader could type; it cannot be written validly
        if (written.count(p.name)) continue;
        kept.push_back(&p);
        written.insert(p.name);
        const auto slash = p.name.rfind('/');
        const auto dot = p.name.rfind('.');
        std::string ext = dot != std::string::npos && dot > slash ? p.name.substr(dot + 1) : "";
        for (auto& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (ext == "rels") continue;
        if (!ext.empty() && ext != "xml") {
            std::string current;
            for (const auto& [e, t] : types.defaults)
                if (e == ext) current = t;
            if (current.empty()) types.set_default(ext, p.content_type);
            else if (current != p.content_type) types.overrides[p.name] = p.content_type;
        } else if (p.content_type != "application/xml") {
            types.overrides[p.name] = p.content_type;
        }
    }
    // A relationship to a part that is not in the package would make it invalid.
    auto present = [&](const relationship& r) { return r.external || written.count(r.target) != 0; };

    // Workbook relationships: the kept ones, then sheets, styles and shared strings.
    std::vector<relationship> workbook_rels;
    for (const auto& r : book.relationships)
        if (present(r)) workbook_rels.push_back(r);
    std::vector<std::string> sheet_ids;
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const auto& t = type_of_kind(book.sheets[i].kind);
        relationship r;
        r.id = unused_relationship_id(workbook_rels);
        r.type = t.kind == sheet_kind::macrosheet
                     ? std::string("http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet")
                     : "http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + std::string(t.relationship);
        r.target = sheet_parts[i];
        sheet_ids.push_back(r.id);
        workbook_rels.push_back(std::move(r));
    }

    // Whether a shared strings part is needed is known before the sheets are written,
    // so that the parts can be written one after another in their final order.
    bool has_strings = false;
    for (const auto& ws : book.sheets)
        if (ws.kind == sheet_kind::worksheet && uses_shared_strings(ws)) has_strings = true;
    if (!has_strings) written.erase("/xl/sharedStrings.xml");

    // Relationships of each sheet; hyperlinks given as a target get one of their own.
    std::vector<std::vector<relationship>> sheet_rels(book.sheets.size());
    std::vector<std::optional<std::vector<hyperlink>>> sheet_links(book.sheets.size());
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const auto& ws = book.sheets[i];
        types.overrides[sheet_parts[i]] = std::string(type_of_kind(ws.kind).content_type);
        for (const auto& r : ws.relationships)
            if (present(r)) sheet_rels[i].push_back(r);
        if (std::any_of(ws.hyperlinks.begin(), ws.hyperlinks.end(),
                        [](const hyperlink& h) { return h.relationship_id.empty() && !h.target.empty(); })) {
            auto& links = sheet_links[i].emplace(ws.hyperlinks);
            for (auto& h : links) {
                if (!h.relationship_id.empty() || h.target.empty()) continue;
                h.relationship_id = unused_relationship_id(sheet_rels[i]);
                sheet_rels[i].push_back({h.relationship_id, std::string(ns::rel_hyperlink), h.target, true});
            }
        }
    }

    workbook_rels.push_back({unused_relationship_id(workbook_rels), std::string(ns::rel_styles), "/xl/styles.xml", false});
    if (has_strings)
        workbook_rels.push_back({unused_relationship_id(workbook_rels), std::string(ns::rel_shared_strings), "/xl/sharedStrings.xml", false});
    types.overrides[std::string(main_part)] = std::string(book.has_macros ? ns::ct_workbook_macro : ns::ct_workbook);
    types.overrides["/xl/styles.xml"] = std::string(ns::ct_styles);
    if (has_strings) types.overrides["/xl/sharedStrings.xml"] = std::string(ns::ct_shared_strings);

    zip.add("[Content_Types].xml", write_content_types(types));
    zip.add("_rels/.rels", package_relationships(book, written));
    for (const auto* p : kept)
        if (p->name.starts_with("/docProps/")) zip.add(p->name.substr(1), p->data);
    zip.add(main_part.substr(1), write_workbook_part(book, sheet_ids));
    zip.add(relationships_part_name(main_part).substr(1), write_relationships(workbook_rels, main_part));
    zip.add("xl/styles.xml", write_styles(book.style_table));

    // Sheets, streamed into the archive, collecting the shared strings their cells use.
    shared_string_collector strings;
    strings.slot.reserve(book.strings.size());
    const std::function<void(std::string_view)> sink = [&](std::string_view piece) { zip.write(piece); };
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const auto& ws = book.sheets[i];
        zip.begin(sheet_parts[i].substr(1));
        if (ws.kind == sheet_kind::worksheet) {
            const bool selected = i == std::size_t(book.active_sheet);
            write_worksheet(ws, book, selected, strings, sheet_links[i] ? &*sheet_links[i] : nullptr, &sink,
                            zip.threads());
        } else {
            zip.write(ws.raw_part);
        }
        zip.end();
        if (!sheet_rels[i].empty())
            zip.add(relationships_part_name(sheet_parts[i]).substr(1), write_relationships(sheet_rels[i], sheet_parts[i]));
    }
    if (has_strings) {
        zip.begin("xl/sharedStrings.xml");
        write_shared_strings(book.strings, strings.order, strings.references, &sink, zip.threads());
        zip.end();
    }
    for (const auto* p : kept)
        if (!p->name.starts_with("/docProps/")) zip.add(p->name.substr(1), p->data);
}

}  // namespace

std::string write_package(const workbook& book, const deflate_options& compression) {
    zip_writer zip(compression);
    write_parts(book, zip);
    return zip.finish();
}

void write_package(const workbook& book, int fd, const deflate_options& compression) {
    zip_writer zip(fd, compression);
    write_parts(book, zip);
    zip.finish();
}

}  // namespace sheet::xlsx
