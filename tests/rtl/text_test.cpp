#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "rtl/text.h"

TEST(Text, TrimRemovesCodesUpTo32Only)
{
    EXPECT_EQ(text::Trim(" \t\r\n[Amount]\x01 "), "[Amount]");
    EXPECT_EQ(text::Trim("\xC2\xA0x"), "\xC2\xA0x");  // a no-break space is text
    EXPECT_EQ(text::Trim("   "), "");
}

TEST(Text, ExtractFilePathKeepsOneTrailingSeparator)
{
    EXPECT_EQ(path::ExtractFilePath("/opt/tools/SheetcastDemo"), "/opt/tools/");
    EXPECT_EQ(path::ExtractFilePath("/SheetcastDemo"), "/");
    EXPECT_EQ(path::ExtractFilePath("SheetcastDemo"), "");
    EXPECT_EQ(path::ExtractFilePath("/home/jürgen/my tools/x"), "/home/jürgen/my tools/");
}

TEST(Text, FileExistsIsFalseForFoldersAndDanglingLinks)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sheetcast-text-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "file.xls") << "x";
    fs::create_symlink(dir / "missing.xls", dir / "dangling");
    fs::create_symlink(dir / "file.xls", dir / "link");

    EXPECT_TRUE(path::FileExists((dir / "file.xls").string()));
    EXPECT_TRUE(path::FileExists((dir / "link").string()));
    EXPECT_FALSE(path::FileExists((dir / "dangling").string()));
    EXPECT_FALSE(path::FileExists(dir.string()));
    EXPECT_FALSE(path::FileExists(""));
    fs::remove_all(dir);
}
