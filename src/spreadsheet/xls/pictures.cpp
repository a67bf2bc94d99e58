// Pictures of a BIFF8 workbook (see pictures.h).
#include "spreadsheet/xls/pictures.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "spreadsheet/xls/byte_order.h"
#include "spreadsheet/xlsx/namespaces.h"
#include "spreadsheet/xlsx/worksheet.h"
#include "spreadsheet/xlsx/xml_writer.h"

namespace sheet::xls {

namespace {

enum : std::uint16_t {
    art_bse = 0xF007,
    blip_emf = 0xF01A,
    blip_wmf = 0xF01B,
    blip_pict = 0xF01C,
    blip_jpeg = 0xF01D,
    blip_png = 0xF01E,
    blip_dib = 0xF01F,
    blip_tiff = 0xF029,
    blip_jpeg_cmyk = 0xF02A,
};

constexpr std::size_t max_picture_bytes = std::size_t{64} << 20;
constexpr std::string_view rel_image = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

std::string as_string(std::span<const std::byte> b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

std::int16_t clamp16(std::int64_t v) { return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767)); }

// The 22-byte header that a WMF file starts with: the picture's bounds in its own
// logical units, as its window records set them (else the blip's bounds), and the
// units to an inch that make it the size the blip gives in EMU.
std::string placeable_header(std::string_view wmf, std::span<const std::byte> bounds, std::span<const std::byte> size_emu) {
    std::int64_t left = static_cast<std::int32_t>(detail::le32(bounds.data()));
    std::int64_t top = static_cast<std::int32_t>(detail::le32(bounds.data() + 4));
    std::int64_t right = static_cast<std::int32_t>(detail::le32(bounds.data() + 8));
    std::int64_t bottom = static_cast<std::int32_t>(detail::le32(bounds.data() + 12));
    // The records after the 18-byte header: size in 16-bit words, function, parameters.
    if (wmf.size() >= 18) {
        const auto* p = reinterpret_cast<const std::byte*>(wmf.data());
        std::optional<std::pair<std::int16_t, std::int16_t>> origin, extent;
        for (std::size_t at = std::size_t{detail::le16(p + 2)} * 2; at + 6 <= wmf.size();) {
            const std::size_t words = detail::le32(p + at);
            const std::uint16_t function = detail::le16(p + at + 4);
            if (words < 3 || words > (wmf.size() - at) / 2 || function == 0) break;
            if ((function == 0x020B || function == 0x020C) && words >= 5) {
                // Parameters in reverse order: y, then x.
                const std::pair<std::int16_t, std::int16_t> xy{static_cast<std::int16_t>(detail::le16(p + at + 8)),
                                                               static_cast<std::int16_t>(detail::le16(p + at + 6))};
                (function == 0x020B ? origin : extent) = xy;
            }
            at += words * 2;
        }
        if (extent && extent->first != 0 && extent->second != 0) {
            const auto o = origin.value_or(std::pair<std::int16_t, std::int16_t>{0, 0});
            left = o.first, top = o.second;
            right = left + extent->first, bottom = top + extent->second;
        }
    }
    const std::int64_t width_emu = static_cast<std::int32_t>(detail::le32(size_emu.data()));
    const std::int64_t width = right > left ? right - left : left - right;
    std::int64_t inch = 1440;
    if (width_emu > 0 && width > 0) inch = std::clamp<std::int64_t>((width * 914400 + width_emu / 2) / width_emu, 1, 65535);
    std::array<std::uint16_t, 11> words = {
        0xCDD7, 0x9AC6, 0,  // key, handle
        static_cast<std::uint16_t>(clamp16(left)), static_cast<std::uint16_t>(clamp16(top)),
        static_cast<std::uint16_t>(clamp16(right)), static_cast<std::uint16_t>(clamp16(bottom)),
        static_cast<std::uint16_t>(inch), 0, 0, 0};
    for (std::size_t i = 0; i < 10; ++i) words[10] ^= words[i];  // the checksum
    std::string out;
    for (std::uint16_t w : words) out += static_cast<char>(w & 0xFF), out += static_cast<char>(w >> 8);
    return out;
}

// The picture of one blip record (its header at the start of `blip`).
std::optional<stored_picture> read_blip(std::span<const std::byte> blip) {
    if (blip.size() < 8) return std::nullopt;
    const std::uint16_t instance = detail::le16(blip.data()) >> 4;
    const std::uint16_t type = detail::le16(blip.data() + 2);
    const std::size_t length = detail::le32(blip.data() + 4);
    if (length > blip.size() - 8) return std::nullopt;
    const auto body = blip.subspan(8, length);
    // Each format has one instance value for one identifier, the next for two.
    auto skip_ids = [&](std::initializer_list<std::uint16_t> single) -> std::size_t {
        for (std::uint16_t one : single) {
            if (instance == one) return 16;
            if (instance == one + 1) return 32;
        }
        return 16;
    };
    stored_picture p;
    switch (type) {
    case blip_png:
    case blip_jpeg:
    case blip_jpeg_cmyk:
    case blip_tiff:
    case blip_dib: {
        const std::size_t header =
            skip_ids(type == blip_png ? std::initializer_list<std::uint16_t>{0x6E0}
                     : type == blip_tiff ? std::initializer_list<std::uint16_t>{0x6E4}
                     : type == blip_dib ? std::initializer_list<std::uint16_t>{0x7A8}
                                        : std::initializer_list<std::uint16_t>{0x46A, 0x6E2}) + 1;  // and a tag byte
        if (body.size() <= header) return std::nullopt;
        const auto data = body.subspan(header);
        if (type == blip_dib) {
            auto png = bitmap_to_png(data);
            if (!png) return std::nullopt;
            p = {"png", "image/png", std::move(*png)};
        } else if (type == blip_png) {
            p = {"png", "image/png", as_string(data)};
        } else if (type == blip_tiff) {
            p = {"tiff", "image/tiff", as_string(data)};
        } else {
            p = {"jpeg", "image/jpeg", as_string(data)};
        }
        return p;
    }
    case blip_emf:
    case blip_wmf:
    case blip_pict: {
        const std::size_t header =
            skip_ids({static_cast<std::uint16_t>(type == blip_emf ? 0x3D4 : type == blip_wmf ? 0x216 : 0x542)}) + 34;
        if (body.size() < header) return std::nullopt;
        const std::byte* h = body.data() + header - 34;
        const std::size_t size = detail::le32(h);
        const std::size_t saved = detail::le32(h + 28);
        const std::uint8_t compression = std::to_integer<std::uint8_t>(h[32]);
        const auto data = body.subspan(header);
        if (saved > data.size() || size > max_picture_bytes) return std::nullopt;
        std::string out;
        if (compression == 0xFE) {
            out = as_string(data.first(saved));
        } else if (compression == 0) {
            out.assign(size, '\0');
            uLongf out_size = static_cast<uLongf>(size);
            if (uncompress(reinterpret_cast<Bytef*>(out.data()), &out_size, reinterpret_cast<const Bytef*>(data.data()),
                           static_cast<uLong>(saved)) != Z_OK)
                return std::nullopt;
            out.resize(out_size);
        } else {
            return std::nullopt;
        }
        if (type == blip_emf) return stored_picture{"emf", "image/x-emf", std::move(out)};
        // A PICT file starts with 512 bytes its data does not use.
        if (type == blip_pict) return stored_picture{"pict", "image/pict", std::string(512, '\0') + out};
        // The store keeps a WMF without the placeable header a file of its own needs.
        const auto bounds = std::span(h + 4, 16);
        const auto size_emu = std::span(h + 20, 8);
        return stored_picture{"wmf", "image/x-wmf", placeable_header(out, bounds, size_emu) + out};
    }
    default: return std::nullopt;
    }
}

void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void png_chunk(std::string& out, const char* type, const std::string& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out += type;
    out += data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
    put_be32(out, static_cast<std::uint32_t>(crc));
}

// The palette indices of run-length coded pixels (RLE8, or RLE4 with two indices a
// byte), rows from the bottom; pixels the codes skip or never reach keep index 0.
std::vector<std::uint8_t> run_length_decode(std::span<const std::byte> codes, std::size_t width, std::uint64_t height,
                                            unsigned bits) {
    std::vector<std::uint8_t> out(width * height, 0);
    std::size_t x = 0;
    std::uint64_t y = 0;
    auto put = [&](std::uint8_t index) {
        if (x < width && y < height) out[y * width + x] = index;
        ++x;
    };
    auto nibble = [&](std::uint8_t byte, std::size_t i) {
        return bits == 8 ? byte : static_cast<std::uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0F);
    };
    // Every step reads at least two bytes, so the loop ends with the codes.
    for (std::size_t p = 0; p + 1 < codes.size() && y < height;) {
        const std::size_t count = std::to_integer<std::size_t>(codes[p]);
        const std::uint8_t value = std::to_integer<std::uint8_t>(codes[p + 1]);
        p += 2;
        if (count > 0) {  // a run of one value (RLE4: two alternating)
            for (std::size_t i = 0; i < count && x < width; ++i) put(nibble(value, i));
            continue;
        }
        if (value == 0) {  // end of line
            x = 0, ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // move right and up
            if (p + 1 >= codes.size()) break;
            x += std::to_integer<std::size_t>(codes[p]);
            y += std::to_integer<std::size_t>(codes[p + 1]);
            p += 2;
        } else {  // `value` literal indices, padded to a whole number of 16-bit words
            const std::size_t bytes = bits == 8 ? value : (value + 1) / 2;
            if (bytes > codes.size() - p) break;
            for (std::size_t i = 0; i < value; ++i)
                put(nibble(std::to_integer<std::uint8_t>(codes[p + (bits == 8 ? i : i / 2)]), i));
            p += std::min(codes.size() - p, (bytes + 1) & ~std::size_t{1});
        }
    }
    return out;
}

}  // namespace

