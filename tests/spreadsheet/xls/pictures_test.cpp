// Pictures of .xls workbooks: the picture store read entry by entry (a damaged store
// leaves pictures out), bitmaps turned into PNG files whose pixels python3-pil reads
// back, and the pictures of a LibreOffice-made fixture moving with their cells when
// rows are inserted.
#include "spreadsheet/xls/pictures.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <filesystem>

#include "spreadsheet/engine.h"
#include "spreadsheet/xls/builders.h"
#include "spreadsheet/xls/test_support.h"
#include "spreadsheet/xls/xls_reader.h"

namespace sheet::xls {
namespace {

namespace fs = std::filesystem;
using namespace sheet::xls::testing;


TEST(XlsPictures, StoreEntriesAndDamagedStores) {
    const auto one = read_picture_store(picture_store({png_store_entry("first"), png_store_entry("second")}));
    ASSERT_EQ(one.size(), 2u);
    ASSERT_TRUE(one[1]);
    EXPECT_EQ(one[1]->data, "second");
    EXPECT_EQ(one[1]->content_type, "image/png");

    // An entry claiming more bytes than the store holds ends the store there.
    bytes claims = picture_store({png_store_entry("first"), png_store_entry("second")});
    const std::size_t second = 16 + png_store_entry("first").size();
    set32(claims, second + 4, 0x7FFFFFF0);
    EXPECT_EQ(read_picture_store(claims).size(), 1u);
    // A blip that claims more than its entry holds, or is cut short, is left out.
    bytes blip_claims = picture_store({png_store_entry("picture")});
    set32(blip_claims, 16 + 8 + 36 + 4, 5000);
    const auto left_out = read_picture_store(blip_claims);
    ASSERT_EQ(left_out.size(), 1u);
    EXPECT_FALSE(left_out[0]);
    bytes cut = picture_store({png_store_entry("x")});
    cut.resize(cut.size() - 10);
    EXPECT_TRUE(read_picture_store(cut).empty() || !read_picture_store(cut)[0]);
}

// A store entry holding a metafile blip (its 34-byte header, the data deflated or not).
bytes metafile_entry(unsigned blip_type, unsigned instance, std::string_view data, bool deflate,
                     std::array<std::int32_t, 4> bounds, std::int32_t width_emu) {
    std::string packed(data);
    if (deflate) {
        uLongf size = compressBound(static_cast<uLong>(data.size()));
        packed.assign(size, '\0');
        compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()));
        packed.resize(size);
    }
    bytes blip;
    art_header(blip, instance << 4, blip_type, static_cast<std::uint32_t>(16 + 34 + packed.size()));
    for (int i = 0; i < 16; ++i) put8(blip, i);
    put32(blip, static_cast<std::uint32_t>(data.size()));
    for (std::int32_t v : bounds) put32(blip, static_cast<std::uint32_t>(v));
    put32(blip, static_cast<std::uint32_t>(width_emu)), put32(blip, static_cast<std::uint32_t>(width_emu));
    put32(blip, static_cast<std::uint32_t>(packed.size()));
    put8(blip, deflate ? 0 : 0xFE), put8(blip, 0xFE);
    put_ascii(blip, packed);
    bytes e;
    art_header(e, 0x0022, 0xF007, static_cast<std::uint32_t>(36 + blip.size()));
    put8(e, 3), put8(e, 3);
    for (int i = 0; i < 16; ++i) put8(e, i);
    put16(e, 0xFF), put32(e, static_cast<std::uint32_t>(blip.size())), put32(e, 1), put32(e, 0);
    put8(e, 0), put8(e, 0), put8(e, 0), put8(e, 0);
    e.insert(e.end(), blip.begin(), blip.end());
    return e;
}

