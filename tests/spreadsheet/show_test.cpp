// Saving a finished workbook for the user to see, and starting their program on it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "sheet_test_support.h"
#include "spreadsheet/engine.h"

namespace {

class show : public sheet_test::temp_folder_test {
protected:
    void SetUp() override {
        temp_folder_test::SetUp();
        for (const char* name : {"SHEETCAST_SHOW_DIR", "SHEETCAST_VIEWER"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("SHEETCAST_SHOW_DIR", path("shown/workbooks").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        temp_folder_test::TearDown();
    }
    static unsigned mode_of(const std::string& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(show, saves_privately_under_the_workbook_name_and_never_overwrites) {
    ::setenv("SHEETCAST_VIEWER", "none", 1);
    sheet::workbook book = sheet::new_workbook_from_template(sheet_test::fixture("table_template.xlsx"));
    const std::string first = sheet::save_for_viewing(book, "DatasetDemo1");
    const std::string second = sheet::save_for_viewing(book, "DatasetDemo1");
    EXPECT_EQ(first, path("shown/workbooks/DatasetDemo1.xlsx"));
    EXPECT_EQ(second, path("shown/workbooks/DatasetDemo1 (2).xlsx"));
    EXPECT_EQ(mode_of(path("shown/workbooks")), 0700u);
    EXPECT_EQ(mode_of(path("shown")), 0700u);
    EXPECT_EQ(mode_of(first), 0600u);
    EXPECT_EQ(mode_of(second), 0600u);
    EXPECT_EQ(sheet::read_cell(book, 0, 4, 1).text, "*tblOrders");
    sheet::workbook again = sheet::open_workbook(first);
    EXPECT_EQ(sheet::read_cell(again, 0, 4, 1).text, "*tblOrders");
    // A name that could leave the folder stays inside it.
    EXPECT_EQ(sheet::save_for_viewing(book, "../escape"), path("shown/workbooks/.._escape.xlsx"));
}

TEST_F(show, starts_the_viewer_or_names_the_saved_file_when_it_cannot) {
    sheet::workbook book = sheet::new_workbook_from_template(sheet_test::fixture("values.xlsx"));
    ::setenv("SHEETCAST_VIEWER", "/bin/true", 1);
    EXPECT_EQ(sheet::save_for_viewing(book, "Shown"), path("shown/workbooks/Shown.xlsx"));
    ::setenv("SHEETCAST_VIEWER", path("no-such-viewer").c_str(), 1);
    try {
        sheet::save_for_viewing(book, "Shown");
        FAIL() << "a viewer that does not exist must raise";
    } catch (const sheet::error& e) {
        EXPECT_NE(e.Message.find(path("shown/workbooks/Shown (2).xlsx")), std::string::npos) << e.Message;
        EXPECT_NE(e.Message.find("SHEETCAST_VIEWER"), std::string::npos) << e.Message;
    }
    EXPECT_TRUE(std::filesystem::exists(path("shown/workbooks/Shown (2).xlsx"))) << "the workbook is not lost";
}

}  // namespace
