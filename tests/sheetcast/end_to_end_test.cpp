// The component's run end to end through the embedded spreadsheet host: real templates
// in, a saved workbook out, checked with an independent reader (openpyxl).
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <tuple>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "automation/automation.h"
#include "db/DBClient.h"
#include "rtl/format.h"
#include "rtl/strings.h"
#include "sheetcast/Sheetcast.h"
#include "spreadsheet/automation_host.h"
#include "spreadsheet/engine.h"

namespace {

namespace fs = std::filesystem;

class TReportWindow : public TComponent {
    RTTI_CLASS(TReportWindow, TComponent)
public:
    using TComponent::TComponent;
    double Amount = 31.5;
    std::string Caption = "Components and Properties";
};

// Memo1: a component whose Lines a template names.
class TNotes : public TComponent {
    RTTI_CLASS(TNotes, TComponent)
public:
    using TComponent::TComponent;
    TStringList List;
    TStrings* Lines() const { return const_cast<TStringList*>(&List); }
};

}  // namespace

void TReportWindow::DeclareRtti(TClassBuilder<TReportWindow>& c)
{
    c.Public("Amount", &TReportWindow::Amount).Published("Caption", &TReportWindow::Caption);
}

void TNotes::DeclareRtti(TClassBuilder<TNotes>& c)
{
    c.Published("Lines", &TNotes::Lines);
}

namespace {

// Runs a script of Debian's python3 with openpyxl, given the file as its argument, from
// the file's folder; its output is one "key=value" line per fact.
std::map<std::string, std::string> RunOpenpyxl(const fs::path& file, const std::string& source)
{
    const fs::path script = file.parent_path() / "read.py";
    std::ofstream(script) << "import sys\nfrom openpyxl import Workbook, load_workbook\n"
                          << "def out(k, v): print(f'{k}={v!r}')\n"
                          << source;
    const std::string command = std::string(SHEETCAST_PYTHON) + " " + script.string() + " '" + file.string() + "'";
    std::map<std::string, std::string> facts;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return facts;
    std::array<char, 4096> line{};
    while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
        std::string s(line.data());
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        const auto eq = s.find('=');
        if (eq != std::string::npos)
            facts[s.substr(0, eq)] = s.substr(eq + 1);
    }
    EXPECT_EQ(::pclose(pipe), 0) << "the script failed on " << file;
    return facts;
}

// Reads the saved file: body works on wb, the workbook loaded.
std::map<std::string, std::string> ReadWithOpenpyxl(const fs::path& file, const std::string& body)
{
    return RunOpenpyxl(file, "wb = load_workbook(sys.argv[1])\n" + body);
}

// Writes a template: body works on wb, a new workbook, which is saved to file afterwards.
void MakeWithOpenpyxl(const fs::path& file, const std::string& body)
{
    RunOpenpyxl(file, "wb = Workbook()\n" + body + "wb.save(sys.argv[1])\n");
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(SHEETCAST_PYTHON).empty())
            GTEST_SKIP() << "Debian's python3 with openpyxl is not installed";
        FDir = fs::temp_directory_path() / ("sheetcast-e2e-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(FDir / "shown");
        ::setenv("SHEETCAST_SHOW_DIR", (FDir / "shown").c_str(), 1);
        ::setenv("SHEETCAST_VIEWER", "none", 1);
        CoInitialize(nullptr);
        RegisterSpreadsheetHost();
    }
    void TearDown() override
    {
        UnregisterSpreadsheetHost();
        CoUninitialize();
        FormatSettings = TFormatSettings();
        fs::remove_all(FDir);
    }

    // The one workbook that the run saved for viewing.
    fs::path SavedWorkbook() const
    {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(FDir / "shown"))
            files.push_back(e.path());
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? fs::path() : files.front();
    }

    // A copy of a committed fixture, so that the test can check its bytes afterwards.
    std::string Template(const std::string& name)
    {
        const fs::path copy = FDir / name;
        fs::copy_file(fs::path(SHEETCAST_FIXTURES_DIR) / "sheetcast" / name, copy);
        return copy.string();
    }

    static std::string Bytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path FDir;
};

}  // namespace

