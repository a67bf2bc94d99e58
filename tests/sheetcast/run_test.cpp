#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "sheetcast/Sheetcast.h"
#include "support/scripted_host.h"

using testing_host::TScriptedHost;

namespace {

namespace fs = std::filesystem;

// A template file on disk; the scripted host never reads it, the run only tests that it exists.
class RunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDir = fs::temp_directory_path() / ("sheetcast-run-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(FDir);
        FTemplate = MakeTemplate("Report.xlsx");
    }
    void TearDown() override { fs::remove_all(FDir); }

    std::string MakeTemplate(const std::string& name)
    {
        const fs::path p = FDir / name;
        std::ofstream(p) << "template";
        return p.string();
    }

    fs::path FDir;
    std::string FTemplate;
    TComponent FOwner{nullptr};
};

std::string MessageOfRun(TComponent& owner, const std::string& path)
{
    try {
        RunSheetcast(&owner, path);
    } catch (const Exception& e) {
        return e.Message;
    }
    return "(no error)";
}

// Events back on, the host shown, and where the workbook was saved asked for.
const std::vector<std::string> FinishingSequence = {
    "Application put EnableEvents(Boolean True)",
    "Application put Visible(Boolean True)",
    "Application put Visible(Boolean False)",
    "Application put Visible(Boolean True)",
    "Workbook call-or-get FullName()",
};

}  // namespace

TEST_F(RunTest, WholeRunOverEverySheetInOrder)
{
    TScriptedHost host(R"(
        sheet Cover used 1 1 1 1
        cell 1 1 "Hello"
        sheet Data used 1 1 1 1
        sheet Lists used 1 1 1 1 hidden
    )");
    // "Hello" names no data set: the marker pass passes the row over.
    RunSheetcast(&FOwner, FTemplate);

    std::vector<std::string> expected = {
        "Application put EnableEvents(Boolean False)",
        "Application put Visible(Boolean False)",
        "Application call-or-get Workbooks()",
        "Workbooks call Add(UnicodeString \"" + FTemplate + "\")",
        "Workbook call-or-get Worksheets()",
        "Sheets call-or-get Count()",
    };
    for (const std::string sheet : {"Cover", "Data", "Lists"}) {
        const std::string index = sheet == "Cover" ? "1" : sheet == "Data" ? "2" : "3";
        expected.push_back("Workbook call-or-get Worksheets()");
        expected.push_back("Sheets get Item(Integer " + index + ")");
        // The hidden sheet is filled all the same, but not activated.
        expected.push_back(sheet + " call-or-get Visible()");
        if (sheet != "Lists")
            expected.push_back(sheet + " call Activate()");
        const std::vector<std::string> walk = {
            sheet + " call-or-get UsedRange()",
            sheet + ".UsedRange call-or-get Row()",
            sheet + ".UsedRange call-or-get Column()",
            sheet + ".UsedRange call-or-get Rows()",
            sheet + ".UsedRange.Rows call-or-get Count()",
            sheet + ".UsedRange call-or-get Columns()",
            sheet + ".UsedRange.Columns call-or-get Count()",
        };
        expected.insert(expected.end(), walk.begin(), walk.end());
        // The sheet's size bounds the scan area, (1,1) to (2,2). The placeholder pass
        // searches it for "[" and finds nothing.
        const std::string find = " call Find(UnicodeString ";
        const std::string rest = ", Integer -4163, Integer ";
        const std::string forward = ", Integer 1, Integer 1, Boolean False)";
        const std::vector<std::string> placeholders = {
            sheet + " call-or-get Rows()",
            sheet + ".Rows call-or-get Count()",
            sheet + " call-or-get Columns()",
            sheet + ".Columns call-or-get Count()",
            sheet + " get Cells(Integer 1, Integer 1)",
            sheet + " get Cells(Integer 2, Integer 2)",
            sheet + " get Range(Dispatch " + sheet + "!A1, Dispatch " + sheet + "!B2)",
            sheet + "!A1:B2" + find + "\"[\", Dispatch " + sheet + "!B2" + rest + "2" + forward,
        };
        expected.insert(expected.end(), placeholders.begin(), placeholders.end());
        // The marker pass searches column 1 for any text, from after (2,1), that is
        // from (1,1) on; after a marker row it searches on after that row.
        const auto markerSearch = [&](const std::string& after, bool cellOfAfter) {
            expected.push_back(sheet + " get Cells(Integer 1, Integer 1)");
            expected.push_back(sheet + " get Cells(Integer 2, Integer 1)");
            expected.push_back(sheet + " get Range(Dispatch " + sheet + "!A1, Dispatch " + sheet + "!A2)");
            if (cellOfAfter)
                expected.push_back(sheet + " get Cells(Integer 1, Integer 1)");
            expected.push_back(sheet + "!A1:A2" + find + "\"*\", Dispatch " + sheet + "!" + after + rest + "1" +
                               forward);
        };
        markerSearch("A2", false);
        if (sheet == "Cover") {
            // "Hello" in A1 goes to the marker row fill, which reads it again; the search
            // after row 1 comes round to A1, which ends the pass.
            expected.push_back("Cover!A1 call-or-get Row()");
            expected.push_back("Cover get Cells(Integer 1, Integer 1)");
            expected.push_back("Cover!A1 call-or-get ()");
            // It names no data set: a diagnostic, which asks for the sheet's name.
            expected.push_back("Cover call-or-get Name()");
            markerSearch("A1", true);
            expected.push_back("Cover!A1 call-or-get Row()");
        }
        expected.push_back(sheet + " get Columns(Integer 1)");
        expected.push_back(sheet + "!A:A put Hidden(Boolean True)");
    }
    expected.push_back("Workbook call-or-get Sheets()");
    expected.push_back("Sheets get Item(Integer 1)");
    expected.push_back("Cover call-or-get Visible()");
    expected.push_back("Cover call Activate()");
    expected.insert(expected.end(), FinishingSequence.begin(), FinishingSequence.end());

    EXPECT_EQ(host.State().Calls, expected);
    EXPECT_EQ(host.State().ActiveSheet, "Cover");
    for (const auto& sheet : host.State().Sheets)
        EXPECT_TRUE(sheet.Column1Hidden) << sheet.Name;
    EXPECT_TRUE(host.State().Visible);
    EXPECT_TRUE(host.State().EnableEvents);
    EXPECT_EQ(FOwner.ComponentCount(), 0) << "the component is freed after a successful run";
}

