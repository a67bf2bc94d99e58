// The BIFF8 record stream: framing, CONTINUE records, the sticky over-read error,
// and strings whose characters change width across a CONTINUE boundary.
#include "spreadsheet/xls/record_reader.h"

#include <gtest/gtest.h>

#include "spreadsheet/xls/builders.h"
#include "spreadsheet/xls/read_error.h"

namespace sheet::xls {
namespace {

using namespace sheet::xls::testing;

// A record with this id extends the body of the record before it, so the tests expect next() to
// merge it instead of reporting it as a record.
constexpr std::uint16_t continue_id = 0x003C;

TEST(RecordReader, JoinsContinueRecordsAndFramesTheNext) {
    biff_stream s;
    s.record(0x0001, {std::byte{1}, std::byte{2}})
        .record(continue_id, {std::byte{3}})
        .record(continue_id, {std::byte{4}, std::byte{5}})
        .record(0x0002, {});
    record_reader r(s.data());
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.id(), 0x0001);
    EXPECT_EQ(r.offset(), 0u);
    // The size counts body bytes only: 2 + 1 + 2, without the two CONTINUE headers.
    EXPECT_EQ(r.size(), 5u);
    EXPECT_EQ(r.u16(), 0x0201);
    // Byte 3 ends the first CONTINUE and byte 4 starts the second; little-endian order makes them
    // 0x0403.
    EXPECT_EQ(r.u16(), 0x0403) << "a field may straddle the boundary";
    EXPECT_EQ(r.u8(), 5);
    EXPECT_TRUE(r.ok());
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.id(), 0x0002);
    // Offsets are positions of record headers in the raw stream, so here the CONTINUE headers do
    // count: three headers and 5 body bytes give 17.
    EXPECT_EQ(r.offset(), 4u + 2 + 4 + 1 + 4 + 2);
    EXPECT_FALSE(r.next());
}

TEST(RecordReader, OverReadIsStickyUntilTheNextRecord) {
    biff_stream s;
    s.record(0x0001, {std::byte{0xAA}, std::byte{0xBB}, std::byte{0xCC}}).record(0x0002, {std::byte{7}});
    record_reader r(s.data());
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.u16(), 0xBBAA);
    // Only 0xCC is left after the u16, and a u32 needs four bytes.
    EXPECT_EQ(r.u32(), 0u) << "an over-read yields zero";
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8(), 0) << "the byte left is not read after the error either";
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.string16(), "");
    EXPECT_FALSE(r.ok());
    // next() clears the error and starts at the following record, although 0xCC was never
    // consumed.
    ASSERT_TRUE(r.next());
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.u8(), 7);
}

TEST(RecordReader, RecordsCutByTheEndOfTheStreamRaise) {
    const std::vector<std::pair<const char*, bytes>> cases = {
        {"body shorter than its length", [] {
             bytes b;
             put16(b, 0x0203);
             // The header promises 14 body bytes, but only the four written next exist.
             put16(b, 14);
             put32(b, 0);
             return b;
         }()},
        {"header cut", bytes{std::byte{0x03}, std::byte{0x02}, std::byte{0x0E}}},
        {"CONTINUE cut", [] {
             biff_stream s;
             // This first record is complete. The single next() call below must still raise, so
             // continuations have to be checked while their record is being opened, not when a
             // read reaches them.
             s.record(0x00FC, {std::byte{0}});
             bytes b = s.data();
             put16(b, continue_id);
             put16(b, 100);
             put16(b, 0);
             return b;
         }()},
    };
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        record_reader r(data);
        try {
            r.next();
            ADD_FAILURE() << "no error";
        } catch (const read_error& e) {
            EXPECT_EQ(e.status, read_status::truncated_record);
            EXPECT_NE(std::string(e.what()).find(" at offset "), std::string::npos) << e.what();
        }
    }
}

// A string of `count` characters whose first `first` characters are in the
// record, the rest in a CONTINUE record that starts with its own flags byte.
bytes split_string(const std::u16string& text, std::size_t first, bool wide_first, bool wide_second) {
    biff_stream s;
    bytes a;
    // The count is in UTF-16 units, as is `first`, so a surrogate pair counts as two. A part
    // written narrow gets one byte per unit and may only hold units up to 0xFF.
    put16(a, static_cast<unsigned>(text.size()));
    put8(a, wide_first ? 1 : 0);
    for (std::size_t i = 0; i < first; ++i) wide_first ? put16(a, text[i]) : put8(a, text[i]);
    bytes b;
    put8(b, wide_second ? 1 : 0);
    for (std::size_t i = first; i < text.size(); ++i) wide_second ? put16(b, text[i]) : put8(b, text[i]);
    // If the reader took the second flags byte for a character, or used the wrong width after the
    // boundary, it would not land on this byte.
    put8(b, 0x5A);  // a byte after the string
    s.record(0x0204, a).record(continue_id, b);
    return s.data();
}

