// The zip container of workbook packages: reading with limits, writing in memory.
//
// A package comes from outside and may be hostile. Every entry is read with a cap on
// its own uncompressed size, on the total of all entries and on the ratio of
// uncompressed to compressed size, so that a small file cannot make us inflate
// gigabytes (a zip bomb). The declared sizes are checked before reading and the
// bytes actually inflated are counted while reading, since a declared size can lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sheet::xlsx {

struct zip_limits {
    std::uint64_t max_entry_size = 512ull << 20;  // uncompressed bytes of one entry
    std::uint64_t max_total_size = 1ull << 30;    // uncompressed bytes of all entries
    std::uint64_t max_ratio = 1000;               // uncompressed / compressed, for entries above ratio_floor
    std::uint64_t ratio_floor = 1ull << 20;       // entries smaller than this are not ratio-checked
    std::uint64_t max_entries = 20000;            // number of entries
};

struct zip_entry {
    std::string name;   // entry name as stored ("xl/workbook.xml")
    std::string data;   // uncompressed bytes
};

// True when the bytes begin like a zip archive.
bool looks_like_zip(std::span<const std::byte> bytes) noexcept;

// Every entry of the archive, in archive order (folders skipped). Raises sheet::error
// naming `path` and the reason when the archive is damaged or exceeds a limit.
std::vector<zip_entry> read_zip(std::span<const std::byte> bytes, const std::string& path,
                                const zip_limits& limits = {});

// Builds a new archive in memory, one entry after another, each deflated as its bytes
// arrive, so that a large part never has to exist uncompressed in one piece. Entries
// carry a fixed time stamp, so that the same content gives the same archive.
class zip_writer {
public:
    // `level`: deflate level, 1 fastest .. 9 smallest.
    explicit zip_writer(int level = 6);
    ~zip_writer();
    zip_writer(const zip_writer&) = delete;
    zip_writer& operator=(const zip_writer&) = delete;

    // Starts an entry; the previous one must have been ended.
    void begin(std::string_view name);
    // Appends bytes to the current entry.
    void write(std::string_view data);
    // Ends the current entry.
    void end();
    // A whole entry at once.
    void add(std::string_view name, std::string_view data);
    // Writes the central directory and hands over the archive's bytes.
    std::string finish();

private:
    struct entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t size = 0, packed = 0, offset = 0;
    };
    void deflate_some(int flush);
    struct stream;
    stream* z_ = nullptr;
    int level_;
    std::string out_;
    std::vector<entry> entries_;
    bool open_ = false;
};

// The bytes of a new archive holding the entries in the order given, deflated at `level`
// (1 fastest .. 9 smallest). Raises sheet::error when the archive cannot be built.
std::string write_zip(std::span<const std::pair<std::string, std::string_view>> entries, int level = 6);

}  // namespace sheet::xlsx