TEST_F(EndToEndTest, PlaceholdersFillARealTemplateAndEverySheetHidesColumnA)
{
    TReportWindow window(nullptr);
    auto* memo = new TNotes(&window);
    memo->SetName("Memo1");
    memo->List.SetText("Lorem ipsum, \r\narcu nec eros.");
    const std::string path = Template("report.xlsx");
    const std::string before = Bytes(path);

    RunSheetcast(&window, path);

    EXPECT_EQ(Bytes(path), before) << "the template is never changed";
    const fs::path saved = SavedWorkbook();
    EXPECT_EQ(saved.filename().string().rfind("report", 0), 0u) << saved;
    const auto facts = ReadWithOpenpyxl(saved, R"(
for ws in wb.worksheets:
    out(ws.title + '.A.hidden', ws.column_dimensions['A'].hidden)
out('active', wb.active.title)
r = wb['Report']
out('B1', r['B1'].value); out('B1.bold', r['B1'].font.b)
out('B2', r['B2'].value); out('B2.format', r['B2'].number_format)
out('B3', r['B3'].value); out('B4', r['B4'].value); out('C5', r['C5'].value)
n = wb['Notes']
out('Notes.B2', n['B2'].value); out('Notes.A1', n['A1'].value)
)");
    EXPECT_EQ(facts.at("Report.A.hidden"), "True");
    EXPECT_EQ(facts.at("Notes.A.hidden"), "True");
    EXPECT_EQ(facts.at("active"), "'Report'");
    EXPECT_EQ(facts.at("B1"), "'Components and Properties'");
    EXPECT_EQ(facts.at("B1.bold"), "True") << "the cell keeps its format";
    EXPECT_EQ(facts.at("B2"), "31.5") << "a number alone is written as a number";
    EXPECT_EQ(facts.at("B2.format"), "'#,##0.00'");
    EXPECT_EQ(facts.at("B3"), "'Total: 31.5'");
    EXPECT_EQ(facts.at("B4"), "'Lorem ipsum, \\r\\narcu nec eros.\\r\\n'");
    EXPECT_EQ(facts.at("C5"), "'=B2*2'");
    EXPECT_EQ(facts.at("Notes.B2"), "'Prepared for Components and Properties'");
    EXPECT_EQ(facts.at("Notes.A1"), "'not a data set'");
}

// The host calculates the new workbook before the run scans it: a formula whose result
// is a placeholder is filled although the template holds no result for it, and the
// saved file holds every formula's fresh result.
TEST_F(EndToEndTest, FormulaResultsAreCalculatedBeforeTheScanAndWhenSaved)
{
    const std::string path = (FDir / "formulas.xlsx").string();
    {
        sheet::workbook book = sheet::open_workbook(Template("report.xlsx"));
        sheet::worksheet& ws = book.sheets[0];
        sheet::cell_formula placeholder;
        placeholder.text = "\"[\"&\"Caption]\"";
        ws.get_cell(6, 2).formula = ws.add_formula(placeholder);
        sheet::cell_formula later;
        later.text = "C5+1";
        ws.get_cell(7, 3).formula = ws.add_formula(later);
        // Saved without any cached result, as a program that calculates nothing would.
        ::setenv("SHEETCAST_CALCULATION", "off", 1);
        sheet::save_workbook(book, path);
        ::unsetenv("SHEETCAST_CALCULATION");
    }
    TReportWindow window(nullptr);
    RunSheetcast(&window, path);

    const auto facts = ReadWithOpenpyxl(SavedWorkbook(), R"(
r = wb['Report']
out('B6', r['B6'].value)
import zipfile
out('asks', 'fullCalcOnLoad' in zipfile.ZipFile(sys.argv[1]).read('xl/workbook.xml').decode())
v = load_workbook(sys.argv[1], data_only=True)['Report']
out('C5', v['C5'].value); out('C7', v['C7'].value)
)");
    EXPECT_EQ(facts.at("B6"), "'Components and Properties'") << "the placeholder result was replaced";
    EXPECT_EQ(facts.at("C5"), "63");
    EXPECT_EQ(facts.at("C7"), "64");
    EXPECT_EQ(facts.at("asks"), "False") << "every formula has its result: no recalculation asked for";
}

