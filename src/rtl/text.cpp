/*
 * Compares, folds, hashes and trims text byte by byte, splits paths at their last slash and asks
 * the system about files. Equality, ordering, upper-casing and hashing share AsciiUpper as their
 * folding rule, so changing it alters all four together. Nothing here keeps state between calls.
 */
#include "rtl/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace text {

bool SameText(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    return true;
}

int CompareText(std::string_view a, std::string_view b) noexcept
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Plain char may be signed, and byte 0xC3 would then count as -61 and sort before "A"; as
        // unsigned it is 195 and sorts after.
        const auto ca = static_cast<unsigned char>(AsciiUpper(a[i]));
        const auto cb = static_cast<unsigned char>(AsciiUpper(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // All shared bytes match, so the shorter text sorts first: "ab" before "ABC".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string UpperCase(std::string_view s)
{
    std::string result(s);
    for (char& c : result)
        c = AsciiUpper(c);
    return result;
}

std::size_t HashText(std::string_view s) noexcept
{
    // FNV-1a over the folded bytes.
    std::size_t h = 14695981039346656037ull;
    for (char c : s) {
        h ^= static_cast<unsigned char>(AsciiUpper(c));
        h *= 1099511628211ull;
    }
    return h;
}

std::string_view Trim(std::string_view s) noexcept
{
    std::size_t first = 0, last = s.size();
    // Without the cast, bytes of multi-byte characters could be negative and be cut off as blanks.
    while (first < last && static_cast<unsigned char>(s[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(s[last - 1]) <= 32)
        --last;
    // The result points into the caller's text and must not outlive it.
    return s.substr(first, last - first);
}

}  // namespace text

namespace path {

std::string ExtractFilePath(std::string_view fileName)
{
    const auto pos = fileName.find_last_of('/');
    return pos == std::string_view::npos ? std::string() : std::string(fileName.substr(0, pos + 1));
}

std::string ExtractFileName(std::string_view fileName)
{
    const auto pos = fileName.find_last_of('/');
    return std::string(pos == std::string_view::npos ? fileName : fileName.substr(pos + 1));
}

bool FileExists(const std::string& fileName)
{
    if (fileName.empty())
        return false;
    struct stat st {};
    // stat follows links, so a dangling link fails here and a link to a folder is a folder.
    return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ProgramFileName()
{
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink writes no terminating NUL, so n bounds the text; a failure gives -1 and so an empty
    // result.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace path
