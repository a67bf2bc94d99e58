// The sheet's row store against an ordered map of the same rows: iteration both ways,
// find, bounds, erasing and the shifts of row insertion and deletion, on sparse and
// dense sheets and across the edges of the store's blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "spreadsheet/model.h"

namespace {

using sheet::max_rows;
using sheet::row_store;

// The rows of a store as (number, first cell's column) pairs, walked forward and backward.
std::vector<std::pair<std::int32_t, std::int32_t>> forward(const row_store& s) {
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (const auto& [r, rw] : s) out.emplace_back(r, rw.cells.empty() ? 0 : rw.cells[0].column);
    return out;
}
std::vector<std::pair<std::int32_t, std::int32_t>> backward(const row_store& s) {
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (auto it = s.rbegin(); it != s.rend(); ++it)
        out.emplace_back(it->first, it->second.cells.empty() ? 0 : it->second.cells[0].column);
    return std::vector(out.rbegin(), out.rend());
}
std::vector<std::pair<std::int32_t, std::int32_t>> expected(const std::map<std::int32_t, std::int32_t>& m) {
    return {m.begin(), m.end()};
}

void add(row_store& s, std::map<std::int32_t, std::int32_t>& m, std::int32_t r, std::int32_t tag) {
    sheet::row made;
    made.get(tag);
    s.emplace_hint(s.lower_bound(r), r, made);  // an existing row stays as it is, as in the map
    m.emplace(r, tag);
}

void shift(row_store& s, std::map<std::int32_t, std::int32_t>& m, std::int32_t at, std::int32_t by) {
    s.shift(at, by);
    std::map<std::int32_t, std::int32_t> moved;
    for (auto [r, tag] : m) {
        if (r < at && r >= at + by) continue;  // removed by moving up
        const std::int64_t to = r >= at ? std::int64_t(r) + by : r;
        if (to >= 1 && to <= max_rows) moved.emplace(std::int32_t(to), tag);
    }
    m = std::move(moved);
}

void check(const row_store& s, const std::map<std::int32_t, std::int32_t>& m, const std::vector<std::int32_t>& probes) {
    ASSERT_EQ(s.size(), m.size());
    ASSERT_EQ(forward(s), expected(m));
    ASSERT_EQ(backward(s), expected(m));
    for (std::int32_t r : probes) {
        SCOPED_TRACE(r);
        EXPECT_EQ(s.contains(r), m.count(r) == 1);
        const auto lb = s.lower_bound(r);
        const auto mlb = m.lower_bound(r);
        ASSERT_EQ(lb == s.end(), mlb == m.end());
        if (mlb != m.end()) {
            EXPECT_EQ(lb->first, mlb->first);
        }
        const auto ub = s.upper_bound(r);
        const auto mub = m.upper_bound(r);
        ASSERT_EQ(ub == s.end(), mub == m.end());
        if (mub != m.end()) {
            EXPECT_EQ(ub->first, mub->first);
        }
    }
}

TEST(row_store, behaves_as_an_ordered_map_of_rows_on_sparse_and_dense_sheets) {
    std::mt19937 random(7);
    // Dense runs that start and end inside blocks and at their edges, rows far apart,
    // and the first and last rows of a sheet.
    const std::vector<std::pair<std::int32_t, std::int32_t>> runs = {
        {1, 1}, {30, 70}, {95, 97}, {200, 200}, {1000, 1500}, {65530, 65540}, {700000, 700000}, {max_rows, max_rows}};
    row_store s;
    std::map<std::int32_t, std::int32_t> m;
    for (auto [first, last] : runs)
        for (std::int32_t r = first; r <= last; ++r) add(s, m, r, 1 + r % 50);
    std::vector<std::int32_t> probes = {-5, 0, 1, 2, 31, 32, 33, 64, 65, 96, 97, 98, 1499, 1501, 65536,
                                        700001, max_rows - 1, max_rows, max_rows + 1};
    check(s, m, probes);

    // Rows added out of order, with poor hints, and added twice.
    for (int i = 0; i < 400; ++i) {
        const std::int32_t r = std::int32_t(random() % 3000) + 1;
        sheet::row made;
        made.get(7);
        s.emplace_hint(s.begin(), r, made);
        m.emplace(r, 7);
    }
    check(s, m, probes);

    // Shifts down and up at, before and after block edges, and past the end of the sheet.
    for (auto [at, by] : std::vector<std::pair<std::int32_t, std::int32_t>>{
             {33, 1}, {1, 31}, {64, 32}, {100, -5}, {97, -33}, {2, -1}, {1500, 100000}, {5, max_rows}, {3000, -2000}}) {
        SCOPED_TRACE(testing::Message() << "shift at " << at << " by " << by);
        shift(s, m, at, by);
        check(s, m, probes);
    }

    // Erasing every other row, then the rest, leaves no blocks behind.
    for (auto it = s.begin(); it != s.end();) {
        m.erase(it->first);
        it = s.erase(it);
        if (it != s.end()) ++it;
    }
    check(s, m, probes);
    while (!s.empty()) {
        m.erase(s.rbegin()->first);
        s.erase(s.rbegin()->first);
    }
    check(s, m, probes);
    EXPECT_EQ(s.blocks(), 0u);
}

TEST(row_store, a_sheet_with_the_first_and_last_rows_stays_small) {
    row_store s;
    s[max_rows].get(3);
    s[1].get(2);
    EXPECT_EQ(s.blocks(), 2u);
    ASSERT_EQ(forward(s), (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 2}, {max_rows, 3}}));
    EXPECT_EQ(s.lower_bound(2)->first, max_rows);
    EXPECT_EQ(std::prev(s.end())->first, max_rows);
    EXPECT_THROW(s[max_rows + 1], sheet::error);
    EXPECT_THROW(s[0], sheet::error);

    // Inserting a row pushes the last row off the sheet.
    s.shift(1, 1);
    ASSERT_EQ(forward(s), (std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 2}}));
    EXPECT_EQ(s.blocks(), 1u);

    // A million consecutive rows fill their blocks and keep their addresses while rows are added.
    row_store dense;
    sheet::row* first = &dense[1];
    for (std::int32_t r = 2; r <= 1000000; ++r) dense.emplace_hint(dense.end(), r, sheet::row{});
    EXPECT_EQ(&dense.at(1), first);
    EXPECT_EQ(dense.size(), 1000000u);
    EXPECT_EQ(dense.blocks(), (1000000u + row_store::block_rows - 1) / row_store::block_rows);
    const row_store copy = dense;
    EXPECT_EQ(copy.size(), dense.size());
    EXPECT_NE(&copy.at(1), first);
}

