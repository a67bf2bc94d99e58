// The workbook's string table and the shared-strings part written from it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "spreadsheet/model.h"
#include "spreadsheet/xlsx/shared_strings.h"

namespace {

using sheet::rich_string;
using sheet::string_table;
using sheet::text_run;

// Joins the pieces into the text and makes one run of each, so {"Bold", " and plain"} gives the
// text "Bold and plain" with two runs. Without pieces the text and the runs stay empty, and only
// the phonetic markup sets the result apart from an empty plain text.
rich_string rich(std::vector<std::string> pieces, std::string phonetic = {}) {
    rich_string s;
    for (auto& p : pieces) {
        text_run r;
        r.text = std::move(p);
        // The size is read before the run is pushed, so it is the index of the run being built:
        // runs 0, 2, 4 get a font and runs 1, 3, 5 have no properties at all.
        if (s.runs.size() % 2 == 0) r.props = sheet::font{};
        // This has to come before the move below, which leaves r.text with unspecified contents.
        s.text += r.text;
        s.runs.push_back(std::move(r));
    }
    s.phonetic_xml = std::move(phonetic);
    return s;
}

// Texts that differ only in ways a careless comparison or hash would miss.
std::vector<std::string> awkward_texts() {
    // The positions matter to other tests: entry 3 is read by index in the copy and move test, and
    // entries 9 and 10, the two long texts, are erased by position in the batch test. Insert new
    // texts at the end or adjust those numbers.
    return {
        "",
        std::string(1, '\0'),
        std::string("a\0b", 3),
        std::string("a\0c", 3),
        "a",
        "ab",
        std::string(15, 'x'),
        std::string(16, 'x'),
        std::string(17, 'x'),
        std::string(3u << 20, 'y'),             // longer than a block
        std::string(3u << 20, 'y') + 'z',
        "\xC3\xA9t\xC3\xA9",
    };
}

TEST(string_table, equal_plain_texts_share_one_entry_and_read_back_exactly) {
    string_table t;
    const auto texts = awkward_texts();
    std::vector<std::uint32_t> first;
    // The returned indexes are kept rather than assumed to be 0, 1, 2, so the checks below hold
    // the table only to returning the same index again.
    for (const auto& s : texts) first.push_back(t.add(s));
    EXPECT_EQ(t.size(), texts.size()) << "every one of these texts is distinct";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.add(std::string(texts[i])), first[i]) << "an equal text from another buffer";
        EXPECT_EQ(t.text(first[i]), texts[i]);
        EXPECT_FALSE(t.is_rich(first[i]));
        EXPECT_TRUE(t.runs(first[i]).empty());
    }
    EXPECT_EQ(t.size(), texts.size());
}

// Many texts, with the index doubling many times and blocks of characters added; views
// taken early stay valid, and every text is found again.
TEST(string_table, grows_through_many_doublings_without_moving_texts) {
    // Reserving half of n leaves the table to outgrow its reservation in the second pass, so both
    // passes exercise growth.
    for (const bool reserved : {false, true}) {
        SCOPED_TRACE(reserved ? "reserved" : "grown");
        string_table t;
        constexpr std::uint32_t n = 200'000;
        if (reserved) t.reserve(n / 2);
        // This is the text the loop's formula gives for i = 0. It takes index 0, which is why the
        // loop starts at 1 and can expect each index to equal i.
        const std::uint32_t early = t.add("Product 0 / lot 0");
        const std::string_view early_view = t.text(early);
        for (std::uint32_t i = 1; i < n; ++i)
            ASSERT_EQ(t.add("Product " + std::to_string(i % 5000) + " / lot " + std::to_string(i)), i);
        // Comparing the pointers, not only the characters, shows that the text stayed where it was
        // while 199,999 more were added.
        EXPECT_EQ(early_view.data(), t.text(early).data());
        EXPECT_EQ(early_view, "Product 0 / lot 0");
        // The stride samples 201 entries across the whole range. Adding each again must return its
        // old index, which the size check after the loop confirms from the other side.
        for (std::uint32_t i = 0; i < n; i += 997) {
            const std::string s = "Product " + std::to_string(i % 5000) + " / lot " + std::to_string(i);
            EXPECT_EQ(t.text(i), s);
            EXPECT_EQ(t.add(s), i);
        }
        EXPECT_EQ(t.size(), n);
    }
}

