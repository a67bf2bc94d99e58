// Helpers of the .xls reader's tests: files, a per-test temporary folder, running
// the Python checks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace sheet::xls::testing {

std::vector<std::byte> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view data);

// A fresh folder under the system's temporary folder, removed with everything in it.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct command_result {
    int exit_code = -1;
    std::string output;  // standard output and standard error together
};

// Runs a program with arguments (no shell) and collects what it prints.
command_result run(const std::vector<std::string>& argv);

// The fixtures folder of the .xls tests.
std::filesystem::path fixtures();

}  // namespace sheet::xls::testing
