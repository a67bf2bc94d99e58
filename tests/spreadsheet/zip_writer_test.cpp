// The archive writer: large entries deflated in chunks on several threads must still make
// one valid deflate stream per entry with the right CRC, readable by an independent reader
// (Python's zipfile on zlib), and the archive must not depend on the number of threads.
// And the rows of a sheet as they go into it, and a large part made in pieces on threads.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sheet_test_support.h"
#include "spreadsheet/xlsx/packager.h"
#include "spreadsheet/xlsx/worksheet.h"
#include "spreadsheet/xlsx/zip_archive.h"

namespace {

using sheet::xlsx::deflate_options;
using sheet::xlsx::zip_writer;

// Text like a sheet's rows, with a stretch of incompressible bytes in the middle.
std::string sheet_like(std::size_t size, std::uint32_t seed) {
    // The output depends only on size and seed, so separate runs can be compared byte for byte.
    // The 64 spare bytes leave room for the last row, which may run past size before it is cut.
    std::string s;
    s.reserve(size + 64);
    std::uint32_t x = seed;
    // A linear congruential generator modulo 2^32, which relies on unsigned wrap-around. Its low
    // bits repeat with short periods, so the raw bytes below are taken from the top eight bits.
    auto next = [&] { return x = x * 1664525u + 1013904223u; };
    for (std::int64_t r = 1; s.size() < size; ++r) {
        // The run of 70000 bytes is longer than the 65535 that one stored deflate block can hold.
        // The inner loop also watches size, so a run that starts near the end stops there.
        if (r % 5000 == 0)
            for (int i = 0; i < 70000 && s.size() < size; ++i) s += char(next() >> 24);
        s += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" s=\"3\"><v>" +
             std::to_string(next() % 100000) + "</v></c></row>";
    }
    // The cut gives exactly the size asked for, which the chunk-boundary case needs. It can fall
    // inside a row, so the text is fit for archive tests but not for an XML parser.
    s.resize(size);
    return s;
}

struct part {
    std::string name;
    std::string data;
};

// The order matters: the Python check matches entries to the expected files by index. The empty
// part makes the writer close an entry that never received a byte.
std::vector<part> parts() {
    constexpr std::size_t mib = 1u << 20;
    return {{"small.xml", "<a>one chunk</a>"},
            {"empty.bin", ""},
            {"xl/worksheets/sheet1.xml", sheet_like(5 * mib + 123, 1)},  // six chunks, the last one short
            {"exact.xml", sheet_like(2 * mib, 2)}};                     // ends on a chunk boundary
}

// A writer built without a descriptor keeps the archive in memory and hands it back from finish().
// Each entry goes through begin, write and end, the long form of the add() call used with a
// descriptor.
std::string write_in_memory(const std::vector<part>& ps, deflate_options o) {
    zip_writer zip(o);
    for (const auto& p : ps) {
        zip.begin(p.name);
        // In uneven pieces, as the sheet writer hands them over.
        std::string_view rest = p.data;
        // The piece sizes run 777, 2332, 6997, 20992, 62977, 188932, 166797 and so on. The modulus
        // keeps them at 400000 or less, and the added 1 keeps them above zero, so the loop always
        // advances. Empty data skips it altogether.
        for (std::size_t n = 777; !rest.empty(); n = n * 3 % 400000 + 1) {
            const std::size_t k = std::min(n, rest.size());
            zip.write(rest.substr(0, k));
            rest.remove_prefix(k);
        }
        zip.end();
    }
    return zip.finish();
}

class zip_writer_test : public sheet_test::temp_folder_test {};

TEST_F(zip_writer_test, chunks_compressed_on_several_threads_inflate_to_what_was_written) {
    if (!sheet_test::have_openpyxl()) GTEST_SKIP() << "Debian's python3 is not installed";
    const auto ps = parts();
    // The file number is the part's index, taken from its address inside the vector. This works
    // only because p is a reference; a copy would have an unrelated address.
    for (const auto& p : ps) sheet_test::write_file(path("expected-" + std::to_string(&p - ps.data())), p.data);

    for (const int level : {1, 6}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::string file = path("level" + std::to_string(level) + ".zip");
        {
            // The test owns the descriptor: it opens it here and closes it itself after finish().
            // Only then is the file read back.
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            zip_writer zip(fd, {level, 4});
            for (const auto& p : ps) zip.add(p.name, p.data);
            // The bytes have gone to the descriptor, so there is nothing to return.
            EXPECT_EQ(zip.finish(), "");
            ::close(fd);
        }
        // The same bytes in memory, on one thread, written in pieces.
        EXPECT_TRUE(sheet_test::read_file(file) == write_in_memory(ps, {level, 1}));

        // The script takes the archive, the folder of expected files, and then the names in the
        // order they were written.
        std::vector<std::string> args{file, folder_.string()};
        for (const auto& p : ps) args.push_back(p.name);
        // Bytes 26 to 29 of a local header hold the lengths of the name and the extra field, and
        // the compressed data starts after both. A window of -15 means raw deflate without a zlib
        // header. Requiring eof with no unused data shows that the joined chunks form a single
        // stream with just one final block, filling the entry exactly.
        const auto r = sheet_test::run_python(R"(
import sys, zipfile, zlib
file, folder, names = sys.argv[1], sys.argv[2], sys.argv[3:]
with zipfile.ZipFile(file) as z:
    assert z.testzip() is None, 'bad CRC'
    assert z.namelist() == names, z.namelist()
    for i, name in enumerate(names):
        info = z.getinfo(name)
        assert info.compress_type == zipfile.ZIP_DEFLATED
        data = z.read(name)
        assert data == open('%s/expected-%d' % (folder, i), 'rb').read(), name
        # One deflate stream that ends where the entry ends.
        with open(file, 'rb') as f:
            f.seek(info.header_offset + 26)
            skip = int.from_bytes(f.read(2), 'little') + int.from_bytes(f.read(2), 'little')
            f.seek(skip, 1)
            d = zlib.decompressobj(-15)
            assert d.decompress(f.read(info.compress_size)) == data and d.eof and not d.unused_data, name
print('ok')
)",
                                              args);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        // The word is printed last, so it shows that the script ran through every check.
        EXPECT_NE(r.output.find("ok"), std::string::npos) << r.output;

        // Our own reader agrees.
        const auto bytes = sheet_test::read_file(file);
        const auto entries = sheet::xlsx::read_zip(std::as_bytes(std::span(bytes.data(), bytes.size())), file);
        ASSERT_EQ(entries.size(), ps.size());
        // EXPECT_TRUE on a comparison keeps a mismatch from printing megabytes of data, as
        // EXPECT_EQ would.
        for (std::size_t i = 0; i < ps.size(); ++i) EXPECT_TRUE(entries[i].data == ps[i].data) << ps[i].name;
    }
}

