// Builders of small compound files and BIFF8 record streams for the tests, so
// that each test can make exactly the structure it needs and then damage one
// field of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sheet::xls::testing {

using bytes = std::vector<std::byte>;

// Little-endian appending.
void put8(bytes& b, unsigned v);
void put16(bytes& b, unsigned v);
void put32(bytes& b, std::uint32_t v);
void put_double(bytes& b, double v);
void put_ascii(bytes& b, std::string_view s);
void set32(bytes& b, std::size_t offset, std::uint32_t v);
void set16(bytes& b, std::size_t offset, unsigned v);

// A version 3 compound file (512-byte sectors). Streams below 4096 bytes go into
// the mini stream, as the format requires.
struct cfb_stream {
    std::string name;
    bytes data;
};

struct cfb_layout {
    bytes file;
    std::vector<std::uint32_t> fat_sectors;     // sector ids of the FAT
    std::uint32_t directory_sector = 0;         // first directory sector
    std::vector<std::uint32_t> first_sector;    // per stream: first (mini) sector
    std::vector<std::uint32_t> sector_count;    // per stream: (mini) sectors used
    std::uint32_t mini_fat_sector = 0;          // first mini FAT sector (0xFFFFFFFE when none)

    // File offset of the FAT entry of a sector, of a mini FAT entry, and of a
    // directory entry (entry 0 is the root, stream i is entry i + 1).
    std::size_t fat_entry(std::uint32_t sector) const;
    std::size_t mini_fat_entry(std::uint32_t mini_sector) const;
    std::size_t directory_entry(std::size_t entry) const;
};

// extra_fat_sectors adds FAT sectors that describe nothing, enough of them to
// need a DIFAT sector beyond the header's 109 entries.
cfb_layout build_compound_file(const std::vector<cfb_stream>& streams, std::size_t extra_fat_sectors = 0);

// A BIFF8 record stream.
class biff_stream {
public:
    biff_stream& record(std::uint16_t id, const bytes& data);
    biff_stream& raw(const bytes& data);
    const bytes& data() const { return data_; }
    std::size_t size() const { return data_.size(); }

private:
    bytes data_;
};

// The data of common records.
bytes bof(std::uint16_t type, std::uint16_t version = 0x0600);
bytes boundsheet(std::uint32_t offset, std::string_view name, std::uint8_t state = 0, std::uint8_t type = 0);
bytes number_cell(unsigned row, unsigned col, unsigned xf, double v);
// A workbook stream: globals (BOF, the given records, the sheet list, EOF), then
// one substream per sheet.
struct sheet_spec {
    std::string name;
    std::uint8_t state = 0;        // 0 visible, 1 hidden, 2 very hidden
    std::uint8_t type = 0;         // in the sheet list: 0 worksheet, 2 chart
    std::uint16_t bof_type = 0x0010;
    std::vector<std::pair<std::uint16_t, bytes>> records = {};
};
bytes workbook_stream(const std::vector<sheet_spec>& sheets,
                      const std::vector<std::pair<std::uint16_t, bytes>>& global_records = {});

// The header of an OfficeArt record: version and instance, record type, length of its data.
void art_header(bytes& b, unsigned version_instance, unsigned type, std::uint32_t length);
// The data of a FONT record: a typeface of the given height in twentieths of a point.
bytes font_record(std::string_view name, bool bold, unsigned height);

// The data of an MSODRAWINGGROUP record: a drawing group whose picture store holds
// the given entries, and one store entry holding a PNG blip of the given bytes.
bytes picture_store(const std::vector<bytes>& entries);
bytes png_store_entry(std::string_view picture);

// A minimal valid workbook stream: globals with one sheet, the sheet with the given
// cell records.
bytes minimal_workbook(const std::vector<std::pair<std::uint16_t, bytes>>& sheet_records,
                       const std::vector<std::pair<std::uint16_t, bytes>>& global_records = {});

}  // namespace sheet::xls::testing
