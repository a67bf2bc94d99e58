/*
 * Assembles .xls test files in memory, from single little-endian fields up to a whole compound
 * file. The put helpers append fields to a byte vector; the record functions use them to return a
 * record's data without its id and length, which biff_stream::record writes in front.
 * workbook_stream joins such records into globals and sheet substreams, and build_compound_file
 * stores finished streams in sectors. A field's place follows from the order of the put calls.
 * cfb_layout hands back sector numbers along with the file, so that set16 and set32 can overwrite
 * a field at a computed offset.
 */
#include "spreadsheet/xls/builders.h"

#include <algorithm>
#include <bit>

namespace sheet::xls::testing {

// The mask lets wider values come in: for 0x1234 put16 passes 0x1234 and then 0x12, and the bytes
// 34 12 are appended.
void put8(bytes& b, unsigned v) { b.push_back(static_cast<std::byte>(v & 0xFF)); }
void put16(bytes& b, unsigned v) {
    put8(b, v);
    put8(b, v >> 8);
}
void put32(bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// The low half of the bits goes out first, so 1.0, whose bits are 0x3FF0000000000000, becomes six
// zero bytes and then F0 3F.
void put_double(bytes& b, double v) {
    const auto u = std::bit_cast<std::uint64_t>(v);
    put32(b, static_cast<std::uint32_t>(u));
    put32(b, static_cast<std::uint32_t>(u >> 32));
}
void put_ascii(bytes& b, std::string_view s) {
    for (char c : s) put8(b, static_cast<unsigned char>(c));
}
// Overwrites four bytes in place and never grows the vector. at() throws std::out_of_range when
// the field reaches past the end, so a wrong offset shows up in the test.
void set32(bytes& b, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(offset + i) = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}
void set16(bytes& b, std::size_t offset, unsigned v) {
    b.at(offset) = static_cast<std::byte>(v & 0xFF);
    b.at(offset + 1) = static_cast<std::byte>((v >> 8) & 0xFF);
}

namespace {

// Values that stand in the FAT where a next sector number would: the end of a chain, a free
// sector, and the sectors that hold the FAT or the DIFAT itself.
constexpr std::uint32_t end_of_chain = 0xFFFFFFFE;
constexpr std::uint32_t free_sector = 0xFFFFFFFF;
constexpr std::uint32_t fat_marker = 0xFFFFFFFD;
constexpr std::uint32_t difat_marker = 0xFFFFFFFC;
constexpr std::size_t sector_size = 512;
constexpr std::size_t mini_size = 64;
constexpr std::size_t cutoff = 4096;

// Rounds up: 513 bytes need two sectors of 512, and 0 bytes need none.
std::size_t sectors_for(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit; }

}  // namespace

// A FAT sector holds 128 entries of four bytes, and the header fills the first 512 bytes, hence
// the + 1. For sector 130, with the FAT in sectors 0 and 1, the result is (1 + 1) * 512 + 2 * 4 =
// 1032.
std::size_t cfb_layout::fat_entry(std::uint32_t sector) const {
    return (static_cast<std::size_t>(fat_sectors.at(sector / 128)) + 1) * sector_size + (sector % 128) * 4;
}

// Counts straight on from the first mini FAT sector, which works because build_compound_file gives
// the mini FAT consecutive sectors. Without a mini FAT, mini_fat_sector is the end-of-chain mark
// and the result is no place in the file.
std::size_t cfb_layout::mini_fat_entry(std::uint32_t mini_sector) const {
    return (static_cast<std::size_t>(mini_fat_sector) + 1) * sector_size + mini_sector * 4;
}

std::size_t cfb_layout::directory_entry(std::size_t entry) const {
    // The directory's sectors are consecutive in this builder.
    return (static_cast<std::size_t>(directory_sector) + 1) * sector_size + entry * 128;
}

// Counts the sectors of each part first, then hands out sector numbers in the order FAT, DIFAT,
// directory, large streams, mini FAT, mini stream. The chains must take exactly the sectors
// counted, since the vectors are sized from that count. A stream name may have at most 31
// characters, which with the terminator fill the 64-byte name field.
cfb_layout build_compound_file(const std::vector<cfb_stream>& streams, std::size_t extra_fat_sectors) {
    cfb_layout out;
    // The root takes one entry too: three streams fit in one sector, a fourth needs a second.
    const std::size_t dir_sectors = sectors_for((streams.size() + 1) * 128, sector_size);
    std::size_t big_sectors = 0, mini_sectors = 0;
    for (const auto& s : streams) {
        if (s.data.size() >= cutoff)
            big_sectors += sectors_for(s.data.size(), sector_size);
        else
            mini_sectors += sectors_for(s.data.size(), mini_size);
    }
    const std::size_t mini_fat_sectors = sectors_for(mini_sectors * 4, sector_size);
    const std::size_t mini_stream_sectors = sectors_for(mini_sectors * mini_size, sector_size);
    const std::size_t payload = dir_sectors + big_sectors + mini_fat_sectors + mini_stream_sectors;
    std::size_t fat_count = 1, difat_count = 0;
    // The FAT also describes its own sectors and those of the DIFAT, so its size depends on itself
    // and the loop runs until the counts agree. A payload of 128 sectors with one FAT sector needs
    // 129 entries and so a second FAT sector; the next round needs 130 entries, which two sectors
    // hold.
    while (true) {
        const std::size_t fats = fat_count + extra_fat_sectors;
        const std::size_t need_fat = sectors_for(fats + difat_count + payload, 128);
        // The header lists 109 FAT sectors and a DIFAT sector 127 more, its last entry being a
        // link: 236 FAT sectors need one DIFAT sector, 237 need two.
        const std::size_t need_difat = fats > 109 ? sectors_for(fats - 109, 127) : 0;
        if (need_fat <= fats && need_difat == difat_count) break;
        if (need_fat > fats) fat_count = need_fat - extra_fat_sectors;
        difat_count = need_difat;
    }
    const std::size_t all_fat = fat_count + extra_fat_sectors;
    const std::size_t total = all_fat + difat_count + payload;
    std::vector<std::uint32_t> fat(all_fat * 128, free_sector);
    std::vector<bytes> sectors(total, bytes(sector_size, std::byte{0}));
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < all_fat; ++i) {
        out.fat_sectors.push_back(next);
        fat[next++] = fat_marker;
    }
    std::vector<std::uint32_t> difat_ids;
    for (std::size_t i = 0; i < difat_count; ++i) {
        difat_ids.push_back(next);
        fat[next++] = difat_marker;
    }
    // Takes the next count sectors as one chain: with next at 5 and a count of 3 it writes 6, 7
    // and the end mark into entries 5 to 7 and returns 5. A count of 0 takes nothing and returns
    // the end mark.
    auto chain = [&](std::size_t count) {
        const std::uint32_t first = next;
        for (std::size_t i = 0; i < count; ++i, ++next) fat[next] = i + 1 < count ? next + 1 : end_of_chain;
        return count ? first : end_of_chain;
    };
    out.directory_sector = chain(dir_sectors);

    // Stream contents: big streams in sectors, small ones in the mini stream.
    bytes mini_stream;
    std::vector<std::uint32_t> mini_fat;
    for (const auto& s : streams) {
        if (s.data.size() >= cutoff) {
            const std::size_t n = sectors_for(s.data.size(), sector_size);
            const std::uint32_t first = chain(n);
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t from = i * sector_size;
                const std::size_t len = std::min(sector_size, s.data.size() - from);
                std::copy_n(s.data.begin() + static_cast<std::ptrdiff_t>(from), len, sectors[first + i].begin());
            }
            out.first_sector.push_back(first);
            out.sector_count.push_back(static_cast<std::uint32_t>(n));
        } else {
            const std::size_t n = sectors_for(s.data.size(), mini_size);
            // Mini sectors are numbered from 0 within the mini stream, so the size of mini_fat is
            // the next number. It has to be read before the loop adds entries.
            const auto first = static_cast<std::uint32_t>(mini_fat.size());
            for (std::size_t i = 0; i < n; ++i)
                mini_fat.push_back(i + 1 < n ? first + static_cast<std::uint32_t>(i) + 1 : end_of_chain);
            bytes chunk = s.data;
            // Padding to whole mini sectors keeps each stream at its first number times 64: 100
            // bytes become 128, two mini sectors.
            chunk.resize(n * mini_size, std::byte{0});
            mini_stream.insert(mini_stream.end(), chunk.begin(), chunk.end());
            out.first_sector.push_back(n ? first : end_of_chain);
            out.sector_count.push_back(static_cast<std::uint32_t>(n));
        }
    }
    out.mini_fat_sector = chain(mini_fat_sectors);
    for (std::size_t i = 0; i < mini_fat.size(); ++i) {
        bytes& sec = sectors[out.mini_fat_sector + i / 128];
        const std::uint32_t v = mini_fat[i];
        for (int k = 0; k < 4; ++k) sec[(i % 128) * 4 + k] = static_cast<std::byte>((v >> (8 * k)) & 0xFF);
    }
    // The rest of the last mini FAT sector gets the free mark; left at zero, the entries would
    // read as links to mini sector 0.
    for (std::size_t i = mini_fat.size(); i < mini_fat_sectors * 128; ++i) {
        bytes& sec = sectors[out.mini_fat_sector + i / 128];
        for (int k = 0; k < 4; ++k) sec[(i % 128) * 4 + k] = std::byte{0xFF};
    }
    const std::uint32_t mini_start = chain(mini_stream_sectors);
    for (std::size_t i = 0; i < mini_stream_sectors; ++i) {
        const std::size_t from = i * sector_size;
        const std::size_t len = std::min(sector_size, mini_stream.size() - from);
        std::copy_n(mini_stream.begin() + static_cast<std::ptrdiff_t>(from), len, sectors[mini_start + i].begin());
    }

