// The embedded spreadsheet host driven through its object model, as the component drives
// it: a table of N records filled into a styled template (N - 1 row inserts one call at a
// time, one AutoFill of the formats, WrapText, VerticalAlignment, one Value array, a total
// under the table) and saved; and single cells read one late-bound call at a time.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "automation/automation.h"
#include "rtl/format.h"
#include "spreadsheet/automation_host.h"

namespace {

namespace fs = std::filesystem;

const std::string Template = std::string(SHEETCAST_SOURCE_DIR) + "/tests/fixtures/sheetcast/orders.xlsx";

struct THost {
    THost()
    {
        CoInitialize(nullptr);
        RegisterSpreadsheetHost();
        Dir = fs::temp_directory_path() / ("sheetcast-host-bench-" + std::to_string(::getpid()));
        fs::create_directories(Dir);
    }
    ~THost() { fs::remove_all(Dir); }
    fs::path Dir;
};

THost& Host()
{
    static THost host;
    return host;
}

double PeakMemoryMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The orders template's starred marker row is row 6 with fields in columns B, C, E, F and
// a caption in D; its total under the table sums F6:F7.
void FillTable(const Variant& Sheet, std::int32_t N)
{
    constexpr std::int32_t Row = 6, P = 2, Q = 6;
    Variant Values = VarArrayCreate({1, N, 1, Q - P + 1});
    for (std::int32_t i = 1; i <= N; ++i) {
        Values.At(i, 1) = i;
        Values.At(i, 2) = "Product " + std::to_string(i % 997);
        Values.At(i, 3) = "";
        Values.At(i, 4) = TDateTime(45000.0 + i % 365);
        Values.At(i, 5) = 10.0 + (i % 1000) * 0.25;
    }
    for (std::int32_t i = 1; i < N; ++i)
        Sheet.Get("Rows", Row + 1).Call("Insert");
    const Variant Header = Sheet.Get("Range", Sheet.Get("Cells", Row, P), Sheet.Get("Cells", Row, Q));
    const Variant Table = Sheet.Get("Range", Sheet.Get("Cells", Row, P), Sheet.Get("Cells", Row + N - 1, Q));
    Header.Call("AutoFill", Table, 3);
    Table.Put("WrapText", true);
    Table.Put("VerticalAlignment", 1);
    Table.Put("Value", Values);
}

void BM_TableFillThroughObjectModel(benchmark::State& state)
{
    THost& host = Host();
    const auto N = static_cast<std::int32_t>(state.range(0));
    int run = 0;
    for (auto _ : state) {
        const Variant Host = CreateOleObject(SpreadsheetHostProgId);
        const Variant Book = Host.Get("Workbooks").Call("Add", Template);
        const Variant Sheet = Book.Get("Sheets").Get("Item", 1);
        FillTable(Sheet, N);
        Book.Call("SaveAs", (host.Dir / ("table" + std::to_string(N) + "-" + std::to_string(run++) + ".xlsx")).string());
    }
    state.counters["records"] = N;
    state.counters["peak_MiB"] = PeakMemoryMiB();
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_TableFillThroughObjectModel)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reads a 1,000 x 50 block one cell at a time: each cell is one Cells read on the sheet
// and one default-member read on the range it returns.
void BM_CellReadsOneCallAtATime(benchmark::State& state)
{
    Host();
    const Variant Host = CreateOleObject(SpreadsheetHostProgId);
    const Variant Book = Host.Get("Workbooks").Call("Add", Template);
    const Variant Sheet = Book.Get("Sheets").Get("Item", 1);
    Variant Block = VarArrayCreate({1, 1000, 1, 50});
    for (int r = 1; r <= 1000; ++r)
        for (int c = 1; c <= 50; ++c)
            Block.At(r, c) = (r + c) % 3 == 0 ? Variant("text " + std::to_string(r)) : Variant(r * 0.5 + c);
    Sheet.Get("Range", Sheet.Get("Cells", 1, 1), Sheet.Get("Cells", 1000, 50)).Put("Value", Block);

    std::size_t characters = 0;
    for (auto _ : state)
        for (std::int32_t r = 1; r <= 1000; ++r)
            for (std::int32_t c = 1; c <= 50; ++c)
                characters += Sheet.Get("Cells", r, c).AsString().size();
    benchmark::DoNotOptimize(characters);
    // Two late-bound calls per cell.
    state.SetItemsProcessed(state.iterations() * 1000 * 50 * 2);
    state.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1000 * 50 * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CellReadsOneCallAtATime)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
