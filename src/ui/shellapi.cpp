#include "ui/shellapi.h"

#include <QProcess>
#include <QStringList>

#include <cstring>

namespace {

bool StartDetached(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory)
{
    QStringList list;
    for (const auto& argument : arguments)
        list << QString::fromStdString(argument);
    // Started directly, never through a shell: names with blanks or quotes are passed as
    // they are. The process is detached and is not this program's child afterwards.
    return QProcess::startDetached(QString::fromStdString(program), list, QString::fromStdString(directory));
}

TShellLauncher& Launcher()
{
    static TShellLauncher launcher;
    return launcher;
}

}  // namespace

TShellLauncher SetShellLauncher(TShellLauncher Launcher_)
{
    TShellLauncher previous = std::move(Launcher());
    Launcher() = std::move(Launcher_);
    return previous;
}

HINSTANCE ShellExecuteW(HWND, const char* Operation, const char* File, const char*, const char* Directory, int)
{
    if (Operation != nullptr && std::strcmp(Operation, "open") != 0 && std::strcmp(Operation, "edit") != 0 &&
        Operation[0] != '\0')
        return SE_ERR_NOASSOC;
    const std::string file = File != nullptr ? File : "";
    const std::string directory = Directory != nullptr ? Directory : "";
    const bool started =
        Launcher() ? Launcher()("xdg-open", {file}, directory) : StartDetached("xdg-open", {file}, directory);
    return started ? 42 : SE_ERR_FNF;
}