TEST_F(EndToEndTest, CommaDecimalSeparatorShowsInTextButNotInNumbers)
{
    FormatSettings.DecimalSeparator = ",";
    TReportWindow window(nullptr);
    RunSheetcast(&window, Template("report.xlsx"));
    const auto facts = ReadWithOpenpyxl(SavedWorkbook(), R"(
r = wb['Report']
out('B2', r['B2'].value); out('B3', r['B3'].value)
)");
    EXPECT_EQ(facts.at("B2"), "31.5");
    EXPECT_EQ(facts.at("B3"), "'Total: 31,5'");
}

TEST_F(EndToEndTest, MarkerRowsAndGrowingTables)
{
    TComponent window(nullptr);
    auto* orders = new TClientDataSet(&window);
    orders->SetName("tblOrders");
    orders->FieldDefs().Add("id", ftInteger);
    orders->FieldDefs().Add("product_name", ftString, 20);
    orders->FieldDefs().Add("order_date", ftDate);
    orders->FieldDefs().Add("amount", ftFloat);
    orders->CreateDataSet();
    const struct {
        int id;
        const char* name;
        int day;
        double amount;
    } rows[] = {{1, "Chai", 3, 18.5}, {2, "Chang", 4, 19.25}, {3, "Aniseed Syrup", 5, 10}};
    for (const auto& r : rows) {
        orders->Append();
        orders->FieldByName("id").SetAsInteger(r.id);
        orders->FieldByName("product_name").SetAsString(r.name);
        orders->FieldByName("order_date").SetAsDateTime(EncodeDate(2024, 3, r.day));
        orders->FieldByName("amount").SetAsFloat(r.amount);
        orders->Post();
    }
    orders->First();
    orders->Next();  // the second order is the current one

    RunSheetcast(&window, Template("orders.xlsx"));

    const auto facts = ReadWithOpenpyxl(SavedWorkbook(), R"(
import datetime
ws = wb['Orders']
for cell in ['A3','B3','C3','E3','A6','A7','B6','C6','D6','E6','F6','G6','B7','E7','G7','B8','F8',
             'E10','F10','A12','A13','B12','C12','B14','B15']:
    v = ws[cell].value
    out(cell, v.date().isoformat() if isinstance(v, datetime.datetime) else v)
out('B8.border', ws['B8'].border.left.style); out('F8.format', ws['F8'].number_format)
out('A.hidden', ws.column_dimensions['A'].hidden)
)");
    // The plain marker row: the current record, numbers of non-float fields as text.
    EXPECT_EQ(facts.at("A3"), "'tblOrders'");
    EXPECT_EQ(facts.at("B3"), "'2'");
    EXPECT_EQ(facts.at("C3"), "'Chang'");
    EXPECT_EQ(facts.at("E3"), "19.25");
    // The table: three rows from row 6, typed values, the caption between fields emptied.
    EXPECT_EQ(facts.at("A6"), "'*tblOrders'");
    EXPECT_EQ(facts.at("A7"), "None");
    EXPECT_EQ(facts.at("B6"), "1");
    EXPECT_EQ(facts.at("C6"), "'Chai'");
    EXPECT_EQ(facts.at("D6"), "None");
    EXPECT_EQ(facts.at("E6"), "'2024-03-03'");
    EXPECT_EQ(facts.at("F6"), "18.5");
    EXPECT_EQ(facts.at("G6"), "'kept'");
    EXPECT_EQ(facts.at("B7"), "2");
    EXPECT_EQ(facts.at("E7"), "'2024-03-04'");
    EXPECT_EQ(facts.at("G7"), "None");
    EXPECT_EQ(facts.at("B8"), "3");
    EXPECT_EQ(facts.at("F8"), "10");
    EXPECT_EQ(facts.at("B8.border"), "'thin'") << "formats are copied down the table";
    EXPECT_EQ(facts.at("F8.format"), "'#,##0.00'");
    // The total moved down by two rows and grew over the whole table.
    EXPECT_EQ(facts.at("E10"), "'Total'");
    EXPECT_EQ(facts.at("F10"), "'=SUM(F6:F9)'");
    // The second table, pushed down from row 10 to 12, is filled at its new place.
    EXPECT_EQ(facts.at("A12"), "'*tblOrders'");
    EXPECT_EQ(facts.at("A13"), "None");
    EXPECT_EQ(facts.at("B12"), "1");
    EXPECT_EQ(facts.at("C12"), "18.5");
    EXPECT_EQ(facts.at("B14"), "3");
    EXPECT_EQ(facts.at("B15"), "'end'");
    EXPECT_EQ(facts.at("A.hidden"), "True");
    EXPECT_TRUE(orders->Eof()) << "the table walk leaves the data set at its end";
}

