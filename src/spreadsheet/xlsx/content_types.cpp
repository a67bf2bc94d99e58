// The content types part of a package.
#include "spreadsheet/xlsx/content_types.h"

#include "rtl/text.h"
#include "spreadsheet/xlsx/namespaces.h"
#include "spreadsheet/xlsx/xml_reader.h"
#include "spreadsheet/xlsx/xml_writer.h"

namespace sheet::xlsx {

namespace {
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}
}  // namespace

std::string content_types::type_of(std::string_view part) const {
    auto it = overrides.find(std::string(part));
    if (it != overrides.end()) return it->second;
    // Part names compare without regard to ASCII case.
    for (const auto& [name, type] : overrides)
        if (text::SameText(name, part)) return type;
    const auto slash = part.rfind('/');
    const auto dot = part.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    const std::string ext = lower(part.substr(dot + 1));
    for (const auto& [e, type] : defaults)
        if (e == ext) return type;
    return {};
}

void content_types::set_default(std::string_view extension, std::string_view type) {
    const std::string ext = lower(extension);
    for (auto& [e, t] : defaults)
        if (e == ext) {
            t = type;
            return;
        }
    defaults.emplace_back(ext, std::string(type));
}

content_types read_content_types(std::string_view xml, const std::string& path) {
    pugi::xml_document doc;
    load_xml(doc, xml, "[Content_Types].xml", path);
    content_types out;
    for (pugi::xml_node n = doc.document_element().first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        if (local_name(n) == "Default") {
            out.set_default(attr(n, "Extension"), attr(n, "ContentType"));
        } else if (local_name(n) == "Override") {
            std::string name(attr(n, "PartName"));
            if (!name.empty() && name.front() != '/') name.insert(name.begin(), '/');
            out.overrides[name] = attr(n, "ContentType");
        }
    }
    return out;
}

std::string write_content_types(const content_types& types) {
    xml_writer w;
    w.declaration();
    w.open("Types");
    w.attribute("xmlns", ns::content_types);
    w.body();
    for (const auto& [ext, type] : types.defaults) {
        w.open("Default");
        w.attribute("Extension", ext);
        w.attribute("ContentType", type);
        w.close_empty();
    }
    for (const auto& [name, type] : types.overrides) {
        w.open("Override");
        w.attribute("PartName", name);
        w.attribute("ContentType", type);
        w.close_empty();
    }
    w.close("Types");
    return std::move(w.str());
}

}  // namespace sheet::xlsx