    // Directory: the root, then one entry per stream chained through right links.
    auto entry = [&](std::size_t index, std::string_view name, unsigned type, std::uint32_t child, std::uint32_t right,
                     std::uint32_t start, std::uint32_t size) {
        // Four entries fit in a sector, so entry 5 lies in the second directory sector at byte
        // 128.
        bytes& sec = sectors[out.directory_sector + index * 128 / sector_size];
        const std::size_t at = index * 128 % sector_size;
        bytes e;
        for (char c : name) put16(e, static_cast<unsigned char>(c));
        put16(e, 0);
        e.resize(64, std::byte{0});
        // The length is in bytes and includes the two-byte terminator: "Workbook" gives 18.
        put16(e, static_cast<unsigned>((name.size() + 1) * 2));
        put8(e, type);
        put8(e, 1);
        put32(e, free_sector);  // left
        put32(e, right);
        put32(e, child);
        e.resize(116, std::byte{0});
        put32(e, start);
        put32(e, size);
        put32(e, 0);
        std::copy(e.begin(), e.end(), sec.begin() + static_cast<std::ptrdiff_t>(at));
    };
    // The root's start and size are those of the mini stream. Its child is entry 1; with three
    // streams the right links then lead from 1 to 2 to 3.
    entry(0, "Root Entry", 5, streams.empty() ? free_sector : 1, free_sector,
          mini_stream.empty() ? end_of_chain : mini_start, static_cast<std::uint32_t>(mini_stream.size()));
    for (std::size_t i = 0; i < streams.size(); ++i)
        entry(i + 1, streams[i].name, 2, free_sector, i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : free_sector,
              out.first_sector[i], static_cast<std::uint32_t>(streams[i].data.size()));

