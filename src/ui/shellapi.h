// Opening a file with the desktop's handler for its kind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/forms.h"

using HINSTANCE = std::intptr_t;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;

// Results at or below 32 are errors, as the callers expect.
constexpr HINSTANCE SE_ERR_FNF = 2;
constexpr HINSTANCE SE_ERR_NOASSOC = 31;

// Opens File with the desktop's handler (xdg-open File), started in Directory (the
// current folder when null or empty), without a shell and detached from this program,
// so it outlives it. The verbs "open", "edit" and null open the file; any other verb is
// not supported and starts nothing. Owner, Parameters and ShowCmd are accepted for the
// callers' sake; the desktop decides how the handler shows itself. Returns a value
// above 32 when the handler could be started, SE_ERR_FNF when it could not (no
// xdg-open, or no such folder) and SE_ERR_NOASSOC for an unsupported verb; whether the
// handler then opens the file is up to the desktop.
HINSTANCE ShellExecuteW(HWND Owner, const char* Operation, const char* File, const char* Parameters,
                        const char* Directory, int ShowCmd);

// What ShellExecuteW starts: Program with Arguments in Directory, detached; true when it
// started. Tests put a recorder here; an empty launcher restores the real one.
using TShellLauncher =
    std::function<bool(const std::string& Program, const std::vector<std::string>& Arguments, const std::string& Directory)>;
TShellLauncher SetShellLauncher(TShellLauncher Launcher);