TEST_F(RunTest, ScanAreaRunsFromA1ToOnePastTheUsedRangeWhereverItStarts)
{
    // A used range of two rows and two columns starting at C4: rows 1 to 6, columns 1 to 5.
    // Cells past the area are never found, those inside are, in the order of a walk row
    // by row.
    TScriptedHost host(R"(
        sheet S used 4 3 2 2
        cell 6 1 "inside"
        cell 2 1 "first"
        cell 7 1 "below"
        cell 1 6 "[right]"
        cell 6 5 "[corner]"
    )");
    RunSheetcast(&FOwner, FTemplate);
    const auto& calls = host.State().Calls;
    EXPECT_EQ(host.State().CallsStartingWith("S get Range("),
              (std::vector<std::string>{"S get Range(Dispatch S!A1, Dispatch S!E6)",
                                        "S get Range(Dispatch S!A1, Dispatch S!A6)",
                                        "S get Range(Dispatch S!A1, Dispatch S!A6)"}));
    // The placeholder inside names nothing and stays: the search comes round to it again,
    // which ends the pass.
    EXPECT_EQ(host.State().CallsStartingWith("S!E6 call-or-get Row()").size(), 2u);
    EXPECT_TRUE(host.State().CallsStartingWith("S!F1").empty()) << "the placeholder right of the area";
    std::vector<std::string> markers;
    for (const auto& c : calls)
        if (c.rfind("S!A", 0) == 0 && c.find(" call-or-get Row()") != std::string::npos)
            markers.push_back(c.substr(0, c.find(' ')));
    EXPECT_EQ(markers, (std::vector<std::string>{"S!A2", "S!A6"})) << "after the area's last row nothing is searched";
}

TEST_F(RunTest, MissingTemplateAndMissingHostFailBeforeTheHostIsTouched)
{
    {
        TScriptedHost host("sheet S used 1 1 1 1\n");
        EXPECT_EQ(MessageOfRun(FOwner, (FDir / "absent.xls").string()),
                  "Template file \"" + (FDir / "absent.xls").string() + "\" not found");
        EXPECT_EQ(MessageOfRun(FOwner, ""), "Template file \"\" not found");
        // A link to nothing is nothing; a folder is something, which the host names.
        const fs::path dangling = FDir / "dangling.xls";
        fs::create_symlink(FDir / "gone.xls", dangling);
        EXPECT_EQ(MessageOfRun(FOwner, dangling.string()), "Template file \"" + dangling.string() + "\" not found");
        EXPECT_EQ(host.State().ApplicationsCreated, 0);
        EXPECT_TRUE(host.State().Calls.empty());
    }
    // With no host registered at all.
    EXPECT_EQ(MessageOfRun(FOwner, FTemplate), "MS Excel application not found");
}