std::vector<std::optional<stored_picture>> read_picture_store(std::span<const std::byte> group) {
    std::vector<std::optional<stored_picture>> store;
    // The FBSE records lie in the store container inside the group container: the
    // walk goes into containers and over atoms, each step at least a header long.
    for (std::size_t pos = 0; pos + 8 <= group.size();) {
        const std::uint16_t version = detail::le16(group.data() + pos) & 0x0F;
        const std::uint16_t type = detail::le16(group.data() + pos + 2);
        const std::size_t length = detail::le32(group.data() + pos + 4);
        if (version == 0x0F) {
            pos += 8;
            continue;
        }
        if (length > group.size() - pos - 8) break;  // claims more than the store holds: the rest is left out
        if (type == art_bse) {
            const auto entry = group.subspan(pos + 8, length);
            std::optional<stored_picture> picture;
            if (entry.size() >= 36) {
                const std::size_t size = detail::le32(entry.data() + 20);
                const std::size_t name_length = std::to_integer<std::uint8_t>(entry[33]);
                const std::size_t blip_at = 36 + name_length;
                if (size > 0 && blip_at < entry.size()) picture = read_blip(entry.subspan(blip_at));
            }
            store.push_back(std::move(picture));
        }
        pos += 8 + length;
    }
    return store;
}

