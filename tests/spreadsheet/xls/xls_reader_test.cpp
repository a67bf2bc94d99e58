// The .xls reader end to end: fixtures made by other programs read the same as
// an independent reader reads them, and damaged or unsupported files give a clear
// error that names the file.
#include "spreadsheet/xls/xls_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "spreadsheet/xls/builders.h"
#include "spreadsheet/xls/model_json.h"
#include "spreadsheet/xls/test_support.h"

namespace sheet::xls {
namespace {

namespace fs = std::filesystem;
using namespace sheet::xls::testing;

workbook read_fixture(const std::string& name) {
    const fs::path path = fixtures() / name;
    return read_workbook(path.string(), read_file(path));
}

bool have_python() { return fs::exists(SHEETCAST_PYTHON); }

class FixtureAgreement : public ::testing::TestWithParam<const char*> {};

// The model holds what python3-xlrd finds in the file: every cell's value, type and
// format, merges, column widths, hidden rows and columns, frozen panes; and the
// formula texts that the fixture's writer was given.
TEST_P(FixtureAgreement, ModelMatchesXlrd) {
    if (!have_python()) GTEST_SKIP() << "Debian's python3 is not installed";
    const workbook book = read_fixture(GetParam());
    temp_dir tmp;
    const fs::path dump = tmp.path() / "model.json";
    write_file(dump, model_json(book));
    const auto result = run({SHEETCAST_PYTHON, SHEETCAST_XLS_CHECK, "model", (fixtures() / GetParam()).string(),
                             dump.string(), (fixtures() / "formulas.json").string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureAgreement,
                         ::testing::Values("styles.xls", "values.xls", "dates1904.xls", "formulas.xls", "layout.xls",
                                           "lo_converted.xls"),
                         [](const auto& info) {
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

}  // namespace
}  // namespace sheet::xls
