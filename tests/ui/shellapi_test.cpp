// Opening a file with the desktop's handler.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "ui/shellapi.h"
#include "ui_test_support.h"

namespace {

struct TLaunch {
    std::string Program;
    std::vector<std::string> Arguments;
    std::string Directory;
};

class ShellExecuteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App = std::make_unique<TApplication>();
        Previous = SetShellLauncher([this](const std::string& program, const std::vector<std::string>& arguments,
                                           const std::string& directory) {
            Launches.push_back({program, arguments, directory});
            return true;
        });
    }
    void TearDown() override
    {
        SetShellLauncher(std::move(Previous));
        App.reset();
    }

    std::vector<TLaunch> Launches;
    TShellLauncher Previous;
    std::unique_ptr<TApplication> App;
};

}  // namespace

TEST_F(ShellExecuteTest, OpensTheFileAsItIsInTheGivenFolder)
{
    const std::string file = "/srv/Quendo Tools/Vorlagen \"neu\"/Preis\xC3\xBC" "bersicht.xls";
    const HINSTANCE result =
        ShellExecuteW(App->Handle(), "open", file.c_str(), nullptr, "/srv/Quendo Tools/Vorlagen \"neu\"/", SW_SHOWNORMAL);
    EXPECT_GT(result, 32);
    ASSERT_EQ(Launches.size(), 1u);
    EXPECT_EQ(Launches[0].Program, "xdg-open");
    EXPECT_EQ(Launches[0].Arguments, std::vector<std::string>{file});
    EXPECT_EQ(Launches[0].Directory, "/srv/Quendo Tools/Vorlagen \"neu\"/");
}

TEST_F(ShellExecuteTest, AnUnsupportedVerbStartsNothing)
{
    EXPECT_EQ(ShellExecuteW(0, "print", "/tmp/a.xls", nullptr, nullptr, SW_SHOWNORMAL), SE_ERR_NOASSOC);
    EXPECT_TRUE(Launches.empty());
}

TEST_F(ShellExecuteTest, StartsTheDesktopsOpenerDetachedWithoutAShell)
{
    SetShellLauncher({});  // the real launcher
    uitest::TTempFolder temp;
    const std::string bin = temp.File("bin");
    const std::string work = temp.File("work folder $HOME");
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(work);
    const std::string fifo = temp.File("report");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A stand-in for the desktop's opener: reports its folder and its argument.
    uitest::WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n%s\\n' \"$PWD\" \"$1\" > \"" + fifo + "\"\n");
    ::chmod((bin + "/xdg-open").c_str(), 0700);
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string file = work + "/it's `here`; $(true).xls";
    const HINSTANCE result = ShellExecuteW(0, "open", file.c_str(), nullptr, work.c_str(), SW_SHOWNORMAL);
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_GT(result, 32);

    std::string report;
    pollfd wait{reader, POLLIN, 0};
    while (report.find('\n', report.find('\n') + 1) == std::string::npos && ::poll(&wait, 1, 20000) > 0) {
        char buffer[512];
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n > 0)
            report.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 && (wait.revents & POLLHUP) && !report.empty())
            break;
    }
    ::close(reader);
    EXPECT_EQ(report, work + "\n" + file + "\n");
}
