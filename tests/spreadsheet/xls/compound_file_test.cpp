// The compound file container: streams in sectors and in the mini stream, the
// DIFAT, and every chain or directory fault that a hostile file can hold.
#include "spreadsheet/xls/compound_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "spreadsheet/xls/builders.h"
#include "spreadsheet/xls/read_error.h"

namespace sheet::xls {
namespace {

using testing::bytes;

// Byte i is (i * 31 + seed) mod 256, so the expected contents can be rebuilt at the point of
// comparison instead of being stored. The seed keeps streams apart: seed 1 starts 1, 32, 63 and
// seed 2 starts 2, 33, 64.
bytes pattern(std::size_t n, unsigned seed) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::byte>((i * 31 + seed) & 0xFF);
    return b;
}

// A container with one big stream (sectors), one small stream (mini stream) and
// one empty stream.
std::vector<testing::cfb_stream> sample_streams() {
    // The order is part of the contract: the damage cases index first_sector by it, reach the
    // first two streams as directory entries 1 and 2 after the root at 0, and root_entry_names is
    // expected to return it. The 9000 bytes need 18 sectors of 512, which leaves room to break the
    // chain in its middle.
    return {{"Workbook", pattern(9000, 1)}, {"\x05SummaryInformation", pattern(300, 2)}, {"Empty", {}}};
}

TEST(CompoundFile, ReadsStreamsFromSectorsAndFromTheMiniStream) {
    // The header has room for 109 FAT sector numbers, so 120 extra ones push the rest of the list
    // into a DIFAT sector. Both layouts must read the same.
    for (std::size_t extra_fat : {std::size_t{0}, std::size_t{120}}) {
        SCOPED_TRACE(extra_fat ? "FAT listed partly in a DIFAT sector" : "FAT listed in the header");
        const auto layout = testing::build_compound_file(sample_streams(), extra_fat);
        const compound_file cf(layout.file);
        EXPECT_EQ(cf.read_stream("Workbook"), pattern(9000, 1));
        EXPECT_EQ(cf.read_stream("workbook"), pattern(9000, 1)) << "names compare without regard to case";
        EXPECT_EQ(cf.read_stream("\x05SummaryInformation"), pattern(300, 2));
        // A stream of no bytes is present with an empty value, whereas an unknown name, checked
        // next, gives no value at all.
        EXPECT_EQ(cf.read_stream("Empty"), bytes{});
        EXPECT_FALSE(cf.read_stream("Book").has_value());
        EXPECT_EQ(cf.root_entry_names(), (std::vector<std::string>{"Workbook", "\x05SummaryInformation", "Empty"}));
    }
}

TEST(CompoundFile, SignatureTest) {
    const auto layout = testing::build_compound_file(sample_streams());
    EXPECT_TRUE(is_compound_file(layout.file));
    // Seven bytes are one short of the signature, so the test must answer false for a span too
    // small to hold it.
    EXPECT_FALSE(is_compound_file(std::span(layout.file).first(7)));
    bytes text;
    testing::put_ascii(text, "PK\x03\x04 not a compound file");
    EXPECT_FALSE(is_compound_file(text));
    try {
        // Data without the signature gets a status of its own, apart from the corrupt_container
        // expected of damaged containers.
        compound_file cf(text);
        FAIL() << "no error";
    } catch (const read_error& e) {
        EXPECT_EQ(e.status, read_status::not_compound_file);
    }
}

struct damage {
    const char* name;
    // Edits the file bytes in place, finding its target through the offsets and sector numbers the
    // builder recorded in the layout.
    std::function<void(testing::cfb_layout&)> apply;
    const char* message;  // a part of the expected message
    bool at_open;         // raised by the constructor (else by read_stream("Workbook"))
};

// Each case damages one field of a valid container; the result must be a
// corrupt_container error that says what is wrong, never a hang or a read outside
// the buffer (the sanitizer build checks the latter).
TEST(CompoundFile, DamagedContainersGiveClearErrors) {
    // Chain faults rewrite a FAT entry. Ending the chain at the fourth sector (first + 3) leaves 4
    // * 512 = 2048 of the 9000 bytes, and marking the first entry's successor as free leaves 512;
    // the messages quote these numbers.
    const std::vector<damage> cases = {
        {"chain loops", [](auto& l) { testing::set32(l.file, l.fat_entry(l.first_sector[0] + 5), l.first_sector[0] + 2); },
         "loops back to sector", false},
        {"chain points outside the file",
         [](auto& l) { testing::set32(l.file, l.fat_entry(l.first_sector[0] + 1), 0x00ABCDEF); }, "outside the file", false},
        {"chain ends before the stream does",
         [](auto& l) { testing::set32(l.file, l.fat_entry(l.first_sector[0] + 3), 0xFFFFFFFE); }, "ends after 2048 of its 9000 bytes",
         false},
        {"chain runs into a free sector",
         [](auto& l) { testing::set32(l.file, l.fat_entry(l.first_sector[0]), 0xFFFFFFFF); }, "ends after 512", false},
        {"stream larger than the file",
         [](auto& l) { testing::set32(l.file, l.directory_entry(1) + 120, 0x7FFFFFF0); }, "more than the file holds", false},
        {"mini chain loops", [](auto& l) { testing::set32(l.file, l.mini_fat_entry(l.first_sector[1] + 2), l.first_sector[1]); },
         "loops back", false},
        {"directory tree loops", [](auto& l) { testing::set32(l.file, l.directory_entry(2) + 72, 1); },
         "directory tree loops", false},
        {"directory link outside the directory", [](auto& l) { testing::set32(l.file, l.directory_entry(1) + 68, 4000); },
         "outside the directory", false},
        {"first entry not the root", [](auto& l) { l.file[l.directory_entry(0) + 66] = std::byte{2}; }, "no root entry", true},
        {"directory chain loops", [](auto& l) { testing::set32(l.file, l.fat_entry(l.directory_sector), l.directory_sector); },
         "loops back", true},
        {"FAT sector outside the file", [](auto& l) { testing::set32(l.file, 76, 0x01000000); }, "outside the file", true},
        {"FAT sector listed twice", [](auto& l) {
             // The count must be raised to 2 for the second header slot to be in use; that slot
             // then repeats the sector of the first.
             testing::set32(l.file, 44, 2);
             testing::set32(l.file, 80, l.fat_sectors[0]);
         }, "listed twice", true},
        {"too many FAT sectors", [](auto& l) { testing::set32(l.file, 44, 100000); }, "FAT sectors", true},
        {"no FAT sectors", [](auto& l) { testing::set32(l.file, 44, 0); }, "FAT sectors", true},
        {"byte order mark", [](auto& l) { testing::set16(l.file, 28, 0xFEFF); }, "byte order", true},
        {"sector size", [](auto& l) { testing::set16(l.file, 30, 20); }, "sector size", true},
        {"mini sector size", [](auto& l) { testing::set16(l.file, 32, 9); }, "mini sector size", true},
        {"file cut inside a stream", [](auto& l) { l.file.resize(l.file.size() - 5000); }, "outside the file", true},
        {"file cut inside the header", [](auto& l) { l.file.resize(300); }, "shorter than the container header", true},
    };
    for (const damage& d : cases) {
        SCOPED_TRACE(d.name);
        // Built afresh for each case, since the previous one changed its bytes.
        auto layout = testing::build_compound_file(sample_streams());
        d.apply(layout);
        try {
            compound_file cf(layout.file);
            // Not fatal, so the reads below still run. The small stream is read as well because
            // damage to the mini FAT does not touch the big one.
            EXPECT_FALSE(d.at_open) << "the constructor accepted it";
            (void)cf.read_stream("Workbook");
            (void)cf.read_stream("\x05SummaryInformation");
            ADD_FAILURE() << "no error";
        } catch (const read_error& e) {
            EXPECT_EQ(e.status, read_status::corrupt_container) << e.what();
            EXPECT_NE(std::string(e.what()).find(d.message), std::string::npos) << e.what();
        }
    }
}

TEST(CompoundFile, DifatChainFaults) {
    const std::vector<std::pair<const char*, std::function<void(testing::cfb_layout&)>>> cases = {
        {"DIFAT chain loops", [](auto& l) {
             const std::uint32_t first = l.fat_sectors.back() + 1;  // the builder puts the DIFAT right after the FAT
             // Sector n starts at (n + 1) * 512, as the header fills the first 512 bytes. The last
             // of a DIFAT sector's 128 slots links to the next one, and here it links to itself.
             testing::set32(l.file, (first + 1) * 512 + 127 * 4, first);
             // The header's 109 slots and one DIFAT sector's 127 list at most 236 FAT sectors.
             // Claiming more makes the reader follow the link.
             testing::set32(l.file, 44, static_cast<std::uint32_t>(l.fat_sectors.size() + 200));
         }},
        {"DIFAT start outside the file", [](auto& l) { testing::set32(l.file, 68, 0x00FFFFFF); }},
        {"DIFAT longer than the header says", [](auto& l) {
             testing::set32(l.file, 72, 0);
             testing::set32(l.file, 44, static_cast<std::uint32_t>(l.fat_sectors.size() + 127));
         }},
    };
    for (const auto& [name, apply] : cases) {
        SCOPED_TRACE(name);
        // The extra FAT sectors are needed for the container to have a DIFAT sector to damage.
        auto layout = testing::build_compound_file(sample_streams(), 120);
        apply(layout);
        // Construction alone must throw, because the FAT is located before any stream is read.
        EXPECT_THROW(compound_file{layout.file}, read_error);
    }
}

}  // namespace
}  // namespace sheet::xls
