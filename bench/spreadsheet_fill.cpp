// The table fill of a data-set template at engine level: a styled template read, N - 1
// single-row insertions below the marker row, the marker row's formats filled down,
// wrapping and top alignment set, one block of N x 4 values written, and the workbook
// saved. The template's total under the table grows with the inserted rows.
//
//   spreadsheet_fill_bench --benchmark_filter=table_fill/100000
//
// Counters: records per second, the process's peak resident memory, and the room that the
// sheet's rows took for their cells.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "spreadsheet/engine.h"

namespace {

const std::string template_path = std::string(SHEETCAST_SOURCE_DIR) + "/tests/fixtures/xlsx/table_template.xlsx";

struct records {
    std::vector<std::string> names;
    std::vector<sheet::input_value> values;
};

records make_records(std::int32_t n) {
    records r;
    r.names.reserve(std::size_t(n));
    for (std::int32_t i = 0; i < n; ++i) r.names.push_back("Product " + std::to_string(i % 5000) + " / lot " + std::to_string(i));
    r.values.reserve(std::size_t(n) * 4);
    for (std::int32_t i = 0; i < n; ++i) {
        r.values.push_back(sheet::input_value::from_number(i + 1));
        r.values.push_back(sheet::input_value::from_text(r.names[std::size_t(i)]));
        r.values.push_back(sheet::input_value::from_date(45292 + i % 3650));
        r.values.push_back(sheet::input_value::from_number(i * 1.25 + 0.5));
    }
    return r;
}

double peak_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void table_fill(benchmark::State& state) {
    const auto n = std::int32_t(state.range(0));
    const records data = make_records(n);
    const std::string out = "/tmp/sheetcast-bench-fill-" + std::to_string(::getpid()) + ".xlsx";
    std::size_t cell_room = 0;
    for (auto _ : state) {
        sheet::workbook book = sheet::new_workbook_from_template(template_path);
        for (std::int32_t i = 0; i < n - 1; ++i) sheet::insert_rows(book, 0, 5);
        const sheet::range_ref header{{4, 2}, {4, 5}};
        const sheet::range_ref table{{4, 2}, {4 + n - 1, 5}};
        sheet::copy_formats(book, 0, header, table);
        sheet::set_wrap_text(book, 0, table, true);
        sheet::set_vertical_alignment(book, 0, table, sheet::vertical_alignment::top);
        sheet::write_block(book, 0, {4, 2}, n, 4, data.values);
        cell_room = book.sheets[0].rows.arena_bytes();
        sheet::save_options options;
        options.overwrite = true;
        sheet::save_workbook(book, out, options);
    }
    ::unlink(out.c_str());
    state.counters["records/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_MiB"] = peak_mib();
    state.counters["cells_MiB"] = double(cell_room) / (1024.0 * 1024.0);
}
BENCHMARK(table_fill)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reading a block of 1,000 x 50 cells one cell at a time.
void read_cells(benchmark::State& state) {
    sheet::workbook book = sheet::new_workbook_from_template(template_path);
    std::vector<sheet::input_value> values(1000 * 50, sheet::input_value::from_number(1.5));
    sheet::write_block(book, 0, {20, 1}, 1000, 50, values);
    std::int64_t cells = 0;
    for (auto _ : state) {
        for (std::int32_t r = 20; r < 1020; ++r)
            for (std::int32_t c = 1; c <= 50; ++c) benchmark::DoNotOptimize(sheet::read_cell(book, 0, r, c));
        cells += 50000;
    }
    // Seconds per cell, scaled to nanoseconds.
    state.counters["ns/cell"] = benchmark::Counter(double(cells) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(read_cells)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