TEST_F(zip_writer_test, the_archive_is_the_same_whatever_the_number_of_threads) {
    const auto ps = parts();
    for (const int level : {1, 6}) {
        const std::string one = write_in_memory(ps, {level, 1});
        // Eight threads are more than the six chunks of the largest part, so the case of idle
        // threads is covered as well.
        for (const unsigned threads : {2u, 3u, 8u}) EXPECT_TRUE(write_in_memory(ps, {level, threads}) == one) << level << " " << threads;
    }
}

TEST_F(zip_writer_test, the_fast_level_stays_near_zlib_and_the_small_levels_below_it) {
    const std::vector<part> ps{{"sheet.xml", sheet_like(4u << 20, 3)}};
    // Each archive holds the same single entry, so the headers weigh the same in all three and the
    // sizes differ only by the compressed data.
    const double fast = double(write_in_memory(ps, {1, 4}).size());
    const double six = double(write_in_memory(ps, {6, 4}).size());
    const double nine = double(write_in_memory(ps, {9, 4}).size());
    EXPECT_LT(fast, six * 1.25);
    EXPECT_LE(nine, six);
}

TEST_F(zip_writer_test, a_failing_write_is_reported_with_its_reason) {
    // On Linux, opening /dev/full succeeds but every write to it fails with ENOSPC, so the error
    // has to come from the writer.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    // The error may surface in add() or only in finish(), so both are inside the try. The writer
    // is also destroyed at the end of this block, while the descriptor is still open.
    try {
        zip_writer zip(fd, {1, 2});
        for (const auto& p : parts()) zip.add(p.name, p.data);
        zip.finish();
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOSPC);
    }
    ::close(fd);
}

}  // namespace

