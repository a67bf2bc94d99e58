// Reading a 50,000 x 10 .xls into the workbook model, side by side with
// python3-xlrd reading the same file (with and without its formatting records,
// since our reader always takes the formats). The file is made once by xlwt
// (bench/xls_make_table.py) and kept in the temporary folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "spreadsheet/xls/xls_reader.h"

namespace {

namespace fs = std::filesystem;

constexpr int table_rows = 50000;

std::string run_and_read(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + command);
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) != 0) throw std::runtime_error("failed: " + command);
    return out;
}

const fs::path& table_file() {
    static const fs::path path = [] {
        fs::path p = fs::temp_directory_path() / ("sheetcast-bench-xls-" + std::to_string(table_rows) + "x10.xls");
        if (!fs::exists(p)) {
            const fs::path partial = p.string() + ".part";
            run_and_read(std::string(SHEETCAST_PYTHON) + " " + SHEETCAST_SOURCE_DIR + "/bench/xls_make_table.py " +
                         partial.string() + " " + std::to_string(table_rows));
            fs::rename(partial, p);
        }
        return p;
    }();
    return path;
}

std::vector<std::byte> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> c((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> b(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) b[i] = static_cast<std::byte>(c[i]);
    return b;
}

// File bytes to model: container, records, styles, strings, cells. Counting the
// cells and freeing the workbook are left out of the time.
void BM_read_xls_into_model(benchmark::State& state) {
    const auto bytes = file_bytes(table_file());
    std::size_t cells = 0;
    for (auto _ : state) {
        sheet::workbook book = sheet::xls::read_workbook(table_file().string(), bytes);
        benchmark::DoNotOptimize(book);
        state.PauseTiming();
        cells = 0;
        for (const auto& [n, row] : book.sheets.at(0).rows) cells += row.cells.size();
        book = sheet::workbook{};
        state.ResumeTiming();
    }
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_read_xls_into_model)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The reference: xlrd opening the same file and reading every value. The time is
// the processor time that the script measures inside the interpreter (start-up
// excluded), to compare with the CPU column of the reader above on a machine shared
// with other work; the wall-clock time goes into the wall_ms counter.
void xlrd_read(benchmark::State& state, bool formatting) {
    std::size_t cells = 0;
    double wall_total = 0;
    for (auto _ : state) {
        const std::string out = run_and_read(std::string(SHEETCAST_PYTHON) + " " + SHEETCAST_SOURCE_DIR +
                                             "/bench/xls_xlrd_read.py " + table_file().string() +
                                             (formatting ? " formatting" : ""));
        double seconds = 0, wall = 0;
        std::sscanf(out.c_str(), "%lf %lf %zu", &seconds, &wall, &cells);
        state.SetIterationTime(seconds);
        wall_total += wall;
    }
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["wall_ms"] = benchmark::Counter(wall_total * 1000, benchmark::Counter::kAvgIterations);
}
void BM_xlrd_read_with_formatting(benchmark::State& state) { xlrd_read(state, true); }
void BM_xlrd_read_values_only(benchmark::State& state) { xlrd_read(state, false); }
BENCHMARK(BM_xlrd_read_with_formatting)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_xlrd_read_values_only)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
