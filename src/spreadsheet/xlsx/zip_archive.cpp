// Zip reading and writing on libzip, with the limits that hostile input needs.
#include "spreadsheet/xlsx/zip_archive.h"

#include <zip.h>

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

std::string write_zip(std::span<const std::pair<std::string, std::string_view>> entries, int level) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &ze);
    if (!buffer) {
        zip_error_fini(&ze);
        throw error("Cannot build the workbook archive: out of memory");
    }
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &ze);
    if (!za) {
        zip_source_free(buffer);
        std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw error("Cannot build the workbook archive: " + why);
    }
    zip_error_fini(&ze);
    zip_source_keep(buffer);
    auto give_up = [&](const std::string& why) {
        zip_discard(za);
        zip_source_free(buffer);
        throw error("Cannot build the workbook archive: " + why);
    };
    for (const auto& [name, data] : entries) {
        zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
        if (!s) give_up(zip_strerror(za));
        const zip_int64_t idx = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx < 0) {
            zip_source_free(s);
            give_up(zip_strerror(za));
        }
        if (zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, zip_uint32_t(level)) != 0)
            give_up(zip_strerror(za));
    }
    if (zip_close(za) != 0) give_up(zip_strerror(za));

    std::string out;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(buffer, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(buffer) != 0) {
        zip_source_free(buffer);
        throw error("Cannot build the workbook archive: the archive cannot be read back from memory");
    }
    out.resize(std::size_t(st.size));
    std::size_t got = 0;
    while (got < out.size()) {
        const zip_int64_t n = zip_source_read(buffer, out.data() + got, out.size() - got);
        if (n <= 0) break;
        got += std::size_t(n);
    }
    zip_source_close(buffer);
    zip_source_free(buffer);
    if (got != out.size()) throw error("Cannot build the workbook archive: the archive was cut short in memory");
    return out;
}

}  // namespace sheet::xlsx