    // FAT sectors, DIFAT sectors and the header.
    for (std::size_t i = 0; i < all_fat; ++i)
        for (std::size_t k = 0; k < 128; ++k) {
            // The FAT is copied into its sectors only here because the chain() calls above were
            // still adding to it.
            const std::uint32_t v = fat[i * 128 + k];
            for (int b = 0; b < 4; ++b) sectors[out.fat_sectors[i]][k * 4 + b] = static_cast<std::byte>((v >> (8 * b)) & 0xFF);
        }
    for (std::size_t d = 0; d < difat_count; ++d) {
        bytes& sec = sectors[difat_ids[d]];
        for (std::size_t k = 0; k < 127; ++k) {
            // The header holds FAT sectors 0 to 108, so the first DIFAT sector starts at 109 and
            // the second at 236.
            const std::size_t fi = 109 + d * 127 + k;
            const std::uint32_t v = fi < all_fat ? out.fat_sectors[fi] : free_sector;
            for (int b = 0; b < 4; ++b) sec[k * 4 + b] = static_cast<std::byte>((v >> (8 * b)) & 0xFF);
        }
        const std::uint32_t link = d + 1 < difat_count ? difat_ids[d + 1] : end_of_chain;
        for (int b = 0; b < 4; ++b) sec[127 * 4 + b] = static_cast<std::byte>((link >> (8 * b)) & 0xFF);
    }
    bytes h;
    for (unsigned v : {0xD0u, 0xCFu, 0x11u, 0xE0u, 0xA1u, 0xB1u, 0x1Au, 0xE1u}) put8(h, v);
    h.resize(24, std::byte{0});
    put16(h, 0x003E);
    put16(h, 3);
    put16(h, 0xFFFE);
    // The sector sizes as powers of two, 2^9 = 512 and 2^6 = 64, which must agree with sector_size
    // and mini_size.
    put16(h, 9);
    put16(h, 6);
    h.resize(40, std::byte{0});
    put32(h, 0);
    put32(h, static_cast<std::uint32_t>(all_fat));
    put32(h, out.directory_sector);
    put32(h, 0);
    put32(h, static_cast<std::uint32_t>(cutoff));
    put32(h, mini_fat_sectors ? out.mini_fat_sector : end_of_chain);
    put32(h, static_cast<std::uint32_t>(mini_fat_sectors));
    put32(h, difat_count ? difat_ids[0] : end_of_chain);
    put32(h, static_cast<std::uint32_t>(difat_count));
    // These 109 entries bring the header from 76 to 512 bytes, so sector n starts at (n + 1) *
    // 512, as the offset methods of cfb_layout assume.
    for (std::size_t i = 0; i < 109; ++i) put32(h, i < all_fat ? out.fat_sectors[i] : free_sector);
    if (!mini_fat_sectors) out.mini_fat_sector = end_of_chain;
    out.file = h;
    for (const bytes& s : sectors) out.file.insert(out.file.end(), s.begin(), s.end());
    return out;
}

