// Helpers of the spreadsheet engine's tests: a private temporary folder per test,
// fixture paths, running Debian's python3 and LibreOffice, and reading zip parts.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sheet_test {

// A folder of its own for each test, removed afterwards.
class temp_folder_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A path inside the test's folder.
    std::string path(std::string_view name) const;
    std::filesystem::path folder_;
};

// The path of a fixture in tests/fixtures/xlsx.
std::string fixture(std::string_view name);

// The bytes of a file.
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

// Every entry of a zip file: name -> bytes.
std::map<std::string, std::string> zip_parts(const std::string& path);
// Writes a package of those entries (the reverse of zip_parts).
void write_zip_parts(const std::string& path, const std::map<std::string, std::string>& parts);
// Replaces the first `from` in `text` with `to`; a test failure when there is none.
void replace_once(std::string& text, std::string_view from, std::string_view to);

struct run_result {
    int exit_code = -1;
    std::string output;  // standard output and standard error together
};

// Runs a program with arguments (no shell) and waits for it.
run_result run(const std::vector<std::string>& argv);

// True when Debian's python3 with openpyxl can be run.
bool have_openpyxl();

// Runs a python3 script (text) with arguments under Debian's interpreter.
run_result run_python(const std::string& script, const std::vector<std::string>& args);

// The LibreOffice program, or empty when it is not installed.
std::string soffice();

}  // namespace sheet_test
