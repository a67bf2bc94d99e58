/*
 * Reads and writes whole files, makes and removes a private folder, and runs a child program while
 * collecting its output through a pipe. Failures with files and folders are thrown as
 * std::runtime_error, but run reports its own in the returned command_result, whose exit code is
 * then still -1. A caller therefore has to check that code, and can print the output text as the
 * reason.
 */
#include "spreadsheet/xls/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

extern char** environ;

namespace sheet::xls::testing {

std::vector<std::byte> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) out[i] = static_cast<std::byte>(chars[i]);
    return out;
}

void write_file(const std::filesystem::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

temp_dir::temp_dir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // create_directory returns false when the name is already taken, so a folder left by
        // another run is never reused; the next random number is tried instead.
        auto candidate = std::filesystem::temp_directory_path() / ("sheetcast-xls-" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

temp_dir::~temp_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

command_result run(const std::vector<std::string>& argv) {
    command_result result;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end before it reads. While that end is open, read never
    // reports the end of the data and the loop below would hang.
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        result.output = "cannot start " + argv[0];
        return result;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    // The wait comes after the pipe is drained: a child with more output than the pipe holds would
    // block in write and never exit.
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::filesystem::path fixtures() { return std::filesystem::path(SHEETCAST_FIXTURES_DIR) / "xls"; }

}  // namespace sheet::xls::testing
