// Relationship parts (.rels): reading, writing and the part-name arithmetic they need.
//
// In the model every internal target is an absolute part name ("/xl/media/image1.png"),
// resolved when read; the writer makes it relative to the source part's folder again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/model.h"

namespace sheet::xlsx {

// The relationships part of a part: "/xl/_rels/workbook.xml.rels" for "/xl/workbook.xml";
// "/_rels/.rels" for the package itself ("/").
std::string relationships_part_name(std::string_view part);

// The absolute part name that `target` names from `source_part` ("../media/a.png" from
// "/xl/drawings/drawing1.xml" is "/xl/media/a.png").
std::string resolve_target(std::string_view source_part, std::string_view target);

// The target that names `part` from `source_part`, relative when both lie below "/".
std::string relative_target(std::string_view source_part, std::string_view part);

// The relationships of a .rels part, internal targets resolved against `source_part`.
// Raises sheet::error naming the workbook `path` when the part is not valid XML.
std::vector<relationship> read_relationships(std::string_view xml, std::string_view source_part,
                                             std::string_view rels_part, const std::string& path);

// A .rels part for the relationships of `source_part`.
std::string write_relationships(const std::vector<relationship>& rels, std::string_view source_part);

// A relationship id not used in the list ("rId7").
std::string unused_relationship_id(const std::vector<relationship>& rels);

}  // namespace sheet::xlsx
