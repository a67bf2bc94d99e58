// Zip reading and writing on libzip, with the limits that hostile input needs.
#include "spreadsheet/xlsx/zip_archive.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>

#include <cstring>
#include <memory>

#include "spreadsheet/model.h"

namespace sheet::xlsx {

namespace {

std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

struct archive_closer {
    void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
struct file_closer {
    void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw error("Cannot read workbook \"" + path + "\": " + why);
}

}  // namespace

bool looks_like_zip(std::span<const std::byte> bytes) noexcept {
    if (bytes.size() < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    return b[0] == 'P' && b[1] == 'K' && ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6));
}

std::vector<zip_entry> read_zip(std::span<const std::byte> bytes, const std::string& path, const zip_limits& limits) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
    if (!src) {
        std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        fail(path, "the zip archive cannot be opened (" + why + ")");
    }
    zip_t* raw = zip_open_from_source(src, ZIP_RDONLY, &ze);
    if (!raw) {
        zip_source_free(src);
        std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        fail(path, "the file is not a valid zip archive, it may be truncated or damaged (" + why + ")");
    }
    zip_error_fini(&ze);
    std::unique_ptr<zip_t, archive_closer> za(raw);

    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    if (count < 0) fail(path, "the zip directory cannot be read");
    if (std::uint64_t(count) > limits.max_entries)
        fail(path, "the archive has " + std::to_string(count) + " entries, more than a workbook can have");

    std::vector<zip_entry> out;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za.get(), zip_uint64_t(i), 0, &st) != 0) fail(path, "a zip entry cannot be read");
        std::string name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
        if (name.empty() || name.back() == '/') continue;
        const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        const std::uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        if (declared > limits.max_entry_size)
            fail(path, "the part \"" + name + "\" would unpack to " + mib(declared) + ", more than the limit of " +
                           mib(limits.max_entry_size));
        if (declared > limits.ratio_floor && (packed == 0 || declared / packed > limits.max_ratio))
            fail(path, "the part \"" + name + "\" is compressed more than " + std::to_string(limits.max_ratio) +
                           " to 1, which only a zip bomb is");
        if (total + declared > limits.max_total_size)
            fail(path, "the parts would unpack to more than the limit of " + mib(limits.max_total_size));

        std::unique_ptr<zip_file_t, file_closer> f(zip_fopen_index(za.get(), zip_uint64_t(i), 0));
        if (!f) {
            std::string why = zip_error_strerror(zip_get_error(za.get()));
            fail(path, "the part \"" + name + "\" cannot be opened (" + why + ")");
        }
        zip_entry e;
        e.name = std::move(name);
        e.data.resize(std::size_t(declared));
        std::uint64_t got = 0;
        for (;;) {
            if (got == e.data.size()) {
                // Read one byte past the declared size to catch a size that lies.
                char probe;
                const zip_int64_t n = zip_fread(f.get(), &probe, 1);
                if (n < 0) {
                    std::string why = zip_file_strerror(f.get());
                    fail(path, "the part \"" + e.name + "\" is damaged (" + why + ")");
                }
                if (n == 0) break;
                fail(path, "the part \"" + e.name + "\" unpacks to more bytes than its entry declares");
            }
            const zip_int64_t n = zip_fread(f.get(), e.data.data() + got, e.data.size() - got);
            if (n < 0) {
                std::string why = zip_file_strerror(f.get());
                fail(path, "the part \"" + e.name + "\" is damaged (" + why + ")");
            }
            if (n == 0) fail(path, "the part \"" + e.name + "\" ends before its declared size");
            got += std::uint64_t(n);
        }
        total += got;
        out.push_back(std::move(e));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