TEST(RecordReader, CharacterWidthMaySwitchAtAContinueBoundary) {
    struct row {
        const char* name;
        std::u16string text;
        std::size_t first;
        bool wide_first, wide_second;
        std::string expected;
    };
    // In the surrogate row the text is three units, and `first` = 2 leaves the high half in the
    // record and the low half in the CONTINUE. The halves must be joined before conversion to
    // UTF-8.
    const std::vector<row> rows = {
        {"compressed then wide", u"abc\u0416\u0443\u043A", 3, false, true, "abc\u0416\u0443\u043A"},
        {"wide then compressed", u"\u0416\u0443abc", 2, true, false, "\u0416\u0443abc"},
        {"wide then wide", u"\u6F22\u5B57", 1, true, true, "\u6F22\u5B57"},
        {"compressed then compressed", u"Gr\u00FC\u00DFe", 2, false, false, "Gr\u00FC\u00DFe"},
        {"all characters in the continuation", u"xyz", 0, false, false, "xyz"},
        {"surrogate pair split across the boundary", u"a\U0001F600", 2, true, true, "a\U0001F600"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const bytes data = split_string(r.text, r.first, r.wide_first, r.wide_second);
        record_reader rd(data);
        ASSERT_TRUE(rd.next());
        EXPECT_EQ(rd.string16(), r.expected);
        EXPECT_EQ(rd.u8(), 0x5A) << "the reader stands right after the string";
        EXPECT_TRUE(rd.ok());
    }
}

TEST(RecordReader, StringLongerThanItsRecordIsAnError) {
    bytes a;
    // Ten characters are announced, three follow and no CONTINUE supplies the rest. The stream
    // itself is intact, so this sets the error flag where a cut stream would throw.
    put16(a, 10);
    put8(a, 0);
    put_ascii(a, "abc");
    biff_stream s;
    s.record(0x0204, a);
    record_reader r(s.data());
    ASSERT_TRUE(r.next());
    r.string16();
    EXPECT_FALSE(r.ok());
}

TEST(RecordReader, RichStringsKeepTheirRunsAndSkipPhoneticData) {
    // "plain bold" with the run at 6 in font 5, phonetic data of 6 bytes; the run
    // list and the phonetic data sit in a CONTINUE record.
    bytes a;
    put16(a, 10);
    // 0x08 announces a run list and 0x04 phonetic data; their sizes, one run and 6 bytes, come
    // before the characters.
    put8(a, 0x08 | 0x04);
    put16(a, 1);
    put32(a, 6);
    put_ascii(a, "plain ");
    bytes b;
    // The boundary falls inside the characters, so the continuation opens with a flags byte. The
    // runs and phonetic bytes follow the text without another one.
    put8(b, 0);
    put_ascii(b, "bold");
    put16(b, 6);
    put16(b, 5);
    for (int i = 0; i < 6; ++i) put8(b, 0xEE);
    put16(b, 0x1234);
    biff_stream s;
    s.record(0x00FC, a).record(continue_id, b);
    record_reader r(s.data());
    ASSERT_TRUE(r.next());
    const shared_string str = r.rich_string();
    EXPECT_EQ(str.text, "plain bold");
    // One stored run yields two: the text before its start at 6 becomes a leading run with no font
    // of its own.
    ASSERT_EQ(str.runs.size(), 2u);
    EXPECT_EQ(str.runs[0].text, "plain ");
    EXPECT_EQ(str.runs[0].font, string_run::no_font);
    EXPECT_EQ(str.runs[1].text, "bold");
    EXPECT_EQ(str.runs[1].font, 5);
    EXPECT_EQ(r.u16(), 0x1234);
    EXPECT_TRUE(r.ok());
}

TEST(RecordReader, Utf16StopsAtZeroButConsumesItsLength) {
    bytes a;
    // The explicit length 5 keeps the embedded zero and the "xx" after it; without it the literal
    // would end at the zero.
    for (char16_t c : std::u16string(u"hi\0xx", 5)) put16(a, c);
    put8(a, 9);
    biff_stream s;
    s.record(0x01B8, a);
    record_reader r(s.data());
    ASSERT_TRUE(r.next());
    // The caller gives the length, as no count or flags byte is stored. All five units, 10 bytes,
    // are consumed though the text ends after two, which leaves the reader at the 9.
    EXPECT_EQ(r.utf16(5), "hi");
    EXPECT_EQ(r.u8(), 9);
}

}  // namespace
}  // namespace sheet::xls