namespace {

// The two sources are treated differently when out of range: a level of 10 in the environment is
// ignored and gives the default 1, while a level of 42 from the caller is lowered to 9. A thread
// count of 0 from the caller counts as left open.
TEST(deflate_settings, come_from_the_environment_where_the_caller_leaves_them_open) {
    struct row {
        const char* compression;
        const char* threads;
        deflate_options given;
        int level;
        unsigned thread_count;  // 0: the cores available
    } rows[] = {
        {nullptr, nullptr, {}, 1, 0},
        {"6", "3", {}, 6, 3},
        {"9", "1", {2, 5}, 2, 5},        // what the caller asks for wins
        {"fast", "-2", {}, 1, 0},        // not numbers: the defaults
        {"0", "0", {}, 1, 0},            // out of range: the defaults
        {"10", "99999", {}, 1, 0},
        {nullptr, nullptr, {42, 0}, 9, 0},  // a level beyond the range is brought into it
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.compression ? r.compression : "-") + " " + (r.threads ? r.threads : "-"));
        // A null entry removes the variable, so neither the previous row nor the surrounding shell
        // can influence this one.
        if (r.compression) ::setenv("SHEETCAST_COMPRESSION", r.compression, 1);
        else ::unsetenv("SHEETCAST_COMPRESSION");
        if (r.threads) ::setenv("SHEETCAST_SAVE_THREADS", r.threads, 1);
        else ::unsetenv("SHEETCAST_SAVE_THREADS");
        const deflate_options o = sheet::xlsx::resolve(r.given);
        EXPECT_EQ(o.level, r.level);
        // The default depends on the machine, so all that can be checked is that there is at least
        // one thread.
        if (r.thread_count) EXPECT_EQ(o.threads, r.thread_count);
        else EXPECT_GE(o.threads, 1u);
    }
    ::unsetenv("SHEETCAST_COMPRESSION");
    ::unsetenv("SHEETCAST_SAVE_THREADS");
}

}  // namespace

