// Pictures of a BIFF8 workbook (see pictures.h).
#include "spreadsheet/xls/pictures.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>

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
    case blip_emf: {
        const std::size_t header = skip_ids({0x3D4}) + 34;
        if (body.size() < header) return std::nullopt;
        const std::byte* h = body.data() + header - 34;
        const std::size_t size = detail::le32(h);
        const std::size_t saved = detail::le32(h + 28);
        const std::uint8_t compression = std::to_integer<std::uint8_t>(h[32]);
        const auto data = body.subspan(header);
        if (saved > data.size() || size > max_picture_bytes) return std::nullopt;
        if (compression == 0xFE) return stored_picture{"emf", "image/x-emf", as_string(data.first(saved))};
        if (compression != 0) return std::nullopt;
        std::string out(size, '\0');
        uLongf out_size = static_cast<uLongf>(size);
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &out_size, reinterpret_cast<const Bytef*>(data.data()),
                       static_cast<uLong>(saved)) != Z_OK)
            return std::nullopt;
        out.resize(out_size);
        return stored_picture{"emf", "image/x-emf", std::move(out)};
    }
    default: return std::nullopt;  // WMF and PICT need headers the store drops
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
    if (compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) return std::nullopt;
    const std::uint64_t height = static_cast<std::uint64_t>(signed_height < 0 ? -std::int64_t{signed_height} : signed_height);
    if (std::uint64_t{static_cast<std::uint32_t>(width)} * height > (std::uint64_t{1} << 26)) return std::nullopt;
    const std::size_t palette_size = bits <= 8 ? (colours_used ? std::min<std::size_t>(colours_used, 256) : std::size_t{1} << bits) : 0;
    const std::size_t pixels_at = header + palette_size * 4;
    const std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    if (pixels_at > dib.size() || stride * height > dib.size() - pixels_at) return std::nullopt;

    std::string raw;
    raw.reserve((static_cast<std::size_t>(width) * 3 + 1) * height);
    for (std::uint64_t y = 0; y < height; ++y) {
        // Rows are stored bottom up unless the height is negative.
        const std::uint64_t source = signed_height > 0 ? height - 1 - y : y;
        const std::byte* row = dib.data() + pixels_at + source * stride;
        raw += '\0';  // no filter
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint32_t b, g, r;
            if (bits <= 8) {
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
