// The zip container of workbook packages: reading with limits, writing in memory or to a file.
//
// A package comes from outside and may be hostile. Every entry is read with a cap on
// its own uncompressed size, on the total of all entries and on the ratio of
// uncompressed to compressed size, so that a small file cannot make us inflate
// gigabytes (a zip bomb). The declared sizes are checked before reading and the
// bytes actually inflated are counted while reading, since a declared size can lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// How entries are deflated. Level 1 is ISA-L's fast deflate; levels 2 to 9 are zlib's,
// for smaller files at a higher cost. A large entry is cut into chunks of a megabyte that
// are compressed on `threads` threads at once, each primed with the 32 KiB before it, and
// joined into one deflate stream; the chunks are the same whatever the number of threads,
// so the archive is too.
struct deflate_options {
    int level = 0;         // 1 fastest .. 9 smallest; 0: the SHEETCAST_COMPRESSION setting, else 1
    unsigned threads = 0;  // 0: the SHEETCAST_SAVE_THREADS setting, else the cores available
};

// The options with the settings of the environment filled in where they are 0.
deflate_options resolve(deflate_options options);

// Builds a new archive one entry after another, each deflated as its bytes arrive, so
// that a large part never has to exist uncompressed in one piece. The archive goes into
// memory, or straight into a file as it is made. Entries carry a fixed time stamp, so
// that the same content gives the same archive.
class zip_writer {
public:
    // An archive in memory, handed over by finish().
    explicit zip_writer(deflate_options options = {});
    // An archive written to the open file `fd` from its current position 0 on. A failing
    // write raises std::system_error with the errno.
    zip_writer(int fd, deflate_options options);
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
    // Writes the central directory; hands over the archive's bytes when it was built in
    // memory (an empty string when it went to a file).
    std::string finish();
    // The threads that compress a large entry; the parts may be made on as many.
    unsigned threads() const noexcept;

private:
    struct entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t size = 0, packed = 0, offset = 0;
    };
    struct compressors;
    void emit(std::string_view bytes);
    void patch(std::uint64_t offset, std::string_view bytes);
    void flush_output();
    void submit(bool last);
    void collect(bool wait_all);

    std::unique_ptr<compressors> pool_;
    int fd_ = -1;
    std::string out_;            // bytes not yet in the file (the whole archive in memory)
    std::uint64_t flushed_ = 0;  // bytes already in the file
    std::vector<entry> entries_;
    std::string chunk_;          // input of the entry not yet handed to a compressor
    std::string history_;        // the 32 KiB of input before chunk_
    bool open_ = false;
};

// Makes the pieces 0 .. count - 1 of a large part, piece i by make(i, text) into an empty
// string, and hands each to `sink` in their order. With `threads` above 1 the pieces are
// made on that many threads of their own, a few ahead of the one handed on, so that the
// calling thread does little more than hand them on; at most 2 * threads pieces exist at
// once. A failure in making a piece is raised here as it was raised, the first in order;
// the pieces after it are not handed on.
void make_in_order(std::size_t count, unsigned threads, const std::function<void(std::size_t, std::string&)>& make,
                   const std::function<void(std::string_view)>& sink);

// The bytes of a new archive holding the entries in the order given. Raises sheet::error
// when the archive cannot be built.
std::string write_zip(std::span<const std::pair<std::string, std::string_view>> entries, deflate_options options = {});

}  // namespace sheet::xlsx