namespace {

// The sheet data as written, for every kind of cell the rows can hold, including those
// that take the general writer (formulas, metadata, rows with properties).
TEST(sheet_rows, every_kind_of_cell_is_written_as_the_format_spells_it) {
    sheet::workbook book;
    sheet::worksheet& ws = book.sheets.emplace_back();
    ws.name = "S";
    // Each cell is filled in before the next one is asked for, so the test does not rely on older
    // references staying good as rows gain cells.
    auto put = [&](std::int32_t r, std::int32_t c) -> sheet::cell& { return ws.get_cell(r, c); };
    auto& n = put(1, 1);
    n.type = sheet::value_type::number;
    // Negative zero is expected as a plain 0, without its sign.
    n.number = -0.0;
    auto& big = put(1, 26);
    big.type = sheet::value_type::number;
    big.number = 1.25e-7;
    big.style = 3;
    auto& t = put(1, 27);
    t.type = sheet::value_type::text;
    t.text = book.strings.add("a & b");
    // The columns sit where the letters grow longer: 26 is Z and 27 is AA, 702 is ZZ and 703 is
    // AAA. Column 16384 is XFD, the last one in the format.
    auto& b = put(2, 702);
    b.type = sheet::value_type::boolean;
    b.number = 1;
    auto& e = put(2, 703);
    e.type = sheet::value_type::error;
    e.error = sheet::error_code::div0;
    auto& inf = put(2, 16384);
    inf.type = sheet::value_type::number;
    // A number in the file cannot be infinite, so the cell is expected as the error #NUM!.
    inf.number = std::numeric_limits<double>::infinity();
    put(1048576, 2).style = 7;  // styled, empty
    auto& f = put(3, 1);
    f.type = sheet::value_type::number;
    f.number = 4;
    // This is an index into the sheet's formulas, filled by the next line. Index 0 is a real
    // formula, not a mark for having none.
    f.formula = 0;
    ws.formulas.push_back({"A1*2"});
    auto& m = put(3, 2);
    m.type = sheet::value_type::number;
    m.number = 5;
    // The two numbers are the cm and vm marks in that order, and a 0 leaves its attribute out: B3
    // gets vm="1" and no cm.
    ws.get_row(3).set_metadata(m, 0, 1);
    // This row has properties but no cells, and must still be written, as an element closed in
    // itself.
    ws.get_row(4).props.hidden = true;
    auto& h = put(5, 1);
    h.type = sheet::value_type::number;
    h.number = 123456789012;
    ws.get_row(5).props.height = 30;
    ws.get_row(5).props.custom_height = true;

    sheet::xlsx::shared_string_collector strings;
    const std::string xml = sheet::xlsx::write_worksheet(ws, book, true, strings);
    const auto from = xml.find("<sheetData>"), to = xml.find("</sheetData>");
    ASSERT_NE(from, std::string::npos);
    // The 12 is the length of the closing tag, so the compared text includes it.
    EXPECT_EQ(xml.substr(from, to + 12 - from),
              "<sheetData>"
              "<row r=\"1\"><c r=\"A1\"><v>0</v></c><c r=\"Z1\" s=\"3\"><v>1.25e-07</v></c>"
              "<c r=\"AA1\" t=\"s\"><v>0</v></c></row>"
              "<row r=\"2\"><c r=\"ZZ2\" t=\"b\"><v>1</v></c><c r=\"AAA2\" t=\"e\"><v>#DIV/0!</v></c>"
              "<c r=\"XFD2\" t=\"e\"><v>#NUM!</v></c></row>"
              "<row r=\"3\"><c r=\"A3\"><f>A1*2</f><v>4</v></c><c r=\"B3\" vm=\"1\"><v>5</v></c></row>"
              "<row r=\"4\" hidden=\"1\"/>"
              "<row r=\"5\" ht=\"30\" customHeight=\"1\"><c r=\"A5\"><v>123456789012</v></c></row>"
              "<row r=\"1048576\"><c r=\"B1048576\" s=\"7\"/></row>"
              "</sheetData>");
    // Only AA1 refers to a shared string; the error texts and the formula are not counted.
    EXPECT_EQ(strings.references, 1u);
}

}  // namespace

