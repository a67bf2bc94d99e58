// The elements of .xls fixtures beyond their cells, against LibreOffice: each
// fixture's NAME_lo.xlsx is LibreOffice's conversion of NAME.xls, and the workbook our
// host writes from NAME.xls must carry the same elements (lo_check.py compares them
// through python3-openpyxl).
#include <gtest/gtest.h>

#include <filesystem>

#include "spreadsheet/engine.h"
#include "spreadsheet/xls/test_support.h"
#include "spreadsheet/xls/xls_reader.h"

namespace sheet::xls {
namespace {

namespace fs = std::filesystem;
using namespace sheet::xls::testing;

struct lo_case {
    const char* fixture;               // NAME: NAME.xls and NAME_lo.xlsx in the fixtures folder
    std::vector<std::string> elements; // what lo_check.py compares
};

class LibreOfficeAgreement : public ::testing::TestWithParam<lo_case> {};

TEST_P(LibreOfficeAgreement, WrittenWorkbookCarriesWhatLibreOfficeCarries) {
    if (!fs::exists(SHEETCAST_PYTHON)) GTEST_SKIP() << "Debian's python3 is not installed";
    const std::string name = GetParam().fixture;
    const fs::path source = fixtures() / (name + ".xls");
    workbook book = read_workbook(source.string(), read_file(source));
    temp_dir tmp;
    const fs::path out = tmp.path() / "ours.xlsx";
    save_workbook(book, out.string());
    std::vector<std::string> argv = {SHEETCAST_PYTHON, SHEETCAST_LO_CHECK, out.string(),
                                     (fixtures() / (name + "_lo.xlsx")).string()};
    argv.insert(argv.end(), GetParam().elements.begin(), GetParam().elements.end());
    const auto result = run(argv);
    if (const char* keep = std::getenv("SHEETCAST_KEEP_OUTPUT")) fs::copy_file(out, fs::path(keep) / (name + ".xlsx"), fs::copy_options::overwrite_existing);
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, LibreOfficeAgreement,
    ::testing::Values(
        // A shared formula whose range starts left of the cell that carries it, a
        // FORMULA record with the older number, three sheets that need their own ids.
        lo_case{"faults", {"formulas", "sheet_ids"}},
        // Font family bytes in the Windows pitch-and-family form; xlwt's page setup
        // (a header without a section code, margins).
        lo_case{"fonts", {"fonts", "sheet_ids", "page"}},
        // Comments on two sheets, one of them shown.
        lo_case{"comments", {"comments"}},
        // Formats by condition of each operator, formula rules, several ranges.
        lo_case{"conditional", {"conditional"}},
        // Every rule type of later writers, as LibreOffice writes them into .xls.
        lo_case{"conditional_extended", {"conditional"}},
        // Validation of every type, with prompts and alerts.
        lo_case{"validation", {"validation"}},
        // Page setup and print settings, protection, the autofilter, tab colours.
        lo_case{"page_setup", {"page"}},
        // Pictures, PNG and JPEG, on two sheets.
        lo_case{"pictures", {"pictures"}},
        // Column, line and pie charts on one sheet, stacked bars on another over the
        // first sheet's table, with titles, axis titles and legends.
        lo_case{"charts", {"charts"}},
        // Rectangles, an oval, an arrow line, preset shapes, a text box with rich
        // text, a group with a picture and a group inside a group.
        lo_case{"shapes", {"shapes", "pictures"}},
        // A WMF picture, which the picture store keeps without its placeable header.
        lo_case{"metafiles", {"pictures"}}),
    [](const auto& info) { return std::string(info.param.fixture); });

}  // namespace
}  // namespace sheet::xls
