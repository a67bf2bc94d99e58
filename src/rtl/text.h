// Text and path helpers used throughout Sheetcast.
//
// Text is UTF-8 in std::string. Names compare without regard to ASCII letter case
// only: the letters a to z fold to A to Z and every other byte, including every
// byte of a multi-byte character, compares as itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

constexpr char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// True when a and b are equal once ASCII letters are folded to upper case.
bool SameText(std::string_view a, std::string_view b) noexcept;

// Negative, zero or positive as a sorts before, equal to or after b, ASCII case folded.
int CompareText(std::string_view a, std::string_view b) noexcept;

// A copy with the ASCII letters a to z folded to A to Z.
std::string UpperCase(std::string_view s);

// A hash consistent with SameText: names equal without regard to ASCII case hash alike.
std::size_t HashText(std::string_view s) noexcept;

// The text without leading and trailing characters with codes 0 to 32 (blanks and
// control characters).
std::string_view Trim(std::string_view s) noexcept;

// Hash and equality functors for unordered containers keyed by case-insensitive names.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return HashText(s); }
};
struct TextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return SameText(a, b); }
};

}  // namespace text

namespace path {

// The folder part of a path with its trailing separator ("/opt/app/" for
// "/opt/app/bin"); empty when the path has no separator.
std::string ExtractFilePath(std::string_view fileName);

// The name part of a path, after its last separator.
std::string ExtractFileName(std::string_view fileName);

// True when a regular file (or a link that leads to one) exists at the path; false for
// a folder, for a link that leads nowhere and for the empty path.
bool FileExists(const std::string& fileName);

// The full path of the running program file.
std::string ProgramFileName();

}  // namespace path