namespace {

// Pieces made on threads reach the sink whole and in their order, however long each takes;
// a failure in making one, or in the sink, reaches the caller as it was raised, with
// nothing after it handed on.
TEST(pieces_in_order, reach_the_sink_in_order_and_failures_reach_the_caller) {
    // A failing piece is given by its index, a failing sink by how many pieces it has already
    // taken. The rows include no pieces at all and fewer pieces than threads.
    struct row {
        unsigned threads;
        std::size_t count;
        std::optional<std::size_t> failing_piece, failing_sink;
    } rows[] = {
        {1, 9, {}, {}},  {4, 0, {}, {}},  {4, 1, {}, {}},  {4, 60, {}, {}},  {7, 25, {}, {}},
        {1, 9, 4, {}},   {4, 60, 0, {}},  {4, 60, 37, {}}, {4, 60, {}, 0},   {4, 60, {}, 41},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.threads) + " threads, " + std::to_string(r.count) + " pieces");
        auto text_of = [](std::size_t i) { return "<" + std::to_string(i) + ">" + std::string(i % 7 * 1000, 'x'); };
        std::string handed, expected;
        std::size_t sunk = 0;
        // Only the pieces before the first failure may arrive: with 60 pieces and piece 37
        // failing, the sink must have received 0 to 36.
        const std::size_t stop = std::min({r.count, r.failing_piece.value_or(r.count), r.failing_sink.value_or(r.count)});
        for (std::size_t i = 0; i < stop; ++i) expected += text_of(i);
        try {
            sheet::xlsx::make_in_order(
                r.count, r.threads,
                [&](std::size_t i, std::string& text) {
                    // The string must arrive empty each time, even if its buffer served an earlier
                    // piece.
                    EXPECT_TRUE(text.empty());
                    // Early pieces take longer, so that later ones are often done first.
                    if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                    // An empty optional equals no index, so rows without a failing piece never
                    // throw here.
                    if (r.failing_piece == i) throw sheet::error("piece " + std::to_string(i) + " is bad");
                    text = text_of(i);
                },
                [&](std::string_view t) {
                    // The check comes before the piece is added, so a failing call leaves nothing
                    // behind. The counter and the text have no lock, so the sink must be called
                    // for one piece at a time.
                    if (r.failing_sink == sunk) throw std::system_error(ENOSPC, std::generic_category());
                    ++sunk;
                    handed += t;
                });
            EXPECT_FALSE(r.failing_piece || r.failing_sink) << "no error";
        } catch (const sheet::error& e) {
            EXPECT_EQ(std::string(e.what()), "piece " + std::to_string(r.failing_piece.value_or(0)) + " is bad");
        } catch (const std::system_error& e) {
            EXPECT_TRUE(r.failing_sink.has_value());
            EXPECT_EQ(e.code().value(), ENOSPC);
        }
        // This holds after a failure as well as after success, since expected already stops at the
        // failing piece.
        EXPECT_TRUE(handed == expected);
    }
}

// Two sheets of many rows: numbers, shared texts used again across rows and sheets (in
// an order of first use unlike the string table's), formulas with a number or a text
// result, cell metadata, styles, rows with properties, rows of properties alone.
sheet::workbook large_workbook() {
    sheet::workbook book;
    constexpr std::uint32_t distinct = 60000;
    std::vector<std::uint32_t> text(distinct);
    // Adding from the highest number down makes the table's order the reverse of k. The test and
    // decrement in one step let the unsigned counter reach 0 without wrapping inside the body.
    for (std::uint32_t k = distinct; k-- > 0;) text[k] = book.strings.add("item " + std::to_string(k));
    auto& data = book.sheets.emplace_back();
    data.name = "Data";
    for (std::int32_t r = 1; r <= 60000; ++r) {
        auto& a = data.get_cell(r, 1);
        a.type = sheet::value_type::number;
        a.number = r % 1000 == 0 ? std::numeric_limits<double>::infinity() : r * 0.5;
        auto& b = data.get_cell(r, 2);
        b.type = sheet::value_type::text;
        // 7919 shares no factor with 50000, so the first 50000 rows use each of those texts once,
        // in scattered order, and the last 10000 rows repeat some. The largest product, about 475
        // million, fits in 32 bits.
        b.text = text[std::uint32_t(r) * 7919 % 50000];
        if (r % 7 == 0 || r % 11 == 0) {
            auto& c = data.get_cell(r, 3);
            // The index is taken before the formula is appended, so it names the one added just
            // below. A row divisible by both 7 and 11, such as 77, gets the numeric formula.
            c.formula = std::uint32_t(data.formulas.size());
            if (r % 7 == 0) {
                data.formulas.emplace_back().text = "A" + std::to_string(r) + "*2";
                c.type = sheet::value_type::number;
                c.number = r;
            } else {
                data.formulas.emplace_back().text = "\"x\"&A" + std::to_string(r);
                c.type = sheet::value_type::text;
                c.text = book.strings.add(" x" + std::to_string(r));
            }
        }
        if (r % 13 == 0) {
            auto& d = data.get_cell(r, 4);
            d.type = sheet::value_type::number;
            d.number = 1;
            data.get_row(r).set_metadata(d, 1, 0);
        }
        // These cells have no value, only a style, and every third one has style 0.
        data.get_cell(r, 5).style = std::uint32_t(r % 3);
        auto& props = data.get_row(r).props;
        if (r % 17 == 0) props.hidden = true;
        if (r % 19 == 0) {
            props.height = 21.75;
            props.custom_height = true;
        }
    }
    for (std::int32_t r = 60002; r < 61000; r += 2) data.get_row(r).props.outline_level = 1;
    auto& more = book.sheets.emplace_back();
    more.name = "More";
    for (std::int32_t r = 1; r <= 40000; ++r) {
        auto& a = more.get_cell(r, 1);
        a.type = sheet::value_type::text;
        // The step of 3 visits 20000 texts twice each. Those from 50001 up, 3333 of them, do not
        // occur on the first sheet, so the numbering must continue on this one.
        a.text = text[std::uint32_t(r) * 3 % distinct];
    }
    return book;
}

