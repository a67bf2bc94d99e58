// The command line against the in-process table fill, side by side in one run: a million
// orders (the demo's four fields) filled into one template by RunSheetcast from a table
// built in memory, and by `sheetcast fill` from a CSV file and from a SQLite file holding
// the same records, each to a saved .xlsx. The command's figures include starting the
// program, reading and typing the data and the move of the workbook into place; its peak
// resident memory is reported as a counter. The CSV reader alone is measured beside
// libcsv, Debian's packaged CSV parser, splitting the same file into fields.
#include <benchmark/benchmark.h>

#include <csv.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "db/CsvFile.h"
#include "db/DBClient.h"
#include "db/TextValues.h"
#include "rtl/format.h"
#include "sheetcast/Sheetcast.h"
#include "sheetcast/Startup.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int Records = 1'000'000;
const char* const Products[] = {"Tea", "Coffee", "Cocoa", "Sparkling water", "Orange juice"};

// The i-th order, the same in every source.
double DateOf(int i) { return EncodeDate(2020, 1, 1).Value + i % 1500; }
double AmountOf(int i) { return i * 0.37 + 0.01; }

class TFiles {
public:
    TFiles() : FDir(fs::temp_directory_path() / ("sheetcast-cli-bench-" + std::to_string(::getpid())))
    {
        fs::create_directories(FDir / "shown");
        ::setenv("SHEETCAST_SHOW_DIR", (FDir / "shown").c_str(), 1);
        ::setenv("SHEETCAST_VIEWER", "none", 1);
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
        FReady = std::system((std::string(SHEETCAST_PYTHON) + " " + Script.string() + " " + Template()).c_str()) == 0;

        // The CSV file and the SQLite database of the same orders.
        std::ofstream Csv(Csv_());
        Csv << "id,product_name,order_date,amount\n";
        sqlite3* Db = nullptr;
        sqlite3_open(Sqlite().c_str(), &Db);
        sqlite3_exec(Db, "CREATE TABLE orders (id INTEGER PRIMARY KEY, product_name VARCHAR(20), order_date DATE, amount REAL);"
                         "BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* Insert = nullptr;
        sqlite3_prepare_v2(Db, "INSERT INTO orders VALUES (?, ?, ?, ?)", -1, &Insert, nullptr);
        for (int i = 1; i <= Records; ++i) {
            int Year, Month, Day;
            DecodeDate(TDateTime(DateOf(i)), Year, Month, Day);
            char Date[16];
            std::snprintf(Date, sizeof Date, "%04d-%02d-%02d", Year, Month, Day);
            char Amount[32];
            *std::to_chars(Amount, Amount + sizeof Amount - 1, AmountOf(i)).ptr = '\0';
            Csv << i << ',' << Products[i % 5] << ',' << Date << ',' << Amount << '\n';
            sqlite3_bind_int(Insert, 1, i);
            sqlite3_bind_text(Insert, 2, Products[i % 5], -1, SQLITE_STATIC);
            sqlite3_bind_text(Insert, 3, Date, -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(Insert, 4, AmountOf(i));
            sqlite3_step(Insert);
            sqlite3_reset(Insert);
        }
        sqlite3_finalize(Insert);
        sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(Db);
    }
    ~TFiles() { fs::remove_all(FDir); }

    bool Ready() const { return FReady; }
    std::string Template() const { return (FDir / "orders.xlsx").string(); }
    std::string Csv_() const { return (FDir / "orders.csv").string(); }
    std::string Sqlite() const { return (FDir / "orders.db").string(); }
    std::string Output() const { return (FDir / "out.xlsx").string(); }
    void Clear() const
    {
        fs::remove(Output());
        for (const auto& Entry : fs::directory_iterator(FDir / "shown"))
            fs::remove(Entry.path());
    }

private:
    fs::path FDir;
    bool FReady = false;
};

const TFiles& Files()
{
    static TFiles Instance;
    return Instance;
}

void BM_InProcessTableFill(benchmark::State& State)
{
    const TFiles& Run = Files();
    if (!Run.Ready()) {
        State.SkipWithError("the template could not be made (is python3-openpyxl installed?)");
        return;
    }
    StartSheetcast();
    TComponent Window(nullptr);
    auto* Orders = new TClientDataSet(&Window);
    Orders->SetName("tblOrders");
    Orders->FieldDefs().Add("id", ftInteger);
    Orders->FieldDefs().Add("product_name", ftString, 20);
    Orders->FieldDefs().Add("order_date", ftDate);
    Orders->FieldDefs().Add("amount", ftFloat);
    Orders->CreateDataSet();
    for (int i = 1; i <= Records; ++i) {
        Orders->Append();
        Orders->Fields(0)->SetAsInteger(i);
        Orders->Fields(1)->SetAsString(Products[i % 5]);
        Orders->Fields(2)->SetAsDateTime(TDateTime(DateOf(i)));
        Orders->Fields(3)->SetAsFloat(AmountOf(i));
        Orders->Post();
    }
    for (auto _ : State) {
        TSheetcast* Sheetcast = new TSheetcast(&Window);
        Sheetcast->SetTemplateFileName(Run.Template());
        Sheetcast->SetOutputPath(Run.Output());
        Sheetcast->SetShowWorkbook(false);
        Sheetcast->Show();
        delete Sheetcast;
        State.PauseTiming();
        Run.Clear();
        State.ResumeTiming();
    }
    State.SetItemsProcessed(State.iterations() * Records);
}

// Runs the command and reports its peak resident memory.
void RunCommand(benchmark::State& State, std::vector<std::string> Arguments)
{
    const TFiles& Run = Files();
    if (!Run.Ready()) {
        State.SkipWithError("the template could not be made (is python3-openpyxl installed?)");
        return;
    }
    Arguments.insert(Arguments.begin(), {SHEETCAST_CLI, "fill", Run.Template(), "-o", Run.Output(), "--quiet"});
    std::vector<char*> Argv;
    for (std::string& Argument : Arguments)
        Argv.push_back(Argument.data());
    Argv.push_back(nullptr);
    long PeakKiB = 0;
    for (auto _ : State) {
        pid_t Child = 0;
        if (posix_spawn(&Child, Argv[0], nullptr, nullptr, Argv.data(), environ) != 0) {
            State.SkipWithError("the command could not be started");
            return;
        }
        int Status = 0;
        rusage Usage{};
        ::wait4(Child, &Status, 0, &Usage);
        if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
            State.SkipWithError("the command failed");
            return;
        }
        PeakKiB = std::max(PeakKiB, Usage.ru_maxrss);
        State.PauseTiming();
        Run.Clear();
        State.ResumeTiming();
    }
    State.counters["peak_MiB"] = static_cast<double>(PeakKiB) / 1024;
    State.SetItemsProcessed(State.iterations() * Records);
}

void BM_CommandFillFromCsv(benchmark::State& State)
{
    RunCommand(State, {"--data", "tblOrders=" + Files().Csv_()});
}

void BM_CommandFillFromSqlite(benchmark::State& State)
{
    RunCommand(State, {"--data", "tblOrders=sqlite:" + Files().Sqlite(), "--query",
                       "tblOrders=SELECT id, product_name, order_date, amount FROM orders ORDER BY id"});
}

std::string CsvText()
{
    std::ifstream In(Files().Csv_(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// Our reader: split, type over the whole file, convert.
void BM_ReadCsv(benchmark::State& State)
{
    const std::string Text = CsvText();
    for (auto _ : State) {
        tableformat::TStoredTable Table = csvfile::Read(Text, "orders.csv");
        benchmark::DoNotOptimize(Table.Records.RecordCount());
    }
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Text.size()));
}

// What reading the file through libcsv would cost: libcsv splits the text into fields,
// each copied out as its callback gets it, and the same column typing and conversion as
// BM_ReadCsv's make the table. (libcsv gives no line numbers for its errors.)
void BM_ReadCsvThroughLibcsv(benchmark::State& State)
{
    const std::string Text = CsvText();
    struct TFields {
        std::vector<std::string> Cells;
        std::size_t Rows = 0;
    };
    for (auto _ : State) {
        csv_parser Parser;
        csv_init(&Parser, CSV_STRICT | CSV_APPEND_NULL);
        TFields Fields;
        Fields.Cells.reserve(4 * (Records + 1));
        csv_parse(
            &Parser, Text.data(), Text.size(),
            [](void* Field, std::size_t Length, void* Data) {
                static_cast<TFields*>(Data)->Cells.emplace_back(static_cast<const char*>(Field), Length);
            },
            [](int, void* Data) { ++static_cast<TFields*>(Data)->Rows; }, &Fields);
        csv_fini(&Parser, nullptr, nullptr, &Fields);
        csv_free(&Parser);
        const std::size_t Columns = 4;
        textvalues::TColumnTypes Types;
        Types.Resize(Columns);
        for (std::size_t i = Columns; i < Fields.Cells.size(); ++i)
            Types.Add(i % Columns, Fields.Cells[i]);
        tableformat::TStoredTable Table;
        for (std::size_t c = 0; c < Columns; ++c)
            Table.Fields.push_back({Fields.Cells[c], Types.Type(c), Types.Size(c)});
        Table.Records = TRecordStore(Table.Fields);
        Table.Records.Reserve(Fields.Cells.size() / Columns - 1, 0);
        for (std::size_t i = Columns; i < Fields.Cells.size(); ++i)
            Table.Records.Append(
                ViewOf(*textvalues::ConvertText(Fields.Cells[i], Table.Fields[i % Columns].DataType)));
        benchmark::DoNotOptimize(Table.Records.RecordCount());
    }
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Text.size()));
}

}  // namespace

// The commands first: a child's peak resident memory starts from its parent's size when it
// was started, which is small only before the in-process fill has held its table.
BENCHMARK(BM_CommandFillFromCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_CommandFillFromSqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_InProcessTableFill)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ReadCsv)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadCsvThroughLibcsv)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