TEST_F(EndToEndTest, WithTheHostUnregisteredARunReportsItMissing)
{
    UnregisterSpreadsheetHost();
    TReportWindow window(nullptr);
    try {
        RunSheetcast(&window, Template("report.xlsx"));
        FAIL() << "the run went on without a host";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "MS Excel application not found");
    }
    EXPECT_TRUE(fs::is_empty(FDir / "shown"));
}

TEST_F(EndToEndTest, AnUnreadableTemplateEndsTheRunWithTheHostShown)
{
    // A file that exists but is no workbook: the host names it and the reason.
    const fs::path text = FDir / "notes.xlsx";
    std::ofstream(text) << "just some text";
    TReportWindow window(nullptr);
    try {
        RunSheetcast(&window, text.string());
        FAIL() << "a text file was taken for a workbook";
    } catch (const EOleException& e) {
        EXPECT_NE(e.Message.find(text.string()), std::string::npos) << e.Message;
    }
    EXPECT_EQ(window.ComponentCount(), 1) << "the failed run's component stays with its owner";
    EXPECT_TRUE(fs::is_empty(FDir / "shown"));
}

// A template whose cells lie at the far corners of the sheet: the scan visits only the
// cells that hold something, so the run takes no longer than over a small sheet, and a
// used range that reaches the sheet's last row and column fills instead of failing.
TEST_F(EndToEndTest, CellsAtTheSheetsFarEdgesAreFilledWithoutWalkingTheSheet)
{
    TReportWindow window(nullptr);
    for (const auto& [row, column, name] : {std::tuple{1048575, 16383, "XFC1048575"}, {1048576, 16384, "XFD1048576"}}) {
        SCOPED_TRACE(name);
        sheet::workbook book;
        book.sheets.emplace_back().name = "Far";
        book.sheets[0].part_name = "/xl/worksheets/sheet1.xml";
        sheet::write_cell(book, 0, 1, 1, sheet::input_value::from_text("tblNone"));
        sheet::write_cell(book, 0, 2, 2, sheet::input_value::from_text("[Caption]"));
        sheet::write_cell(book, 0, row, column, sheet::input_value::from_text("Sum: [Amount]"));
        const fs::path file = FDir / (std::string(name) + ".xlsx");
        sheet::save_workbook(book, file.string());

        const auto start = std::chrono::steady_clock::now();
        RunSheetcast(&window, file.string());
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(20)) << "a walk over every cell of the sheet takes an hour";

        const fs::path saved = SavedWorkbook();
        const auto facts = ReadWithOpenpyxl(saved, "ws = wb.worksheets[0]\n"
                                                   "out('B2', ws['B2'].value)\n"
                                                   "out('far', ws['" + std::string(name) + "'].value)\n");
        EXPECT_EQ(facts.at("B2"), "'Components and Properties'");
        EXPECT_EQ(facts.at("far"), "'Sum: 31.5'");
        fs::remove(saved);
        fs::remove(saved.parent_path() / "read.py");
    }
}

TEST_F(EndToEndTest, AChartSheetIsPassedOverAndEveryWorksheetFilled)
{
    // The chart sheet comes first: it has no cells to fill and no column to hide.
    TReportWindow window(nullptr);
    RunSheetcast(&window, Template("chart-sheet.xlsx"));
    const auto facts = ReadWithOpenpyxl(SavedWorkbook(), R"(
out('sheets', wb.sheetnames)
out('charts', len(wb['Chart']._charts))
out('Data.B1', wb['Data']['B1'].value); out('After.B1', wb['After']['B1'].value)
out('Data.A.hidden', wb['Data'].column_dimensions['A'].hidden)
out('After.A.hidden', wb['After'].column_dimensions['A'].hidden)
)");
    EXPECT_EQ(facts.at("sheets"), "['Chart', 'Data', 'After']");
    EXPECT_EQ(facts.at("charts"), "1");
    EXPECT_EQ(facts.at("Data.B1"), "31.5");
    EXPECT_EQ(facts.at("After.B1"), "'Total: 31.5'");
    EXPECT_EQ(facts.at("Data.A.hidden"), "True");
    EXPECT_EQ(facts.at("After.A.hidden"), "True");
}