namespace {

void put16(std::string& out, std::uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void patch32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

constexpr std::uint32_t dos_time = 0;                          // 00:00:00
constexpr std::uint32_t dos_date = (0u << 9) | (1u << 5) | 1u;  // 1980-01-01
constexpr std::uint32_t utf8_names = 0x0800;                   // general purpose flag: names are UTF-8
constexpr std::uint64_t zip32_limit = 0xFFFFFFFFull;

}  // namespace

struct zip_writer::stream {
    z_stream z{};
};

zip_writer::zip_writer(int level) : level_(level < 1 ? 1 : level > 9 ? 9 : level) {}

zip_writer::~zip_writer() {
    if (z_) {
        deflateEnd(&z_->z);
        delete z_;
    }
}

void zip_writer::begin(std::string_view name) {
    if (open_) end();
    if (entries_.size() >= 0xFFFF) throw error("Cannot build the workbook archive: too many parts");
    entry e;
    e.name = std::string(name);
    e.offset = out_.size();
    e.crc = std::uint32_t(crc32(0, nullptr, 0));
    entries_.push_back(std::move(e));
    // Local header; CRC and sizes are filled in when the entry ends.
    put32(out_, 0x04034b50);
    put16(out_, 20);
    put16(out_, utf8_names);
    put16(out_, 8);  // deflate
    put16(out_, dos_time);
    put16(out_, dos_date);
    put32(out_, 0);
    put32(out_, 0);
    put32(out_, 0);
    put16(out_, std::uint32_t(name.size()));
    put16(out_, 0);
    out_ += name;
    if (!z_) {
        z_ = new stream;
        if (deflateInit2(&z_->z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            delete z_;
            z_ = nullptr;
            throw error("Cannot build the workbook archive: the compressor cannot start");
        }
    } else {
        deflateReset(&z_->z);
    }
    open_ = true;
}

void zip_writer::deflate_some(int flush) {
    auto& z = z_->z;
    for (;;) {
        const std::size_t at = out_.size();
        const std::size_t room = 1u << 16;
        out_.resize(at + room);
        z.next_out = reinterpret_cast<Bytef*>(out_.data() + at);
        z.avail_out = uInt(room);
        const int rc = deflate(&z, flush);
        out_.resize(at + room - z.avail_out);
        if (rc == Z_STREAM_ERROR) throw error("Cannot build the workbook archive: the compressor failed");
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
    }
}

void zip_writer::write(std::string_view data) {
    if (!open_) throw error("Cannot build the workbook archive: data outside an entry");
    entry& e = entries_.back();
    while (!data.empty()) {
        const std::size_t piece = std::min<std::size_t>(data.size(), 1u << 30);
        e.crc = std::uint32_t(crc32(e.crc, reinterpret_cast<const Bytef*>(data.data()), uInt(piece)));
        e.size += piece;
        z_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z_->z.avail_in = uInt(piece);
        deflate_some(Z_NO_FLUSH);
        data.remove_prefix(piece);
    }
}

void zip_writer::end() {
    if (!open_) return;
    entry& e = entries_.back();
    z_->z.next_in = nullptr;
    z_->z.avail_in = 0;
    deflate_some(Z_FINISH);
    open_ = false;
    const std::size_t data_start = std::size_t(e.offset) + 30 + e.name.size();
    e.packed = out_.size() - data_start;
    if (e.size > zip32_limit || e.packed > zip32_limit || out_.size() > zip32_limit)
        throw error("Cannot build the workbook archive: the part \"" + e.name + "\" is larger than 4 GiB");
    patch32(out_, std::size_t(e.offset) + 14, e.crc);
    patch32(out_, std::size_t(e.offset) + 18, std::uint32_t(e.packed));
    patch32(out_, std::size_t(e.offset) + 22, std::uint32_t(e.size));
}

void zip_writer::add(std::string_view name, std::string_view data) {
    begin(name);
    write(data);
    end();
}

std::string zip_writer::finish() {
    end();
    const std::uint64_t directory = out_.size();
    for (const auto& e : entries_) {
        put32(out_, 0x02014b50);
        put16(out_, 20);  // made by: version 2.0
        put16(out_, 20);  // needed: version 2.0
        put16(out_, utf8_names);
        put16(out_, 8);
        put16(out_, dos_time);
        put16(out_, dos_date);
        put32(out_, e.crc);
        put32(out_, std::uint32_t(e.packed));
        put32(out_, std::uint32_t(e.size));
        put16(out_, std::uint32_t(e.name.size()));
        put16(out_, 0);  // extra
        put16(out_, 0);  // comment
        put16(out_, 0);  // disk
        put16(out_, 0);  // internal attributes
        put32(out_, 0);  // external attributes
        put32(out_, std::uint32_t(e.offset));
        out_ += e.name;
    }
    const std::uint64_t directory_size = out_.size() - directory;
    if (out_.size() > zip32_limit) throw error("Cannot build the workbook archive: it is larger than 4 GiB");
    put32(out_, 0x06054b50);
    put16(out_, 0);
    put16(out_, 0);
    put16(out_, std::uint32_t(entries_.size()));
    put16(out_, std::uint32_t(entries_.size()));
    put32(out_, std::uint32_t(directory_size));
    put32(out_, std::uint32_t(directory));
    put16(out_, 0);
    entries_.clear();
    return std::move(out_);
}

std::string write_zip(std::span<const std::pair<std::string, std::string_view>> entries, int level) {
    zip_writer w(level);
    for (const auto& [name, data] : entries) w.add(name, data);
    return w.finish();
}

}  // namespace sheet::xlsx