TEST_F(RunTest, FailureOnTheSecondSheetStillShowsTheHost)
{
    // A hidden sheet is never activated: a failure on it leaves the sheet before it active.
    for (const auto& [visibility, active] : {std::pair<std::string, std::string>{"", "Second"}, {"hidden", "First"}}) {
        SCOPED_TRACE(visibility);
        TComponent owner(nullptr);
        TScriptedHost host("sheet First used 1 1 1 1\nsheet Second used 1 1 1 1 " + visibility +
                           "\nfail Second.Cells 2 \"the host broke\"\n");
        // The placeholder pass on sheet 2 fails reading its second cell.
        EXPECT_EQ(MessageOfRun(owner, FTemplate), "the host broke");
        const auto& calls = host.State().Calls;
        ASSERT_GE(calls.size(), FinishingSequence.size());
        EXPECT_EQ(std::vector<std::string>(calls.end() - 5, calls.end()), FinishingSequence);
        EXPECT_EQ(host.State().ActiveSheet, active) << "sheet 1 is not activated after a failure";
        EXPECT_TRUE(host.State().Sheets[0].Column1Hidden);
        EXPECT_FALSE(host.State().Sheets[1].Column1Hidden);
        EXPECT_EQ(owner.ComponentCount(), 1) << "a failed run leaves its component with the owner";

        // A second run on the same owner works, and frees only its own component.
        TScriptedHost again("sheet S used 1 1 1 1\n");
        RunSheetcast(&owner, FTemplate);
        EXPECT_EQ(owner.ComponentCount(), 1);
    }
}

TEST_F(RunTest, TheFirstVisibleSheetEndsActive)
{
    // The sheets' count is asked only when sheet 1 is hidden; with none visible nothing is
    // activated.
    const struct {
        const char* Script;
        const char* Active;
    } cases[] = {
        {"sheet A used 1 1 1 1 hidden\nsheet B used 1 1 1 1 veryhidden\nsheet C used 1 1 1 1\nsheet D used 1 1 1 1\n",
         "C"},
        {"sheet A used 1 1 1 1 veryhidden\nsheet B used 1 1 1 1 hidden\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Script);
        TScriptedHost host(c.Script);
        RunSheetcast(&FOwner, FTemplate);
        EXPECT_EQ(host.State().ActiveSheet, c.Active);
        for (const auto& sheet : host.State().Sheets)
            EXPECT_TRUE(sheet.Column1Hidden) << sheet.Name;
        const auto& calls = host.State().Calls;
        const auto last = std::find(calls.rbegin(), calls.rend(), "Workbook call-or-get Sheets()");
        ASSERT_NE(last, calls.rend());
        const auto finish = calls.end() - static_cast<std::ptrdiff_t>(FinishingSequence.size());
        const std::vector<std::string> ending(last.base() - 1, finish);
        std::vector<std::string> expected = {"Workbook call-or-get Sheets()", "Sheets get Item(Integer 1)",
                                             "A call-or-get Visible()", "Sheets call-or-get Count()"};
        for (const auto& sheet : host.State().Sheets) {
            if (sheet.Name == "A")
                continue;
            expected.push_back("Sheets get Item(Integer " + std::to_string(sheet.Name[0] - 'A' + 1) + ")");
            expected.push_back(sheet.Name + " call-or-get Visible()");
            if (sheet.Name == c.Active) {
                expected.push_back(sheet.Name + " call Activate()");
                break;
            }
        }
        EXPECT_EQ(ending, expected);
    }
}

TEST_F(RunTest, FailureInsideTheFinishingSequenceEndsIt)
{
    TScriptedHost host(R"(
        sheet S used 1 1 1 1
        fail Application.Visible 3 "cannot hide"
    )");
    EXPECT_EQ(MessageOfRun(FOwner, FTemplate), "cannot hide");
    const auto& calls = host.State().Calls;
    // The saved file's name is still asked for, so that the error can be told where it is.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end() - 1),
              std::vector<std::string>(FinishingSequence.begin(), FinishingSequence.begin() + 3));
    EXPECT_EQ(calls.back(), "Workbook call-or-get FullName()");
}

TEST_F(RunTest, FailureToCreateTheHostLeavesNothingToFinish)
{
    TScriptedHost host("sheet S used 1 1 1 1\nfail create \"Server execution failed\"\n");
    EXPECT_EQ(MessageOfRun(FOwner, FTemplate), "Server execution failed");
    EXPECT_TRUE(host.State().Calls.empty());
}

TEST_F(RunTest, TemplatePathWithBlanksAndNonAsciiLettersPassesUnchanged)
{
    const std::string odd = MakeTemplate("Bericht für März 2024.xls");
    TScriptedHost host("sheet S used 1 1 1 1\n");
    RunSheetcast(&FOwner, odd);
    EXPECT_EQ(host.State().AddedFrom, odd);
}

TEST_F(RunTest, MissingOwnerIsAClearError)
{
    EXPECT_THROW(RunSheetcast(nullptr, FTemplate), EArgumentError);
}

TEST(Sheetcast, RunsWithoutAWindowAndPublishesTemplateFileName)
{
    TComponent owner(nullptr);
    auto* sheetcast = new TSheetcast(&owner);
    const auto* property = sheetcast->ClassType().GetProperty("templatefilename");
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->Visibility(), TMemberVisibility::mvPublished);
    property->SetValue(*sheetcast, TValue::From(std::string("/x/y.xlsx")));
    EXPECT_EQ(sheetcast->TemplateFileName(), "/x/y.xlsx");
    EXPECT_EQ(sheetcast->Name(), "");
}
