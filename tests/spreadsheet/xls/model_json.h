// Writes what the workbook model holds in the vocabulary of the legacy binary
// format (cell types, format indices, alignment and pattern numbers, colours as
// RRGGBB), as JSON, for xls_check.py to compare with an independent reader.
#pragma once

#include <string>

#include "spreadsheet/model.h"

namespace sheet::xls::testing {

std::string model_json(const workbook& book);

}  // namespace sheet::xls::testing