TEST_F(EndToEndTest, HiddenSheetsAreFilledAndStayHiddenWhileTheFirstVisibleSheetEndsActive)
{
    // A visible sheet, a hidden one of lookup lists with a placeholder and a growing
    // table, and a very hidden one; then the same with the visible sheet last, so that
    // the template opens on a hidden sheet.
    for (const bool visibleFirst : {true, false}) {
        SCOPED_TRACE(visibleFirst ? "visible sheet first" : "visible sheet last");
        TReportWindow window(nullptr);
        auto* codes = new TClientDataSet(&window);
        codes->SetName("tblCodes");
        codes->FieldDefs().Add("code", ftString, 10);
        codes->FieldDefs().Add("label", ftString, 20);
        codes->CreateDataSet();
        for (const auto& [code, label] : {std::pair{"A", "Alpha"}, {"B", "Beta"}}) {
            codes->Append();
            codes->FieldByName("code").SetAsString(code);
            codes->FieldByName("label").SetAsString(label);
            codes->Post();
        }
        const fs::path path = FDir / "hidden-sheets.xlsx";
        fs::remove(path);
        MakeWithOpenpyxl(path, std::string(R"(
report = wb.active
report.title = 'Report'
report['B1'] = '[Caption]'
lists = wb.create_sheet('Lists')
lists.sheet_state = 'hidden'
lists['B1'] = 'Codes of [Caption]'
lists['A3'] = '*tblCodes'; lists['B3'] = 'code'; lists['C3'] = 'label'
lists['B5'] = 'end'
secret = wb.create_sheet('Secret')
secret.sheet_state = 'veryHidden'
secret['B1'] = '[Amount]'
)") + (visibleFirst ? "" : "wb.move_sheet(report, offset=2)\nwb.active = 0\n"));
        ASSERT_TRUE(fs::exists(path));

        RunSheetcast(&window, path.string());

        const fs::path saved = SavedWorkbook();
        const auto facts = ReadWithOpenpyxl(saved, R"(
out('sheets', wb.sheetnames)
out('active', wb.active.title)
for ws in wb.worksheets:
    out(ws.title + '.state', ws.sheet_state)
    out(ws.title + '.A.hidden', ws.column_dimensions['A'].hidden)
l = wb['Lists']
for cell in ['B1', 'A3', 'B3', 'C3', 'B4', 'C4', 'B6']:
    out('Lists.' + cell, l[cell].value)
out('Report.B1', wb['Report']['B1'].value); out('Secret.B1', wb['Secret']['B1'].value)
)");
        fs::remove(saved);
        fs::remove(saved.parent_path() / "read.py");
        EXPECT_EQ(facts.at("sheets"), visibleFirst ? "['Report', 'Lists', 'Secret']" : "['Lists', 'Secret', 'Report']");
        EXPECT_EQ(facts.at("active"), "'Report'");
        EXPECT_EQ(facts.at("Report.state"), "'visible'");
        EXPECT_EQ(facts.at("Lists.state"), "'hidden'");
        EXPECT_EQ(facts.at("Secret.state"), "'veryHidden'");
        for (const std::string sheet : {"Report", "Lists", "Secret"})
            EXPECT_EQ(facts.at(sheet + ".A.hidden"), "True") << sheet;
        EXPECT_EQ(facts.at("Report.B1"), "'Components and Properties'");
        EXPECT_EQ(facts.at("Lists.B1"), "'Codes of Components and Properties'");
        EXPECT_EQ(facts.at("Lists.A3"), "'*tblCodes'");
        EXPECT_EQ(facts.at("Lists.B3"), "'A'");
        EXPECT_EQ(facts.at("Lists.C3"), "'Alpha'");
        EXPECT_EQ(facts.at("Lists.B4"), "'B'");
        EXPECT_EQ(facts.at("Lists.C4"), "'Beta'");
        EXPECT_EQ(facts.at("Lists.B6"), "'end'") << "the table pushed the rest of the sheet down";
        EXPECT_EQ(facts.at("Secret.B1"), "31.5");
    }
}
