// A growing table at scale: RunSheetcast over a template whose starred marker row names
// an orders table of 100,000 and of 1,000,000 records, through the embedded spreadsheet
// host, up to the saved workbook. The template is made with openpyxl (Debian's python3)
// in a temporary folder, removed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "automation/automation.h"
#include "db/DBClient.h"
#include "rtl/format.h"
#include "sheetcast/Sheetcast.h"
#include "spreadsheet/automation_host.h"

namespace {

namespace fs = std::filesystem;

class TTableRun {
public:
    TTableRun() : FDir(fs::temp_directory_path() / ("sheetcast-table-bench-" + std::to_string(::getpid())))
    {
        fs::create_directories(FDir / "shown");
        FTemplate = (FDir / "orders.xlsx").string();
        const fs::path Script = FDir / "make.py";
        std::ofstream(Script) << "import sys\n"
                                 "from openpyxl import Workbook\n"
                                 "from openpyxl.styles import Font\n"
                                 "wb = Workbook()\n"
                                 "ws = wb.active\n"
                                 "ws.title = 'Orders'\n"
                                 "ws['B1'] = 'Orders'\n"
                                 "for col, v in zip('ABCDE', ['*tblOrders', 'id', 'product_name', 'order_date', "
                                 "'amount']):\n"
                                 "    ws[col + '2'] = v\n"
                                 "    ws[col + '2'].font = Font(italic=True)\n"
                                 "ws['D2'].number_format = 'yyyy-mm-dd'\n"
                                 "ws['E2'].number_format = '#,##0.00'\n"
                                 "ws['B3'] = 'end'\n"
                                 "wb.save(sys.argv[1])\n";
        const std::string Command = std::string(SHEETCAST_PYTHON) + " " + Script.string() + " " + FTemplate;
        FReady = std::system(Command.c_str()) == 0;
        ::setenv("SHEETCAST_SHOW_DIR", (FDir / "shown").c_str(), 1);
        ::setenv("SHEETCAST_VIEWER", "none", 1);
        CoInitialize(nullptr);
        RegisterSpreadsheetHost();
    }
    ~TTableRun()
    {
        UnregisterSpreadsheetHost();
        CoUninitialize();
        fs::remove_all(FDir);
    }

    bool Ready() const { return FReady; }
    const std::string& Template() const { return FTemplate; }
    void ClearShown() const
    {
        for (const auto& Entry : fs::directory_iterator(FDir / "shown"))
            fs::remove(Entry.path());
    }

private:
    fs::path FDir;
    std::string FTemplate;
    bool FReady = false;
};

const TTableRun& TableRun()
{
    static TTableRun Run;
    return Run;
}

void BM_RunTableOfOrders(benchmark::State& State)
{
    const TTableRun& Run = TableRun();
    if (!Run.Ready()) {
        State.SkipWithError("the template could not be made (is python3-openpyxl installed?)");
        return;
    }
    const auto Count = static_cast<int>(State.range(0));
    TComponent Window(nullptr);
    auto* Orders = new TClientDataSet(&Window);
    Orders->SetName("tblOrders");
    Orders->FieldDefs().Add("id", ftInteger);
    Orders->FieldDefs().Add("product_name", ftString, 20);
    Orders->FieldDefs().Add("order_date", ftDate);
    Orders->FieldDefs().Add("amount", ftFloat);
    Orders->CreateDataSet();
    const char* Products[] = {"Tea", "Coffee", "Cocoa", "Sparkling water", "Orange juice"};
    for (int i = 1; i <= Count; ++i) {
        Orders->Append();
        Orders->Fields(0)->SetAsInteger(i);
        Orders->Fields(1)->SetAsString(Products[i % 5]);
        Orders->Fields(2)->SetAsDateTime(TDateTime(EncodeDate(2020, 1, 1).Value + i % 1500));
        Orders->Fields(3)->SetAsFloat(i * 0.37 + 0.01);
        Orders->Post();
    }
    for (auto _ : State) {
        RunSheetcast(&Window, Run.Template());
        State.PauseTiming();
        Run.ClearShown();
        State.ResumeTiming();
    }
    State.SetItemsProcessed(State.iterations() * Count);
}
BENCHMARK(BM_RunTableOfOrders)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
