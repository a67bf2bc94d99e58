#include "spreadsheet/xls/compound_file.h"

#include <algorithm>
#include <array>

#include "spreadsheet/xls/byte_order.h"
#include "spreadsheet/xls/read_error.h"

namespace sheet::xls {

using detail::le16;
using detail::le32;
using detail::le64;

namespace {

constexpr std::array<unsigned char, 8> signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Special values of a FAT entry; every value from max_regular_sector up is not a
// sector number.
constexpr std::uint32_t max_regular_sector = 0xFFFFFFFA;
constexpr std::uint32_t end_of_chain = 0xFFFFFFFE;
constexpr std::uint32_t free_sector = 0xFFFFFFFF;
constexpr std::uint32_t no_entry = 0xFFFFFFFF;

constexpr std::size_t header_size = 512;
constexpr std::size_t header_difat_count = 109;
constexpr std::size_t entry_size = 128;

enum : std::uint8_t { type_unused = 0, type_storage = 1, type_stream = 2, type_root = 5 };

[[noreturn]] void corrupt(const std::string& detail) { fail(read_status::corrupt_container, detail); }

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool is_compound_file(std::span<const std::byte> bytes) {
    if (bytes.size() < signature.size()) return false;
    for (std::size_t i = 0; i < signature.size(); ++i)
        if (std::to_integer<unsigned char>(bytes[i]) != signature[i]) return false;
    return true;
}

compound_file::compound_file(std::span<const std::byte> bytes) : bytes_(bytes) {
    if (!is_compound_file(bytes)) fail(read_status::not_compound_file, "");
    if (bytes.size() < header_size) corrupt("the file is shorter than the container header");
    const std::byte* h = bytes.data();
    if (le16(h + 28) != 0xFFFE) corrupt("the header's byte order mark is invalid");
    const std::uint16_t sector_shift = le16(h + 30);
    const std::uint16_t mini_shift = le16(h + 32);
    if (sector_shift != 9 && sector_shift != 12) corrupt("sector size 2^" + std::to_string(sector_shift) + " is invalid");
    if (mini_shift != 6) corrupt("mini sector size 2^" + std::to_string(mini_shift) + " is invalid");
    sector_size_ = 1u << sector_shift;
    mini_sector_size_ = 1u << mini_shift;
    mini_cutoff_ = le32(h + 56);
    const std::uint32_t fat_sectors = le32(h + 44);
    const std::uint32_t first_dir = le32(h + 48);
    const std::uint32_t first_mini_fat = le32(h + 60);
    const std::uint32_t first_difat = le32(h + 68);
    const std::uint32_t difat_sectors = le32(h + 72);

    // The header occupies the first sector slot; a short last sector still counts,
    // reads from it are checked against the end of the file.
    if (bytes.size() <= sector_size_) corrupt("the file holds no sectors after the header");
    sector_count_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>((bytes.size() - sector_size_ + sector_size_ - 1) / sector_size_, max_regular_sector));
    if (fat_sectors == 0 || fat_sectors > sector_count_)
        corrupt("the header lists " + std::to_string(fat_sectors) + " FAT sectors, the file has " +
                std::to_string(sector_count_) + " sectors");