TEST(cell, holds_every_field_at_its_extremes_in_sixteen_bytes) {
    EXPECT_EQ(sizeof(sheet::cell), 16u);
    sheet::cell c;
    EXPECT_FALSE(c.has_formula());
    EXPECT_TRUE(c.is_blank());
    c.column = sheet::max_columns;
    c.style = std::uint32_t(sheet::max_cell_formats - 1);
    c.formula = sheet::no_formula - 1;
    c.type = sheet::value_type::error;
    c.error = sheet::error_code::getting_data;
    EXPECT_EQ(c.column, sheet::max_columns);
    EXPECT_EQ(c.style, sheet::max_cell_formats - 1);
    EXPECT_EQ(c.formula, sheet::no_formula - 1);
    EXPECT_TRUE(c.has_formula());
    EXPECT_EQ(c.type, sheet::value_type::error);
    EXPECT_EQ(c.error, sheet::error_code::getting_data);
    c.type = sheet::value_type::number;
    c.number = -1e308;
    EXPECT_EQ(c.number, -1e308);
    EXPECT_EQ(c.column, sheet::max_columns);

    // The metadata records of a cell live in its row; a new value ends them.
    sheet::row rw;
    sheet::cell& a = rw.get(3);
    rw.set_metadata(a, 1, 70000);
    rw.set_metadata(rw.get(1), 0, 2);
    EXPECT_EQ(rw.metadata_of(*rw.find(3)).value_record, 70000u);
    EXPECT_EQ(rw.metadata_of(*rw.find(3)).cell_record, 1u);
    EXPECT_EQ(rw.metadata_of(*rw.find(1)).value_record, 2u);
    rw.set_metadata(*rw.find(3), 0, 0);
    EXPECT_FALSE(rw.find(3)->has_metadata);
    EXPECT_EQ(rw.metadata.size(), 1u);

    // A workbook cannot be given more cell formats than a cell can refer to.
    sheet::styles st = sheet::styles::make_default();
    for (std::size_t i = st.cell_formats.size(); i < sheet::max_cell_formats; ++i) st.cell_formats.emplace_back();
    sheet::cell_format f;
    f.number_format_id = 14;
    EXPECT_THROW(st.add_cell_format(f), sheet::error);
    EXPECT_EQ(st.cell_formats.size(), sheet::max_cell_formats);
}

}  // namespace