// Metafiles come out of the store as files of their own: a WMF with the placeable
// header (its bounds from the window the metafile sets, its checksum right), which
// python3-pil reads back, and a PICT behind the 512 bytes such files start with.
TEST(XlsPictures, MetafilesGetTheHeadersOfFilesOfTheirOwn) {
    // A WMF: its 18-byte header, SETWINDOWORG (10, 20), SETWINDOWEXT 400 x 200, EOF.
    bytes w;
    put16(w, 1), put16(w, 9), put16(w, 0x0300), put32(w, 18), put16(w, 0), put32(w, 5), put16(w, 0);
    put32(w, 5), put16(w, 0x020B), put16(w, 20), put16(w, 10);
    put32(w, 5), put16(w, 0x020C), put16(w, 200), put16(w, 400);
    put32(w, 3), put16(w, 0);
    const std::string wmf(reinterpret_cast<const char*>(w.data()), w.size());
    // 400 units over 914400 EMU (an inch): 400 units to the inch.
    const auto pictures = read_picture_store(
        picture_store({metafile_entry(0xF01B, 0x216, wmf, true, {0, 0, 9999, 9999}, 914400),
               metafile_entry(0xF01C, 0x542, "PICT data", false, {0, 0, 10, 10}, 9144)}));
    ASSERT_EQ(pictures.size(), 2u);
    ASSERT_TRUE(pictures[0]);
    ASSERT_TRUE(pictures[1]);
    EXPECT_EQ(pictures[0]->extension, "wmf");
    const std::string& file = pictures[0]->data;
    ASSERT_EQ(file.size(), 22 + wmf.size());
    EXPECT_EQ(file.substr(22), wmf);
    EXPECT_EQ(pictures[1]->extension, "pict");
    EXPECT_EQ(pictures[1]->data, std::string(512, '\0') + "PICT data");
    if (!fs::exists(SHEETCAST_PYTHON)) GTEST_SKIP() << "Debian's python3 is not installed";
    temp_dir tmp;
    write_file(tmp.path() / "p.wmf", file);
    // The checksum is the XOR of the header's first ten words.
    const auto r = run({SHEETCAST_PYTHON, "-c",
                        "import sys, struct; from PIL import Image\n"
                        "d = open(sys.argv[1], 'rb').read(); w = struct.unpack('<11H', d[:22]); x = 0\n"
                        "for v in w[:10]: x ^= v\n"
                        "im = Image.open(sys.argv[1]); print(im.format, im.info['wmf_bbox'], w[7], x == w[10])",
                        (tmp.path() / "p.wmf").string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "WMF (10, 20, 410, 220) 400 True\n");
}

bytes bitmap(int width, int height, int bits, const std::vector<std::uint32_t>& palette, const bytes& pixels) {
    bytes b;
    put32(b, 40), put32(b, static_cast<std::uint32_t>(width)), put32(b, static_cast<std::uint32_t>(height));
    put16(b, 1), put16(b, bits), put32(b, 0), put32(b, static_cast<std::uint32_t>(pixels.size()));
    put32(b, 2835), put32(b, 2835), put32(b, static_cast<std::uint32_t>(palette.size())), put32(b, 0);
    for (std::uint32_t c : palette) put32(b, c);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// Bitmaps become PNG files with the same pixels, rows in order whichever way the
// bitmap stores them; bitmaps this reader cannot turn are refused, not guessed.
TEST(XlsPictures, BitmapsBecomePngFiles) {
    if (!fs::exists(SHEETCAST_PYTHON)) GTEST_SKIP() << "Debian's python3 is not installed";
    struct case_ {
        const char* what;
        bytes dib;
        const char* pixels;  // rows top down, as python3-pil lists them
    };
    bytes rgb;  // 2 x 2, bottom row first: blue, green / red, white
    for (unsigned v : {0xFFu, 0u, 0u, 0u, 0xFFu, 0u, 0u, 0u}) put8(rgb, v);
    for (unsigned v : {0u, 0u, 0xFFu, 0xFFu, 0xFFu, 0xFFu, 0u, 0u}) put8(rgb, v);
    bytes mono;  // 3 x 2, one bit a pixel: bottom row 101, top row 010
    for (unsigned v : {0xA0u, 0u, 0u, 0u, 0x40u, 0u, 0u, 0u}) put8(mono, v);
    bytes top_down = bitmap(2, -2, 24, {}, rgb);
    const std::vector<std::uint32_t> three = {0x000000, 0xFF0000, 0x00FF00};  // black, red, green
    auto coded = [](bytes dib, std::uint32_t compression) {
        set32(dib, 16, compression);
        return dib;
    };
    bytes rle8;  // bottom row: a run of two reds, one green; top row: green, red, green as literals
    for (unsigned v : {2u, 1u, 1u, 2u, 0u, 0u, 0u, 3u, 2u, 1u, 2u, 0u, 0u, 1u}) put8(rle8, v);
    bytes rle4;  // moved two right and one up, then a run of two reds: the rest stays black
    for (unsigned v : {0u, 2u, 2u, 1u, 2u, 0x11u, 0u, 1u}) put8(rle4, v);
    const std::vector<case_> cases = {
        {"24 bits", bitmap(2, 2, 24, {}, rgb), "[(255, 0, 0), (255, 255, 255), (0, 0, 255), (0, 255, 0)]"},
        {"24 bits top down", top_down, "[(0, 0, 255), (0, 255, 0), (255, 0, 0), (255, 255, 255)]"},
        {"1 bit with a palette", bitmap(3, 2, 1, {0x000000, 0xFFFF00}, mono),
         "[(0, 0, 0), (255, 255, 0), (0, 0, 0), (255, 255, 0), (0, 0, 0), (255, 255, 0)]"},
        {"8 bits run-length coded", coded(bitmap(3, 2, 8, three, rle8), 1),
         "[(0, 255, 0), (255, 0, 0), (0, 255, 0), (255, 0, 0), (255, 0, 0), (0, 255, 0)]"},
        {"4 bits run-length coded, with a move", coded(bitmap(4, 2, 4, three, rle4), 2),
         "[(0, 0, 0), (0, 0, 0), (255, 0, 0), (255, 0, 0), (0, 0, 0), (0, 0, 0), (0, 0, 0), (0, 0, 0)]"},
    };
    temp_dir tmp;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const auto png = bitmap_to_png(c.dib);
        ASSERT_TRUE(png);
        write_file(tmp.path() / "p.png", *png);
        const auto r = run({SHEETCAST_PYTHON, "-c",
                            "import sys; from PIL import Image; print(list(Image.open(sys.argv[1]).convert('RGB').getdata()))",
                            (tmp.path() / "p.png").string()});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(r.output, std::string(c.pixels) + "\n");
    }
    bytes short_pixels = bitmap(100, 100, 24, {}, rgb);
    EXPECT_FALSE(bitmap_to_png(short_pixels)) << "pixels the bitmap does not hold";
    bytes compressed = bitmap(2, 2, 24, {}, rgb);
    set32(compressed, 16, 1);
    EXPECT_FALSE(bitmap_to_png(compressed)) << "run-length coding of 24-bit pixels";
    EXPECT_FALSE(bitmap_to_png(coded(bitmap(3, -2, 8, three, rle8), 1))) << "run-length coded rows top down";
    bytes cut = coded(bitmap(3, 2, 8, three, rle8), 1);
    cut.resize(cut.size() - 9);
    EXPECT_TRUE(bitmap_to_png(cut)) << "codes that end early leave the rest black";
    bytes huge = bitmap(1 << 20, 1 << 20, 24, {}, rgb);
    EXPECT_FALSE(bitmap_to_png(huge));
}

// Rows inserted into a workbook made from an .xls move the pictures below them.
TEST(XlsPictures, PicturesBelowInsertedRowsMove) {
    const auto path = fixtures() / "pictures.xls";
    workbook book = read_workbook(path.string(), read_file(path));
    insert_rows(book, 0, 6, 4);
    apply_pending_inserts(book);
    const package_part* drawing = nullptr;
    for (const relationship& r : book.sheets[0].relationships)
        if (r.type.ends_with("/drawing")) drawing = book.find_part(r.target);
    ASSERT_NE(drawing, nullptr);
    const std::string& x = drawing->data;
    EXPECT_NE(x.find("<xdr:row>1</xdr:row>"), std::string::npos) << "the logo above stays" << x;
    EXPECT_NE(x.find("<xdr:row>15</xdr:row>"), std::string::npos) << "the photo at row 12 moved by four" << x;
    EXPECT_EQ(x.find("<xdr:row>11</xdr:row>"), std::string::npos) << x;
}

}  // namespace
}  // namespace sheet::xls