    // The FAT's own sectors: the first 109 in the header, the rest in the DIFAT chain.
    std::vector<std::uint32_t> fat_ids;
    fat_ids.reserve(fat_sectors);
    for (std::size_t i = 0; i < header_difat_count && fat_ids.size() < fat_sectors; ++i)
        fat_ids.push_back(le32(h + 76 + 4 * i));
    {
        std::vector<bool> seen(sector_count_, false);
        std::uint32_t difat = first_difat;
        std::uint32_t visited = 0;
        const std::uint32_t per_sector = sector_size_ / 4 - 1;
        while (fat_ids.size() < fat_sectors) {
            if (difat >= sector_count_)
                corrupt("the DIFAT chain ends or leaves the file after " + std::to_string(visited) +
                        " sectors, short of " + std::to_string(fat_sectors) + " FAT sectors");
            if (seen[difat]) corrupt("the DIFAT chain loops back to sector " + std::to_string(difat));
            if (++visited > difat_sectors && difat_sectors != 0)
                corrupt("the DIFAT chain is longer than the " + std::to_string(difat_sectors) + " sectors the header gives");
            seen[difat] = true;
            auto s = sector(difat, "the DIFAT");
            if (s.size() < sector_size_) corrupt("DIFAT sector " + std::to_string(difat) + " is cut off by the end of the file");
            for (std::uint32_t i = 0; i < per_sector && fat_ids.size() < fat_sectors; ++i)
                fat_ids.push_back(le32(s.data() + 4 * i));
            difat = le32(s.data() + 4 * per_sector);
        }
    }
    fat_.reserve(static_cast<std::size_t>(fat_sectors) * (sector_size_ / 4));
    {
        std::vector<bool> seen(sector_count_, false);
        for (std::uint32_t id : fat_ids) {
            if (id >= sector_count_) corrupt("FAT sector " + std::to_string(id) + " is outside the file");
            if (seen[id]) corrupt("FAT sector " + std::to_string(id) + " is listed twice");
            seen[id] = true;
            auto s = sector(id, "the FAT");
            for (std::size_t i = 0; i + 4 <= s.size(); i += 4) fat_.push_back(le32(s.data() + i));
            // A FAT sector cut short by the end of the file describes no sectors there.
            for (std::size_t i = s.size(); i < sector_size_; i += 4) fat_.push_back(free_sector);
        }
    }

    // The directory: 128-byte entries, the first one the root storage.
    const std::vector<std::byte> dir = read_whole_chain(first_dir, "the directory");
    const std::size_t count = dir.size() / entry_size;
    entries_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::byte* e = dir.data() + i * entry_size;
        entry en;
        const std::uint16_t name_bytes = std::min<std::uint16_t>(le16(e + 64), 64);
        {
            detail::utf16_decoder dec(en.name);
            for (std::size_t k = 0; k + 1 < name_bytes; k += 2) {
                const std::uint16_t unit = le16(e + k);
                if (unit == 0) break;
                dec.put(unit);
            }
        }
        en.type = std::to_integer<std::uint8_t>(e[66]);
        en.left = le32(e + 68);
        en.right = le32(e + 72);
        en.child = le32(e + 76);
        en.start = le32(e + 116);
        // Files of 512-byte sectors (version 3) give sizes in 32 bits; writers may
        // leave garbage in the upper half of the field.
        en.size = sector_size_ == 512 ? le32(e + 120) : le64(e + 120);
        entries_.push_back(std::move(en));
    }
    if (entries_.empty() || entries_[0].type != type_root) corrupt("the directory has no root entry");

    // The mini FAT and the mini stream, which hold the streams below the cutoff size.
    if (first_mini_fat < max_regular_sector) {
        const std::vector<std::byte> mf = read_whole_chain(first_mini_fat, "the mini FAT");
        mini_fat_.reserve(mf.size() / 4);
        for (std::size_t i = 0; i + 4 <= mf.size(); i += 4) mini_fat_.push_back(le32(mf.data() + i));
    }
    const entry& root = entries_[0];
    if (root.size > 0 && root.start < max_regular_sector) mini_stream_ = read_chain(root.start, root.size, "the mini stream");
}

std::span<const std::byte> compound_file::sector(std::uint32_t id, std::string_view what) const {
    const std::uint64_t offset = (static_cast<std::uint64_t>(id) + 1) * sector_size_;
    if (id >= sector_count_ || offset >= bytes_.size())
        corrupt("sector " + std::to_string(id) + " of " + std::string(what) + " is outside the file");
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sector_size_, bytes_.size() - offset));
    return bytes_.subspan(static_cast<std::size_t>(offset), n);
}

std::vector<std::byte> compound_file::read_chain(std::uint32_t start, std::uint64_t size, std::string_view what) const {
    const std::uint64_t capacity = static_cast<std::uint64_t>(sector_count_) * sector_size_;
    if (size > capacity)
        corrupt(std::string(what) + " declares " + std::to_string(size) + " bytes, more than the file holds");
    std::vector<std::byte> out;
    out.reserve(static_cast<std::size_t>(size));
    std::vector<bool> seen(sector_count_, false);
    std::uint32_t cur = start;
    while (out.size() < size) {
        if (cur >= max_regular_sector)
            corrupt(std::string(what) + " ends after " + std::to_string(out.size()) + " of its " + std::to_string(size) +
                    " bytes");
        if (cur >= sector_count_ || cur >= fat_.size())
            corrupt("sector " + std::to_string(cur) + " of " + std::string(what) + " is outside the file");
        if (seen[cur]) corrupt("the chain of " + std::string(what) + " loops back to sector " + std::to_string(cur));
        seen[cur] = true;
        auto s = sector(cur, what);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sector_size_, size - out.size()));
        if (s.size() < want) corrupt(std::string(what) + " is cut off by the end of the file");
        out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(want));
        cur = fat_[cur];
    }
    return out;
}

