// The compound file container of legacy binary workbooks.
//
// A compound file is a small file system inside one file: fixed-size sectors, a
// file allocation table (FAT) chaining them into streams, a DIFAT listing the FAT's
// own sectors, a mini stream with its own mini FAT for small streams, and a
// directory of named entries kept as a tree. A workbook lives in one stream of the
// root storage, named "Workbook".
//
// The input is hostile: every chain is followed with a bound on its length and a
// mark on each sector visited, so that a loop, a sector number outside the file or
// a stream longer than its chain raises read_error (corrupt_container) instead of
// hanging or reading outside the buffer. Sizes are checked before anything is
// allocated from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sheet::xls {

// True when bytes begin with the compound file signature.
bool is_compound_file(std::span<const std::byte> bytes);

class compound_file {
public:
    // Reads the header, the FAT, the mini FAT and the directory; raises read_error
    // when any of them is invalid. The bytes must outlive the object.
    explicit compound_file(std::span<const std::byte> bytes);

    // The contents of the stream of that name in the root storage (names compare
    // without regard to ASCII letter case), or nothing when there is none.
    std::optional<std::vector<std::byte>> read_stream(std::string_view name) const;

    // The names of the streams and storages directly in the root storage.
    std::vector<std::string> root_entry_names() const;

private:
    struct entry {
        std::string name;  // UTF-8
        std::uint8_t type = 0;
        std::uint32_t left = 0, right = 0, child = 0;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };

    std::vector<std::byte> read_chain(std::uint32_t start, std::uint64_t size, std::string_view what) const;
    std::vector<std::byte> read_mini_chain(std::uint32_t start, std::uint64_t size, std::string_view what) const;
    std::vector<std::byte> read_whole_chain(std::uint32_t start, std::string_view what) const;
    std::span<const std::byte> sector(std::uint32_t id, std::string_view what) const;
    std::vector<std::uint32_t> root_children() const;

    std::span<const std::byte> bytes_;
    std::uint32_t sector_size_ = 512;
    std::uint32_t mini_sector_size_ = 64;
    std::uint32_t mini_cutoff_ = 4096;
    std::uint32_t sector_count_ = 0;  // sectors that begin inside the file
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> mini_fat_;
    std::vector<entry> entries_;
    std::vector<std::byte> mini_stream_;
};

}  // namespace sheet::xls
