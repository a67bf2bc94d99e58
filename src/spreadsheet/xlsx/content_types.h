// The content types part ([Content_Types].xml): the type of every part, by extension
// (Default) or by part name (Override).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sheet::xlsx {

struct content_types {
    std::vector<std::pair<std::string, std::string>> defaults;  // extension (lower case) -> type, in file order
    std::map<std::string, std::string> overrides;               // part name -> type

    // The type of a part: its override, else the default of its extension, else "".
    std::string type_of(std::string_view part) const;
    // Adds or replaces a default for an extension.
    void set_default(std::string_view extension, std::string_view type);
};

// Reads the part; raises sheet::error naming `path` when it is not valid XML.
content_types read_content_types(std::string_view xml, const std::string& path);

// Serialises the part.
std::string write_content_types(const content_types& types);

}  // namespace sheet::xlsx