std::vector<std::byte> compound_file::read_whole_chain(std::uint32_t start, std::string_view what) const {
    std::vector<std::byte> out;
    std::vector<bool> seen(sector_count_, false);
    std::uint32_t cur = start;
    while (cur != end_of_chain) {
        if (cur >= sector_count_ || cur >= fat_.size())
            corrupt("sector " + std::to_string(cur) + " of " + std::string(what) + " is outside the file");
        if (seen[cur]) corrupt("the chain of " + std::string(what) + " loops back to sector " + std::to_string(cur));
        seen[cur] = true;
        auto s = sector(cur, what);
        if (s.size() < sector_size_) corrupt(std::string(what) + " is cut off by the end of the file");
        out.insert(out.end(), s.begin(), s.end());
        cur = fat_[cur];
    }
    return out;
}

std::vector<std::byte> compound_file::read_mini_chain(std::uint32_t start, std::uint64_t size, std::string_view what) const {
    if (size > mini_stream_.size())
        corrupt(std::string(what) + " declares " + std::to_string(size) + " bytes, more than the mini stream holds");
    std::vector<std::byte> out;
    out.reserve(static_cast<std::size_t>(size));
    std::vector<bool> seen(mini_fat_.size(), false);
    std::uint32_t cur = start;
    while (out.size() < size) {
        if (cur >= max_regular_sector)
            corrupt(std::string(what) + " ends after " + std::to_string(out.size()) + " of its " + std::to_string(size) +
                    " bytes");
        const std::uint64_t offset = static_cast<std::uint64_t>(cur) * mini_sector_size_;
        if (cur >= mini_fat_.size() || offset >= mini_stream_.size())
            corrupt("mini sector " + std::to_string(cur) + " of " + std::string(what) + " is outside the mini stream");
        if (seen[cur]) corrupt("the mini chain of " + std::string(what) + " loops back to sector " + std::to_string(cur));
        seen[cur] = true;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(mini_sector_size_, size - out.size()));
        if (offset + want > mini_stream_.size()) corrupt(std::string(what) + " runs past the end of the mini stream");
        auto first = mini_stream_.begin() + static_cast<std::ptrdiff_t>(offset);
        out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(want));
        cur = mini_fat_[cur];
    }
    return out;
}

std::vector<std::uint32_t> compound_file::root_children() const {
    // The children of a storage form a binary tree through left and right links.
    std::vector<std::uint32_t> found;
    std::vector<bool> seen(entries_.size(), false);
    std::vector<std::uint32_t> stack;
    if (entries_[0].child != no_entry) stack.push_back(entries_[0].child);
    while (!stack.empty()) {
        const std::uint32_t id = stack.back();
        stack.pop_back();
        if (id >= entries_.size()) corrupt("directory entry " + std::to_string(id) + " is outside the directory");
        if (seen[id] || id == 0) corrupt("the directory tree loops back to entry " + std::to_string(id));
        seen[id] = true;
        found.push_back(id);
        if (entries_[id].left != no_entry) stack.push_back(entries_[id].left);
        if (entries_[id].right != no_entry) stack.push_back(entries_[id].right);
    }
    return found;
}

std::vector<std::string> compound_file::root_entry_names() const {
    std::vector<std::string> names;
    for (std::uint32_t id : root_children())
        if (entries_[id].type != type_unused) names.push_back(entries_[id].name);
    return names;
}

std::optional<std::vector<std::byte>> compound_file::read_stream(std::string_view name) const {
    for (std::uint32_t id : root_children()) {
        const entry& e = entries_[id];
        if (e.type != type_stream || !same_name(e.name, name)) continue;
        const std::string what = "stream " + quoted(e.name);
        if (e.size < mini_cutoff_) return read_mini_chain(e.start, e.size, what);
        return read_chain(e.start, e.size, what);
    }
    return std::nullopt;
}

}  // namespace sheet::xls
