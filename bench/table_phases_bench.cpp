// The steps of a table fill through the embedded host's object model, each timed on its
// own over a table of N records: the N - 1 row inserts one late-bound call at a time,
// applying them, the format fill of the marker row over the table, WrapText,
// VerticalAlignment, and the calculation of the total under the filled table.
#include <benchmark/benchmark.h>

#include "automation/automation.h"
#include "spreadsheet/automation_host.h"

namespace {

const std::string Template = std::string(SHEETCAST_SOURCE_DIR) + "/tests/fixtures/sheetcast/orders.xlsx";

// The orders template's starred marker row is row 6 with fields in columns B to F; its
// total under the table sums F6:F7.
constexpr std::int32_t MarkerRow = 6, FirstColumn = 2, LastColumn = 6;

enum class TStep { Inserts, ApplyInserts, FormatFill, WrapText, VerticalAlignment, Calculate };

struct TTable {
    Variant Host, Book, Sheet, Header, Table;
};

void Insert(TTable& t, std::int32_t n)
{
    for (std::int32_t i = 1; i < n; ++i)
        t.Sheet.Get("Rows", MarkerRow + 1).Call("Insert");
}

// Reading a cell applies the pending inserts.
void ApplyInserts(TTable& t) { benchmark::DoNotOptimize(t.Sheet.Get("Cells", 1, 1).AsString()); }

void FillValues(TTable& t, std::int32_t n)
{
    Variant values = VarArrayCreate({1, n, 1, LastColumn - FirstColumn + 1});
    for (std::int32_t i = 1; i <= n; ++i) {
        values.At(i, 1) = i;
        values.At(i, 2) = "Product " + std::to_string(i);
        values.At(i, 3) = "";
        values.At(i, 4) = 45000.0 + i % 365;
        values.At(i, 5) = 10.0 + (i % 1000) * 0.25;
    }
    t.Table.Put("Value", values);
}

// Runs the fill up to `step`, times that step alone, and goes on no further.
void BM_TableStep(benchmark::State& state, TStep step)
{
    static const bool registered = [] {
        CoInitialize(nullptr);
        RegisterSpreadsheetHost();
        return true;
    }();
    (void)registered;
    const auto n = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        TTable t;
        t.Host = CreateOleObject(SpreadsheetHostProgId);
        t.Book = t.Host.Get("Workbooks").Call("Add", Template);
        t.Sheet = t.Book.Get("Sheets").Get("Item", 1);
        t.Header = t.Sheet.Get("Range", t.Sheet.Get("Cells", MarkerRow, FirstColumn),
                               t.Sheet.Get("Cells", MarkerRow, LastColumn));
        t.Table = t.Sheet.Get("Range", t.Sheet.Get("Cells", MarkerRow, FirstColumn),
                              t.Sheet.Get("Cells", MarkerRow + n - 1, LastColumn));
        const auto timed = [&](TStep s, auto&& run) {
            if (s == step) state.ResumeTiming();
            run();
            if (s == step) state.PauseTiming();
            return s != step;
        };
        timed(TStep::Inserts, [&] { Insert(t, n); }) && timed(TStep::ApplyInserts, [&] { ApplyInserts(t); }) &&
            timed(TStep::FormatFill, [&] { t.Header.Call("AutoFill", t.Table, 3); }) &&
            timed(TStep::WrapText, [&] { t.Table.Put("WrapText", true); }) &&
            timed(TStep::VerticalAlignment, [&] { t.Table.Put("VerticalAlignment", 1); }) &&
            (FillValues(t, n), timed(TStep::Calculate, [&] { t.Sheet.Call("Calculate"); }));
        t = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
}

BENCHMARK_CAPTURE(BM_TableStep, inserts, TStep::Inserts)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_TableStep, apply_inserts, TStep::ApplyInserts)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_TableStep, format_fill, TStep::FormatFill)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_TableStep, wrap_text, TStep::WrapText)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_TableStep, vertical_alignment, TStep::VerticalAlignment)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_TableStep, calculate, TStep::Calculate)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
