// The seeds and regression inputs of the .xls fuzz target replayed as the target runs
// them: every file of tests/fuzz/corpus/xls and tests/fuzz/regression/xls (whole files,
// and bare workbook streams wrapped in a container) either reads or fails with a read
// error, and what reads goes through the trip of xlsx_round_trip.h: rows inserted,
// saved, and read again.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/xlsx_round_trip.h"
#include "spreadsheet/xls/xls_reader.h"
#include "spreadsheet/xls/builders.h"
#include "test_support.h"

namespace sheet::xls {
namespace {

namespace fs = std::filesystem;

TEST(XlsFuzzSeeds, ReadOrFailCleanlyAndWhatReadsSavesAndLoadsAgain) {
    const fs::path fuzz = fs::path(SHEETCAST_SOURCE_DIR) / "tests" / "fuzz";
    std::vector<fs::path> inputs;
    for (const fs::path dir : {fuzz / "corpus" / "xls", fuzz / "regression" / "xls"})
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().extension() != ".md") inputs.push_back(e.path());
    std::size_t replayed = 0;
    for (const fs::path& input : inputs) {
        const fs::directory_entry entry(input);
        SCOPED_TRACE(entry.path().string());
        ++replayed;
        const testing::bytes data = testing::read_file(entry.path());
        const testing::bytes file = is_compound_file(data) ? data : testing::build_compound_file({{"Workbook", data}}).file;
        // The seeds are workbooks a user could have; only the one with a real password
        // is refused, with the error that says so.
        const bool refusal_expected = entry.path().stem() == "encrypted_password";
        std::optional<workbook> book;
        try {
            book = read_workbook(entry.path().string(), file);
        } catch (const read_error& e) {
            EXPECT_TRUE(refusal_expected) << e.what();
            EXPECT_EQ(e.status, read_status::encrypted) << e.what();
            continue;
        }
        EXPECT_FALSE(refusal_expected) << "a workbook with a real password was read";
        try {
            EXPECT_EQ(sheet::testing::model_round_trip(std::move(*book)), sheet::testing::trip::saved)
                << "a workbook that reads is refused when it is saved";
        } catch (const std::logic_error& e) {
            ADD_FAILURE() << e.what();
        }
    }
    EXPECT_GT(replayed, 0u) << "no seeds in " << fuzz.string();
}

}  // namespace
}  // namespace sheet::xls
