// What the tests of windows need: Qt's offscreen platform, one Qt application object for
// the whole test program, a recorder in place of the modal boxes, and a temporary folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/forms.h"

namespace uitest {

// Records every error box instead of showing it, for as long as it lives.
class TBoxRecorder {
public:
    TBoxRecorder();
    ~TBoxRecorder();
    TBoxRecorder(const TBoxRecorder&) = delete;
    TBoxRecorder& operator=(const TBoxRecorder&) = delete;

    std::vector<TErrorBox> Boxes;
    // The answers the question boxes get, in order (OK when none is left); and what
    // they asked.
    std::vector<bool> Answers;
    std::vector<std::string> Questions;

private:
    TErrorBoxHandler FPreviousBox;
    TConfirmBoxHandler FPreviousConfirm;
};

// A fresh temporary folder, removed with everything in it.
class TTempFolder {
public:
    TTempFolder();
    ~TTempFolder();
    const std::filesystem::path& Path() const { return FPath; }
    std::string File(const std::string& name) const { return (FPath / name).string(); }

private:
    std::filesystem::path FPath;
};

std::string ReadFile(const std::string& fileName);
void WriteFile(const std::string& fileName, const std::string& bytes);

// Hands pending events to their widgets.
void ProcessEvents();

}  // namespace uitest