// A batch gives each text the index one add after another gives it: texts repeated within
// the batch and texts the table already holds are found, in batches longer than the texts
// looked up ahead and with the index growing on the way.
TEST(string_table, a_batch_of_texts_gets_the_indexes_of_adding_them_one_by_one) {
    std::vector<std::string> held = awkward_texts();
    held.erase(held.begin() + 9, held.begin() + 11);  // no need for the long ones here
    std::vector<std::string> batch;
    for (int i = 0; i < 3000; ++i) {
        batch.push_back("Product " + std::to_string(i % 700) + " / lot " + std::to_string(i % 1100));
        // This happens 31 times over ten held texts, so each of them comes back at least three
        // times within the batch, and all of them are in the table beforehand.
        if (i % 97 == 0) batch.push_back(held[std::size_t(i / 97) % held.size()]);
    }
    // The batch has 3031 texts, so lengths 5 and 17 end in a short call, of 1 and 5 texts, and the
    // last length hands over everything at once.
    for (const std::size_t length : {std::size_t(1), std::size_t(5), std::size_t(17), batch.size()}) {
        SCOPED_TRACE(length);
        string_table one_by_one, batched;
        for (const auto& s : held) {
            one_by_one.add(s);
            batched.add(s);
        }
        std::vector<std::uint32_t> expected, got;
        for (const auto& s : batch) expected.push_back(one_by_one.add(s));
        for (std::size_t first = 0; first < batch.size(); first += length) {
            const std::vector<std::string_view> views(batch.begin() + std::ptrdiff_t(first),
                                                      batch.begin() + std::ptrdiff_t(std::min(first + length, batch.size())));
            // The filler is far above any index reached here, so a slot that add_many leaves
            // unwritten shows up as a mismatch instead of passing for index 0.
            std::vector<std::uint32_t> indexes(views.size(), 0xDEADBEEF);
            batched.add_many(views, indexes);
            got.insert(got.end(), indexes.begin(), indexes.end());
        }
        EXPECT_EQ(got, expected);
        ASSERT_EQ(batched.size(), one_by_one.size());
        // Equal index lists do not prove that the indexes lead to the right characters, so the
        // contents of both tables are compared entry by entry.
        for (std::uint32_t i = 0; i < batched.size(); ++i) ASSERT_EQ(batched.text(i), one_by_one.text(i)) << i;
        EXPECT_EQ(batched.add(batch.back()), expected.back()) << "texts added in a batch are found again";
        // Room reserved for far more texts, given back: every text is still found.
        batched.reserve(1'000'000);
        batched.shrink_to_fit();
        for (std::size_t i = 0; i < batch.size(); i += 7) ASSERT_EQ(batched.add(batch[i]), expected[i]) << i;
        EXPECT_EQ(batched.size(), one_by_one.size());
    }
}

TEST(string_table, rich_texts_are_kept_apart_and_keep_their_runs) {
    string_table t;
    const auto plain = t.add("Bold and plain");
    const auto a = t.add(rich({"Bold", " and plain"}));
    const auto b = t.add(rich({"Bold", " and plain"}));
    // There are no runs and no text here; the phonetic markup alone makes the entry rich, so it is
    // not the entry of a plain empty text.
    const auto phonetic = t.add(rich({}, "<phoneticPr fontId=\"1\"/>"));
    EXPECT_NE(a, plain);
    EXPECT_NE(a, b) << "rich texts are not shared";
    EXPECT_EQ(t.add("Bold and plain"), plain) << "a plain text never finds a rich one";
    EXPECT_EQ(t.add(rich_string{"Bold and plain", {}, {}}), plain) << "a text without runs is plain";

    EXPECT_TRUE(t.is_rich(a));
    EXPECT_EQ(t.text(a), "Bold and plain");
    ASSERT_EQ(t.runs(a).size(), 2u);
    EXPECT_EQ(t.runs(a)[1].text, " and plain");
    EXPECT_TRUE(t.runs(a)[0].props.has_value());
    EXPECT_FALSE(t.runs(a)[1].props.has_value());
    EXPECT_TRUE(t.phonetic_xml(a).empty());

    EXPECT_TRUE(t.is_rich(phonetic));
    EXPECT_TRUE(t.runs(phonetic).empty());
    EXPECT_EQ(t.text(phonetic), "");
    EXPECT_EQ(t.phonetic_xml(phonetic), "<phoneticPr fontId=\"1\"/>");
    // The four are plain, a, b and phonetic; the two later adds of the plain text found the
    // existing entry.
    EXPECT_EQ(t.size(), 4u);
}

