// Namespace and relationship type names of workbook packages, and their content types.
#pragma once

#include <string_view>

namespace sheet::xlsx::ns {

inline constexpr std::string_view main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view relationships_doc =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view package_relationships =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view content_types = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view markup_compatibility =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";

// Relationship types, transitional form.
inline constexpr std::string_view rel_office_document =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view rel_worksheet =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr std::string_view rel_shared_strings =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
inline constexpr std::string_view rel_styles =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view rel_hyperlink =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

// Content types of the parts the writer produces.
inline constexpr std::string_view ct_relationships = "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr std::string_view ct_workbook =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
inline constexpr std::string_view ct_workbook_macro = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
inline constexpr std::string_view ct_template =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";
inline constexpr std::string_view ct_template_macro = "application/vnd.ms-excel.template.macroEnabled.main+xml";
inline constexpr std::string_view ct_binary_workbook = "application/vnd.ms-excel.sheet.binary.macroEnabled.main";
inline constexpr std::string_view ct_worksheet =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
inline constexpr std::string_view ct_shared_strings =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
inline constexpr std::string_view ct_styles = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
inline constexpr std::string_view ct_calc_chain =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml";
inline constexpr std::string_view ct_drawing = "application/vnd.openxmlformats-officedocument.drawing+xml";
inline constexpr std::string_view ct_chart = "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
inline constexpr std::string_view ct_table = "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml";
inline constexpr std::string_view ct_comments =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml";
inline constexpr std::string_view ct_vml = "application/vnd.openxmlformats-officedocument.vmlDrawing";
inline constexpr std::string_view ct_vba = "application/vnd.ms-office.vbaProject";

// True when a relationship type ends with "/<kind>" (transitional and strict forms alike).
constexpr bool is_rel(std::string_view type, std::string_view kind) noexcept {
    return type.size() > kind.size() && type.ends_with(kind) && type[type.size() - kind.size() - 1] == '/';
}

}  // namespace sheet::xlsx::ns