namespace {

// The cells of a row agree with a std::vector given the same random inserts (some of an
// element of the row itself, which a growth must not lose), erases, copies and moves.
TEST(thin_vector, agrees_with_a_vector_through_random_edits_copies_and_moves) {
    std::mt19937 random(7);
    sheet::thin_vector<sheet::cell> thin;
    std::vector<std::int32_t> want;
    EXPECT_EQ(thin.capacity(), 0u) << "an empty row allocates nothing";
    const auto columns = [](const sheet::thin_vector<sheet::cell>& v) {
        std::vector<std::int32_t> out;
        for (const sheet::cell& c : v) out.push_back(c.column);
        return out;
    };
    for (int step = 0; step < 3000; ++step) {
        const std::size_t at = want.empty() ? 0 : random() % (want.size() + 1);
        switch (random() % 5) {
        case 0:
        case 1: {
            sheet::cell c;
            c.column = static_cast<std::int32_t>(random() % 16384);
            thin.insert(thin.begin() + at, c);
            want.insert(want.begin() + static_cast<std::ptrdiff_t>(at), c.column);
            break;
        }
        case 2:
            if (!want.empty()) {
                const std::size_t from = at % want.size();
                thin.insert(thin.begin() + at, thin[from]);  // an element of the row itself
                want.insert(want.begin() + static_cast<std::ptrdiff_t>(at), want[from]);
            }
            break;
        case 3:
            if (at < want.size()) {
                const std::size_t n = std::min<std::size_t>(want.size() - at, random() % 3);
                thin.erase(thin.begin() + at, thin.begin() + at + n);
                want.erase(want.begin() + static_cast<std::ptrdiff_t>(at), want.begin() + static_cast<std::ptrdiff_t>(at + n));
            }
            break;
        default: {
            sheet::thin_vector<sheet::cell> copy(thin);
            thin = std::move(copy);
            sheet::thin_vector<sheet::cell> other;
            other = thin;
            ASSERT_EQ(columns(other), want);
        }
        }
        ASSERT_EQ(columns(thin), want) << "step " << step;
    }
    thin.reserve(want.size() + 100);
    EXPECT_EQ(columns(thin), want) << "reserving keeps the cells";
    thin.clear();
    EXPECT_TRUE(thin.empty());
    static_assert(sizeof(sheet::thin_vector<sheet::cell>) == sizeof(void*));
    static_assert(sizeof(sheet::row_entry) <= 40, "a table holds a row per record");
}

}  // namespace