TEST(string_table, copies_are_independent_and_moves_keep_the_texts_in_place) {
    // Held by pointer so that the table can be destroyed halfway through, while its copies are
    // still in use.
    auto original = std::make_unique<string_table>();
    const auto texts = awkward_texts();
    for (const auto& s : texts) original->add(s);
    const auto r = original->add(rich({"x", "y"}));

    string_table copy(*original);
    string_table assigned;
    assigned.add("to be replaced");
    assigned = *original;
    // Added after both copies were taken, so it must not show up in their sizes or take the index
    // that "new" gets in each of them.
    original->add("only in the original");
    original.reset();  // the copies own their characters
    for (string_table* c : {&copy, &assigned}) {
        EXPECT_EQ(c->size(), texts.size() + 1);
        for (std::uint32_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(c->text(i), texts[i]);
            EXPECT_EQ(c->add(texts[i]), i) << "the copy's index finds its own texts";
        }
        EXPECT_EQ(c->runs(r).size(), 2u);
        EXPECT_EQ(c->add("new"), texts.size() + 1);
    }

    // Entry 3 is "a\0c". The view is taken before the move so that its address can be compared
    // with the one in the new table, and again after the move assignment.
    const std::string_view before = copy.text(3);
    string_table moved(std::move(copy));
    EXPECT_EQ(moved.text(3).data(), before.data()) << "a move takes the blocks as they are";
    EXPECT_EQ(moved.add(texts[3]), 3u);
    EXPECT_EQ(copy.size(), 0u) << "a moved-from table is empty";  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(copy.add("again"), 0u);
    EXPECT_EQ(copy.add("again"), 0u);
    EXPECT_EQ(moved.text(moved.add("again")), "again") << "the two do not share blocks";

    string_table target;
    target.add("old");
    target = std::move(moved);
    EXPECT_EQ(target.text(3).data(), before.data());
    const auto old = target.add("old");
    // The last index means "old" was appended as a new text; had the earlier entry survived in the
    // index, the add would have returned that one.
    EXPECT_EQ(old, target.size() - 1) << "the old contents are gone";
}

// The part written from the table is what the general item writer makes, item by item,
// whether it is handed over whole or in pieces; the plain texts that need no escape
// take a shortcut, so the cases sit on either side of it.
TEST(string_table, shared_strings_part_matches_the_item_writer_whole_and_streamed) {
    const std::vector<std::string> texts = {
        "plain", "", "two  spaces", " leading", "trailing ", "one space", "a & b", "<tag>", "x > y",
        "_x0041_", "snake_case", "tab\there", "line\r\nbreak", std::string("nul\0in", 6), "del\x7F",
        "\xC3\xA9t\xC3\xA9", "\xFF not UTF-8", "\xEF\xBF\xBE",
    };
    string_table t;
    std::vector<std::uint32_t> order;
    for (const auto& s : texts) order.push_back(t.add(s));
    order.push_back(t.add(rich({"R", "ich & "}, "<phoneticPr fontId=\"0\"/>")));
    // The filler makes the part long enough to reach the sink in more than one piece, which is
    // checked at the end. With the 18 texts and the rich one, uniqueCount is 60019.
    for (int i = 0; i < 60'000; ++i) order.push_back(t.add("Filler text number " + std::to_string(i)));

    std::string items;
    for (const auto i : order) {
        items += "<si>";
        sheet::xlsx::append_string_item(items, t.text(i), t.runs(i), t.phonetic_xml(i));
        items += "</si>";
    }
    // 123 is unrelated to the number of items, so the check on count shows that the argument is
    // written as given, while uniqueCount follows the order list.
    const std::string whole = sheet::xlsx::write_shared_strings(t, order, 123);
    const std::string head = "uniqueCount=\"" + std::to_string(order.size()) + "\">";
    ASSERT_NE(whole.find(" count=\"123\" "), std::string::npos);
    ASSERT_NE(whole.find(head), std::string::npos);
    EXPECT_TRUE(whole.ends_with(items + "</sst>"));
    EXPECT_NE(whole.find("<si><t>plain</t></si><si><t></t></si><si><t xml:space=\"preserve\">two  spaces</t></si>"),
              std::string::npos);
    EXPECT_NE(whole.find("<t>a &amp; b</t>"), std::string::npos);

    std::string streamed;
    std::size_t pieces = 0;
    const std::function<void(std::string_view)> sink = [&](std::string_view p) {
        // The piece is only a view, so its characters are copied during the call.
        streamed += p;
        ++pieces;
    };
    // With a sink the returned string is empty, since the whole part goes through the sink.
    EXPECT_EQ(sheet::xlsx::write_shared_strings(t, order, 123, &sink), "");
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(streamed, whole);
}

}  // namespace