std::optional<std::string> bitmap_to_png(std::span<const std::byte> dib) {
    if (dib.size() < 40) return std::nullopt;
    const std::byte* h = dib.data();
    const std::size_t header = detail::le32(h);
    const std::int32_t width = static_cast<std::int32_t>(detail::le32(h + 4));
    const std::int32_t signed_height = static_cast<std::int32_t>(detail::le32(h + 8));
    const std::uint16_t bits = detail::le16(h + 14);
    const std::uint32_t compression = detail::le32(h + 16);
    const std::uint32_t colours_used = detail::le32(h + 32);
    if (header < 40 || header > dib.size() || width <= 0 || signed_height == 0 || signed_height == INT32_MIN) return std::nullopt;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;
    // Run-length coding: 1 for 8 bits a pixel, 2 for 4 bits, rows always bottom up.
    const bool runs = compression == 1 || compression == 2;
    if (runs ? (compression == 1 ? bits != 8 : bits != 4) || signed_height < 0 : compression != 0) return std::nullopt;
    const std::uint64_t height = static_cast<std::uint64_t>(signed_height < 0 ? -std::int64_t{signed_height} : signed_height);
    if (std::uint64_t{static_cast<std::uint32_t>(width)} * height > (std::uint64_t{1} << 26)) return std::nullopt;
    const std::size_t palette_size = bits <= 8 ? (colours_used ? std::min<std::size_t>(colours_used, 256) : std::size_t{1} << bits) : 0;
    const std::size_t pixels_at = header + palette_size * 4;
    const std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    if (pixels_at > dib.size() || (!runs && stride * height > dib.size() - pixels_at)) return std::nullopt;
    std::vector<std::uint8_t> decoded;  // palette indices of a run-length coded bitmap, bottom row first
    if (runs) decoded = run_length_decode(dib.subspan(pixels_at), static_cast<std::size_t>(width), height, bits);

    std::string raw;
    raw.reserve((static_cast<std::size_t>(width) * 3 + 1) * height);
    for (std::uint64_t y = 0; y < height; ++y) {
        // Rows are stored bottom up unless the height is negative.
        const std::uint64_t source = signed_height > 0 ? height - 1 - y : y;
        const std::byte* row = runs ? nullptr : dib.data() + pixels_at + source * stride;
        raw += '\0';  // no filter
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint32_t b, g, r;
            if (runs) {
                std::size_t index = decoded[source * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
                if (index >= palette_size) index = 0;
                const std::byte* c = dib.data() + header + index * 4;
                b = std::to_integer<std::uint32_t>(c[0]), g = std::to_integer<std::uint32_t>(c[1]), r = std::to_integer<std::uint32_t>(c[2]);
            } else if (bits <= 8) {
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                const std::uint32_t byte = std::to_integer<std::uint32_t>(row[bit / 8]);
                std::size_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index >= palette_size) index = 0;
                const std::byte* c = dib.data() + header + index * 4;
                b = std::to_integer<std::uint32_t>(c[0]), g = std::to_integer<std::uint32_t>(c[1]), r = std::to_integer<std::uint32_t>(c[2]);
            } else {
                const std::byte* c = row + static_cast<std::size_t>(x) * (bits / 8);
                b = std::to_integer<std::uint32_t>(c[0]), g = std::to_integer<std::uint32_t>(c[1]), r = std::to_integer<std::uint32_t>(c[2]);
            }
            raw += static_cast<char>(r);
            raw += static_cast<char>(g);
            raw += static_cast<char>(b);
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return std::nullopt;
    packed.resize(packed_size);

    std::string png = "\x89PNG\r\n\x1A\n";
    std::string ihdr;
    put_be32(ihdr, static_cast<std::uint32_t>(width));
    put_be32(ihdr, static_cast<std::uint32_t>(height));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    png_chunk(png, "IHDR", ihdr);
    png_chunk(png, "IDAT", packed);
    png_chunk(png, "IEND", {});
    return png;
}

std::string picture_element(workbook& book, const drawing_shape& s, picture_media media, drawing_frames& frames,
                            std::string_view transform) {
    media.parts.resize(media.store.size());
    if (s.blip == 0 || s.blip > media.store.size() || !media.store[s.blip - 1]) return {};  // left out
    const stored_picture& picture = *media.store[s.blip - 1];
    std::string& part = media.parts[s.blip - 1];
    if (part.empty()) {
        part = unused_part_name(book, "/xl/media/image", s.blip, "." + picture.extension);
        book.parts.push_back({part, picture.content_type, picture.data});
    }
    auto& rels = frames.rels;
    const auto found = std::find_if(rels.begin(), rels.end(), [&](const relationship& r) { return r.target == part; });
    std::string id;
    if (found != rels.end()) {
        id = found->id;
    } else {
        id = "rId" + std::to_string(rels.size() + 1);
        rels.push_back({id, std::string(rel_image), part, false});
    }

    const std::size_t count = ++frames.count;
    std::string out = "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"" + std::to_string(count + 1) + "\" name=\"";
    xlsx::append_escaped_attribute(out, s.name.empty() ? "Picture " + std::to_string(count) : s.name);
    out += "\" descr=\"";
    xlsx::append_escaped_attribute(out, s.description);
    out += "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr><xdr:blipFill>"
           "<a:blip r:embed=\"" + id + "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr>";
    out += transform;
    out += "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>";
    return out;
}

}  // namespace sheet::xls
