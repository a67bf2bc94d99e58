// Relationship parts: each relationship names its target relative to the folder of
// the part that holds it.
#include "spreadsheet/xlsx/relationships.h"

#include <algorithm>

#include "spreadsheet/xlsx/namespaces.h"
#include "spreadsheet/xlsx/xml_reader.h"
#include "spreadsheet/xlsx/xml_writer.h"

namespace sheet::xlsx {

namespace {

std::string_view folder_of(std::string_view part) {
    const auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string_view("/") : part.substr(0, slash + 1);
}

// Removes "." and ".." segments from an absolute name.
std::string normalise(std::string_view name) {
    std::vector<std::string_view> segments;
    std::size_t i = 0;
    while (i <= name.size()) {
        auto j = name.find('/', i);
        if (j == std::string_view::npos) j = name.size();
        const auto seg = name.substr(i, j - i);
        if (seg == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto seg : segments) {
        out += '/';
        out += seg;
    }
    return out.empty() ? "/" : out;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            auto hex = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            const int a = hex(s[i + 1]), b = hex(s[i + 2]);
            if (a >= 0 && b >= 0) {
                out += char(a * 16 + b);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace

std::string relationships_part_name(std::string_view part) {
    if (part.empty() || part == "/") return "/_rels/.rels";
    const auto slash = part.rfind('/');
    std::string out(part.substr(0, slash + 1));
    out += "_rels/";
    out += part.substr(slash + 1);
    out += ".rels";
    return out;
}

std::string resolve_target(std::string_view source_part, std::string_view target) {
    std::string t = percent_decode(target);
    if (!t.empty() && t.front() == '/') return normalise(t);
    std::string joined(folder_of(source_part));
    joined += t;
    return normalise(joined);
}

std::string relative_target(std::string_view source_part, std::string_view part) {
    const auto folder = folder_of(source_part);
    if (part.starts_with(folder)) return std::string(part.substr(folder.size()));
    // Climb to the common folder, then descend.
    std::string_view f = folder;
    std::string ups;
    while (f.size() > 1 && !part.starts_with(f)) {
        f.remove_suffix(1);
        f = f.substr(0, f.rfind('/') + 1);
        ups += "../";
    }
    return ups + std::string(part.substr(f.size()));
}

std::vector<relationship> read_relationships(std::string_view xml, std::string_view source_part,
                                             std::string_view rels_part, const std::string& path) {
    pugi::xml_document doc;
    load_xml(doc, xml, rels_part, path);
    std::vector<relationship> out;
    for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || local_name(r) != "Relationship") continue;
        relationship rel;
        rel.id = attr(r, "Id");
        rel.type = attr(r, "Type");
        rel.external = attr(r, "TargetMode") == "External";
        const std::string_view target = attr(r, "Target");
        rel.target = rel.external ? std::string(target) : resolve_target(source_part, target);
        if (rel.id.empty()) continue;
        out.push_back(std::move(rel));
    }
    return out;
}

std::string write_relationships(const std::vector<relationship>& rels, std::string_view source_part) {
    xml_writer w;
    w.declaration();
    w.open("Relationships");
    w.attribute("xmlns", ns::package_relationships);
    w.body();
    for (const auto& r : rels) {
        w.open("Relationship");
        w.attribute("Id", r.id);
        w.attribute("Type", r.type);
        w.attribute("Target", r.external ? r.target : relative_target(source_part, r.target));
        if (r.external) w.attribute("TargetMode", "External");
        w.close_empty();
    }
    w.close("Relationships");
    return std::move(w.str());
}

std::string unused_relationship_id(const std::vector<relationship>& rels) {
    for (int n = int(rels.size()) + 1;; ++n) {
        std::string id = "rId" + std::to_string(n);
        if (std::none_of(rels.begin(), rels.end(), [&](const relationship& r) { return r.id == id; })) return id;
    }
}

}  // namespace sheet::xlsx