std::vector<sheet::xlsx::zip_entry> entries_of(const std::string& package) {
    return sheet::xlsx::read_zip(std::as_bytes(std::span(package.data(), package.size())), "package.xlsx");
}

TEST(large_sheets, written_on_several_threads_give_the_parts_of_one_thread) {
    const sheet::workbook book = large_workbook();
    const std::string one = sheet::xlsx::write_package(book, {1, 1});
    const auto expected = entries_of(one);
    for (const unsigned threads : {2u, 4u, 7u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string several = sheet::xlsx::write_package(book, {1, threads});
        const auto entries = entries_of(several);
        ASSERT_EQ(entries.size(), expected.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].name, expected[i].name);
            // Parts are compared before the whole archive, so that a difference is reported with
            // the name of its part.
            EXPECT_TRUE(entries[i].data == expected[i].data) << entries[i].name;
        }
        // The chunks are cut at the same places, so the deflated bytes agree too.
        EXPECT_TRUE(several == one);
    }

    // The shared strings are numbered in the order the cells first use them, sheet after
    // sheet, and every cell reads back with its text.
    std::string items;
    std::uint64_t references = 0;
    std::vector<bool> seen(book.strings.size());
    for (const auto& ws : book.sheets)
        for (const auto& [r, rw] : ws.rows)
            for (const auto& c : rw.cells) {
                // The text result of a formula is not stored as a shared string, so such cells
                // count neither as references nor as first uses.
                if (c.type != sheet::value_type::text || c.has_formula()) continue;
                // Repeats are counted too, so the total is 60000 + 40000 = 100000 references, to
                // 53333 different texts.
                ++references;
                if (seen[c.text]) continue;
                seen[c.text] = true;
                items += "<si><t>" + std::string(book.strings.text(c.text)) + "</t></si>";
            }
    for (const auto& e : expected) {
        if (e.name != "xl/sharedStrings.xml") continue;
        // The search is case-sensitive, so the attribute uniqueCount cannot match by accident.
        EXPECT_NE(e.data.find("count=\"" + std::to_string(references) + "\""), std::string::npos);
        EXPECT_TRUE(e.data.ends_with(items + "</sst>"));
    }
    const sheet::workbook back = sheet::xlsx::read_package(std::as_bytes(std::span(one.data(), one.size())), "package.xlsx");
    ASSERT_EQ(back.sheets.size(), 2u);
    for (std::size_t s = 0; s < 2; ++s)
        for (const auto& [r, rw] : book.sheets[s].rows)
            for (const auto& c : rw.cells) {
                // Unlike the count above, this keeps formulas with a text result, so their stored
                // results are checked too.
                if (c.type != sheet::value_type::text) continue;
                const sheet::cell* read = back.sheets[s].find_cell(r, c.column);
                ASSERT_TRUE(read && read->type == sheet::value_type::text) << s << " " << r;
                // Each index is looked up in its own workbook's table; the numbers themselves need
                // not agree.
                EXPECT_EQ(back.strings.text(read->text), book.strings.text(c.text)) << s << " " << r;
            }
}

}  // namespace
