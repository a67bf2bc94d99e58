// The workbook's string table at the size of a million-record fill: texts of the fill's
// form ("Product 17 / lot 123456"), all distinct or 5,000 of them repeated, added to a new
// table one by one or in batches (and the table freed), and the shared-strings part written
// from a million texts.
//
//   string_table_bench --benchmark_filter=add_distinct
//
// Counters: texts per second, and the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "spreadsheet/model.h"
#include "spreadsheet/xlsx/shared_strings.h"

namespace {

constexpr std::size_t count = 1'000'000;

std::vector<std::string> texts(std::size_t distinct) {
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back("Product " + std::to_string(i % 5000) + " / lot " + std::to_string(i % distinct));
    return out;
}

double peak_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void add_texts(benchmark::State& state, std::size_t distinct, bool reserved) {
    const auto input = texts(distinct);
    for (auto _ : state) {
        sheet::string_table table;
        if (reserved) table.reserve(input.size());
        for (const auto& t : input) benchmark::DoNotOptimize(table.add(t));
        benchmark::DoNotOptimize(table.size());
    }
    state.counters["texts/s"] = benchmark::Counter(double(state.iterations() * count), benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = peak_mib();
}

// The texts added in batches, as a block of cell values adds them.
void add_batches(benchmark::State& state, std::size_t distinct) {
    const auto input = texts(distinct);
    constexpr std::size_t batch = 16384;
    std::vector<std::string_view> views;
    std::vector<std::uint32_t> indexes(batch);
    for (auto _ : state) {
        sheet::string_table table;
        for (std::size_t first = 0; first < input.size(); first += batch) {
            views.assign(input.begin() + std::ptrdiff_t(first),
                         input.begin() + std::ptrdiff_t(std::min(first + batch, input.size())));
            table.add_many(views, indexes);
            benchmark::DoNotOptimize(indexes.data());
        }
        benchmark::DoNotOptimize(table.size());
    }
    state.counters["texts/s"] = benchmark::Counter(double(state.iterations() * count), benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = peak_mib();
}

void add_distinct(benchmark::State& state) { add_texts(state, count, false); }
void add_distinct_reserved(benchmark::State& state) { add_texts(state, count, true); }
void add_repeated(benchmark::State& state) { add_texts(state, 5000, false); }
void add_many_distinct(benchmark::State& state) { add_batches(state, count); }
void add_many_repeated(benchmark::State& state) { add_batches(state, 5000); }

void write_part(benchmark::State& state) {
    sheet::string_table table;
    std::vector<std::uint32_t> order;
    for (const auto& t : texts(count)) order.push_back(table.add(t));
    std::size_t bytes = 0;
    const std::function<void(std::string_view)> sink = [&](std::string_view piece) { bytes += piece.size(); };
    for (auto _ : state) {
        bytes = 0;
        sheet::xlsx::write_shared_strings(table, order, order.size(), &sink);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["MB/s"] = benchmark::Counter(double(state.iterations() * bytes) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(add_distinct)->Unit(benchmark::kMillisecond);
BENCHMARK(add_distinct_reserved)->Unit(benchmark::kMillisecond);
BENCHMARK(add_repeated)->Unit(benchmark::kMillisecond);
BENCHMARK(add_many_distinct)->Unit(benchmark::kMillisecond);
BENCHMARK(add_many_repeated)->Unit(benchmark::kMillisecond);
BENCHMARK(write_part)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