// The length field has 16 bits, so data must stay below 65536 bytes; it goes out as one record and
// is not split.
biff_stream& biff_stream::record(std::uint16_t id, const bytes& data) {
    put16(data_, id);
    put16(data_, static_cast<unsigned>(data.size()));
    data_.insert(data_.end(), data.begin(), data.end());
    return *this;
}

biff_stream& biff_stream::raw(const bytes& data) {
    data_.insert(data_.end(), data.begin(), data.end());
    return *this;
}

bytes bof(std::uint16_t type, std::uint16_t version) {
    bytes b;
    put16(b, version);
    put16(b, type);
    put16(b, 0x0DBB);
    put16(b, 0x07CC);
    put32(b, 0);
    put32(b, 0x0206);
    return b;
}

// The offset takes four bytes whatever its value, so the record's size depends on the name alone,
// which workbook_stream relies on. The name's length has one byte, and the 0 after it means one
// byte per character.
bytes boundsheet(std::uint32_t offset, std::string_view name, std::uint8_t state, std::uint8_t type) {
    bytes b;
    put32(b, offset);
    put8(b, state);
    put8(b, type);
    put8(b, static_cast<unsigned>(name.size()));
    put8(b, 0);
    put_ascii(b, name);
    return b;
}

bytes number_cell(unsigned row, unsigned col, unsigned xf, double v) {
    bytes b;
    put16(b, row);
    put16(b, col);
    put16(b, xf);
    put_double(b, v);
    return b;
}