namespace {

// The cells of a store's rows as columns by row number, to compare with a plain map.
using sheet_columns = std::map<std::int32_t, std::vector<std::int32_t>>;
sheet_columns columns_of(const row_store& s) {
    sheet_columns out;
    for (const auto& [r, rw] : s)
        for (const sheet::cell& c : rw.cells) out[r].push_back(c.column);
    return out;
}

// Rows' cells live in their store's arena: rows that grow past their place (up to more
// cells than the arena holds in one array), shrink, go and come back, move with inserts
// and deletions, and stores that are copied and moved, all agree with a plain map.
TEST(row_store, keeps_the_cells_of_rows_edited_moved_and_copied) {
    std::mt19937 random(11);
    row_store s;
    sheet_columns m;
    const auto add_cell = [&](std::int32_t r, std::int32_t column) {
        s[r].get(column);
        auto& want = m[r];
        const auto at = std::lower_bound(want.begin(), want.end(), column);
        if (at == want.end() || *at != column) want.insert(at, column);
    };
    for (std::int32_t r = 1; r <= 2000; ++r)
        for (std::int32_t c = 1; c <= 4; ++c) add_cell(r, c);
    for (int step = 0; step < 20000; ++step) {
        const std::int32_t r = std::int32_t(random() % 2500) + 1;
        switch (random() % 8) {
        case 0:
        case 1:
        case 2:  // a cell added anywhere in the row, so that rows grow past their places
            add_cell(r, std::int32_t(random() % 64) + 1);
            break;
        case 3:  // the row's cells erased in part
            if (auto it = s.find(r); it != s.end() && !it->second.cells.empty()) {
                auto& cells = it->second.cells;
                const std::size_t n = 1 + random() % cells.size();
                cells.erase(cells.begin(), cells.begin() + n);
                auto& want = m[r];
                want.erase(want.begin(), want.begin() + std::ptrdiff_t(n));
                if (want.empty()) m.erase(r);
            }
            break;
        case 4:  // the row erased
            s.erase(r);
            m.erase(r);
            break;
        case 5: {  // a row made outside the store comes in as a copy or moved
            sheet::row made;
            const std::int32_t n = std::int32_t(random() % 6);
            for (std::int32_t c = 1; c <= n; ++c) made.get(c * 3);
            if (!s.contains(r))
                for (std::int32_t c = 1; c <= n; ++c) m[r].push_back(c * 3);
            if (random() % 2) s.emplace_hint(s.lower_bound(r), r, made);
            else s.emplace_hint(s.lower_bound(r), r, std::move(made));
            break;
        }
        case 6: {  // rows inserted or deleted above some
            const std::int32_t by = std::int32_t(random() % 7) - 3;
            s.shift(r, by);
            sheet_columns moved;
            for (auto& [at, cols] : m) {
                const std::int32_t to = at >= r ? at + by : at;
                if ((at < r && at >= r + by) || to < 1) continue;  // removed, or moved off the sheet
                moved[to] = std::move(cols);
            }
            m = std::move(moved);
            break;
        }
        default:  // a row growing well past what the arena holds in one array
            if (step % 500 == 7)
                for (std::int32_t c = 100; c < 400; ++c) add_cell(r, c);
        }
        if (step % 2500 == 0) {
            ASSERT_EQ(columns_of(s), m) << "step " << step;
            // A copy has its own arena: editing and dropping either leaves the other whole.
            row_store copy = s;
            ASSERT_EQ(columns_of(copy), m);
            copy[1].get(16000);
            copy.shift(1, 5);
            ASSERT_EQ(columns_of(s), m);
            row_store moved = std::move(copy);
            copy = s;
            s = std::move(copy);
            ASSERT_EQ(columns_of(s), m);
            moved.clear();
            EXPECT_EQ(moved.arena_bytes(), 0u);
        }
    }
    // Rows taken out and put back keep their cells, as the rows of an insertion do.
    s.shift(1, 1000);
    s.shift(1, -1000);
    EXPECT_EQ(columns_of(s), m);
}

// Memory stays bounded under edits: rows erased and made again, and rows grown and cut back
// in turn, reuse the room that earlier edits gave back; a copy of the store is compact.
TEST(row_store, reuses_the_room_of_edited_rows) {
    row_store s;
    const auto fill = [&](std::int32_t cells) {
        for (std::int32_t r = 1; r <= 20000; ++r) {
            sheet::row& rw = s[r];
            for (std::int32_t c = 1; c <= cells; ++c) rw.get(c);
        }
    };
    fill(4);
    const std::size_t table = s.arena_bytes();
    std::size_t after_first_round = 0;
    for (int round = 0; round < 5; ++round) {
        for (std::int32_t r = 1; r <= 20000; r += 2) s.erase(r);
        fill(4);
        for (std::int32_t r = 1; r <= 20000; ++r) {
            auto& cells = s[r].cells;
            for (std::int32_t c = 5; c <= 12; ++c) s[r].get(c);
            cells.erase(cells.begin() + 4, cells.end());
        }
        if (round == 0) after_first_round = s.arena_bytes();
        EXPECT_EQ(s.arena_bytes(), after_first_round) << "round " << round;
    }
    const row_store copy = s;
    EXPECT_LE(copy.arena_bytes(), table);
    EXPECT_EQ(columns_of(copy), columns_of(s));
}

}  // namespace