bytes workbook_stream(const std::vector<sheet_spec>& sheets,
                      const std::vector<std::pair<std::uint16_t, bytes>>& global_records) {
    // The sheets' offsets are known only once the globals are laid out: build them
    // twice, the second time with the real offsets.
    auto globals = [&](const std::vector<std::uint32_t>& offsets) {
        biff_stream g;
        g.record(0x0809, bof(0x0005));
        for (const auto& [id, data] : global_records) g.record(id, data);
        for (std::size_t i = 0; i < sheets.size(); ++i)
            g.record(0x0085, boundsheet(offsets[i], sheets[i].name, sheets[i].state, sheets[i].type));
        g.record(0x000A, {});
        return g;
    };
    std::vector<biff_stream> bodies;
    for (const sheet_spec& sh : sheets) {
        biff_stream b;
        b.record(0x0809, bof(sh.bof_type));
        for (const auto& [id, data] : sh.records) b.record(id, data);
        b.record(0x000A, {});
        bodies.push_back(b);
    }
    std::vector<std::uint32_t> offsets(sheets.size(), 0);
    std::uint32_t at = static_cast<std::uint32_t>(globals(offsets).size());
    // With globals of 200 bytes and bodies of 100 and 60, the offsets become 200 and 300.
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        offsets[i] = at;
        at += static_cast<std::uint32_t>(bodies[i].size());
    }
    biff_stream s = globals(offsets);
    for (const biff_stream& b : bodies) s.raw(b.data());
    return s.data();
}

bytes minimal_workbook(const std::vector<std::pair<std::uint16_t, bytes>>& sheet_records,
                       const std::vector<std::pair<std::uint16_t, bytes>>& global_records) {
    return workbook_stream({{"Sheet1", 0, 0, 0x0010, sheet_records}}, global_records);
}

// The length leaves out these eight bytes. The version is in the low four bits and the instance
// above them, so 0x002F is version 15, instance 2.
void art_header(bytes& b, unsigned version_instance, unsigned type, std::uint32_t length) {
    put16(b, version_instance), put16(b, type), put32(b, length);
}

bytes font_record(std::string_view name, bool bold, unsigned height) {
    bytes b;
    put16(b, height), put16(b, 0), put16(b, 0x7FFF), put16(b, bold ? 700 : 400), put16(b, 0);
    put8(b, 0), put8(b, 2), put8(b, 0), put8(b, 0);
    put8(b, static_cast<unsigned>(name.size())), put8(b, 0), put_ascii(b, name);
    return b;
}

bytes png_store_entry(std::string_view picture) {
    bytes blip;
    art_header(blip, 0x6E00, 0xF01E, static_cast<std::uint32_t>(16 + 1 + picture.size()));
    for (int i = 0; i < 16; ++i) put8(blip, i);
    put8(blip, 0xFF);
    put_ascii(blip, picture);
    bytes e;
    // The 36 bytes are the fixed fields written below, up to the blip. For a picture of 10 bytes
    // the blip's length is 27, the blip with its header 35 bytes, and this length 71.
    art_header(e, 0x0062, 0xF007, static_cast<std::uint32_t>(36 + blip.size()));
    put8(e, 6), put8(e, 6);
    for (int i = 0; i < 16; ++i) put8(e, i);
    put16(e, 0xFF), put32(e, static_cast<std::uint32_t>(blip.size())), put32(e, 1), put32(e, 0);
    put8(e, 0), put8(e, 0), put8(e, 0), put8(e, 0);
    e.insert(e.end(), blip.begin(), blip.end());
    return e;
}

bytes picture_store(const std::vector<bytes>& entries) {
    bytes inner;
    for (const bytes& e : entries) inner.insert(inner.end(), e.begin(), e.end());
    bytes b;
    // The outer length adds 8 for the header of the inner container.
    art_header(b, 0x000F, 0xF000, static_cast<std::uint32_t>(8 + inner.size()));
    art_header(b, 0x002F, 0xF001, static_cast<std::uint32_t>(inner.size()));
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
}

}  // namespace sheet::xls::testing
