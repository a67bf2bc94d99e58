// The engine's operations on sheets, cells and formats.
#include <gtest/gtest.h>

#include "sheet_test_support.h"
#include "spreadsheet/engine.h"

namespace {

using sheet::input_value;
using sheet_test::fixture;

sheet::range_ref range(const char* text) { return *sheet::parse_range_ref(text); }

class engine : public sheet_test::temp_folder_test {};

TEST_F(engine, used_range_counts_values_formulas_and_cell_formats_but_not_whole_columns) {
    sheet::workbook book = sheet::new_workbook_from_template(fixture("table_template.xlsx"));
    // Column G has a style of its own for all its million rows; it does not count.
    EXPECT_EQ(sheet::format_range_ref(sheet::used_range(book, 0)), "A1:F8");
    EXPECT_EQ(sheet::format_range_ref(sheet::used_range(book, 1)), "A1:B3");

    sheet::workbook blank = sheet::new_workbook_from_template(fixture("values.xlsx"));
    blank.sheets[0].rows.clear();
    EXPECT_EQ(sheet::format_range_ref(sheet::used_range(blank, 0)), "A1") << "an empty sheet";
    sheet::write_cell(blank, 0, 7, 4, input_value::from_text("x"));
    sheet::write_cell(blank, 0, 3, 6, input_value::from_number(1));
    EXPECT_EQ(sheet::format_range_ref(sheet::used_range(blank, 0)), "D3:F7") << "it need not start at A1";
    // A formatted empty cell counts; a cleared cell without a format of its own does not.
    sheet::set_wrap_text(blank, 0, range("H9"), true);
    sheet::write_cell(blank, 0, 7, 4, input_value::empty());
    EXPECT_EQ(sheet::format_range_ref(sheet::used_range(blank, 0)), "F3:H9");
    // A whole-row style does not count either.
    sheet::set_wrap_text(blank, 0, {{20, 1}, {20, sheet::max_columns}}, true);
    EXPECT_EQ(sheet::format_range_ref(sheet::used_range(blank, 0)), "F3:H9");
    // Pending insertions are applied first.
    sheet::insert_rows(blank, 0, 1, 2);
    EXPECT_EQ(sheet::format_range_ref(sheet::used_range(blank, 0)), "F5:H11");
}

TEST_F(engine, written_values_keep_their_kind) {
    sheet::workbook book = sheet::new_workbook_from_template(fixture("table_template.xlsx"));
    struct written {
        input_value in;
        sheet::value_type type;
        double number;
        const char* text;
    };
    const written cases[] = {
        {input_value::from_number(3), sheet::value_type::number, 3, ""},
        {input_value::from_number(9007199254740993.0), sheet::value_type::number, 9007199254740993.0, ""},
        {input_value::from_number(1234.5678), sheet::value_type::number, 1234.5678, ""},
        {input_value::from_boolean(true), sheet::value_type::boolean, 1, ""},
        {input_value::from_text("=1+2"), sheet::value_type::text, 0, "=1+2"},
        {input_value::from_text("12"), sheet::value_type::text, 0, "12"},
        {input_value::from_text(""), sheet::value_type::text, 0, ""},
        {input_value::from_error(sheet::error_code::na), sheet::value_type::error, 0, ""},
    };
    std::int32_t row = 30;
    for (const auto& c : cases) sheet::write_cell(book, 0, row++, 2, c.in);
    const std::string out = path("written.xlsx");
    sheet::save_workbook(book, out);
    sheet::workbook again = sheet::open_workbook(out);
    row = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(row);
        const auto v = sheet::read_cell(again, 0, row++, 2);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.number, c.number);
        EXPECT_EQ(v.text, c.text);
    }
    // A formula written over is gone; a value written as empty clears it but keeps the format.
    const auto total_style = book.sheets[0].find_cell(6, 5)->style;
    sheet::write_cell(book, 0, 6, 5, input_value::empty());
    const auto* total = book.sheets[0].find_cell(6, 5);
    ASSERT_NE(total, nullptr);
    EXPECT_FALSE(total->has_formula());
    EXPECT_EQ(total->style, total_style);
    EXPECT_EQ(sheet::read_cell(book, 0, 6, 5).type, sheet::value_type::empty);
}

TEST_F(engine, dates_get_a_date_format_only_where_the_format_is_general) {
    sheet::workbook book = sheet::new_workbook_from_template(fixture("table_template.xlsx"));
    sheet::write_cell(book, 0, 20, 2, input_value::from_date(45351));      // General: a date format appears
    sheet::write_cell(book, 0, 20, 3, input_value::from_date(45351.75));   // with a time part
    sheet::write_cell(book, 0, 6, 5, input_value::from_date(45351));       // "#,##0.00" stays
    EXPECT_TRUE(sheet::read_cell(book, 0, 20, 2).is_date);
    EXPECT_TRUE(sheet::read_cell(book, 0, 20, 3).is_date);
    EXPECT_FALSE(sheet::read_cell(book, 0, 6, 5).is_date);
    const auto& formats = book.style_table.cell_formats;
    EXPECT_EQ(formats[book.sheets[0].find_cell(20, 2)->style].number_format_id, 14);
    EXPECT_EQ(formats[book.sheets[0].find_cell(20, 3)->style].number_format_id, 22);
    // Many dates share one new format.
    const auto count = formats.size();
    for (int r = 21; r < 40; ++r) sheet::write_cell(book, 0, r, 2, input_value::from_date(45000 + r));
    EXPECT_EQ(book.style_table.cell_formats.size(), count);

    // In one block, dates with and without a time part in cells of two formats: each cell
    // gets the date format it needs and keeps the rest of its own.
    sheet::set_wrap_text(book, 0, range("C41:C42"), true);
    sheet::write_block(book, 0, {41, 2}, 2, 2,
                       std::vector<input_value>{input_value::from_date(45000), input_value::from_date(45000.5),
                                                input_value::from_date(45000.25), input_value::from_date(45001)});
    const struct {
        std::int32_t row, column, number_format;
        bool wraps;
    } expected[] = {{41, 2, 14, false}, {41, 3, 22, true}, {42, 2, 22, false}, {42, 3, 14, true}};
    for (const auto& e : expected) {
        const auto& f = formats[book.sheets[0].find_cell(e.row, e.column)->style];
        EXPECT_EQ(f.number_format_id, e.number_format) << e.row << "," << e.column;
        EXPECT_EQ(f.align.wrap_text, e.wraps) << e.row << "," << e.column;
    }
}

TEST_F(engine, formats_fill_down_and_alignment_changes_share_formats) {
    sheet::workbook book = sheet::new_workbook_from_template(fixture("table_template.xlsx"));
    auto& ws = book.sheets[0];
    const auto b4 = ws.find_cell(4, 2)->style, e4 = ws.find_cell(4, 5)->style;
    ws.merges.push_back(range("C4:D4"));
    sheet::copy_formats(book, 0, range("B4:E4"), range("B4:E9"));
    for (std::int32_t r = 5; r <= 9; ++r) {
        EXPECT_EQ(ws.find_cell(r, 2)->style, b4) << r;
        EXPECT_EQ(ws.find_cell(r, 5)->style, e4) << r;
    }
    for (std::int32_t r : {5, 8, 9}) EXPECT_EQ(ws.find_cell(r, 6), nullptr) << "outside the destination";
    EXPECT_EQ(sheet::read_cell(book, 0, 5, 4).type, sheet::value_type::empty) << "values are not copied";
    EXPECT_EQ(sheet::read_cell(book, 0, 6, 4).text, "Total") << "values already there stay";
    std::vector<std::string> merges;
    for (const auto& m : ws.merges) merges.push_back(sheet::format_range_ref(m));
    EXPECT_EQ(std::count(merges.begin(), merges.end(), "C7:D7"), 1) << "merges inside the source repeat";
    EXPECT_EQ(std::count(merges.begin(), merges.end(), "C9:D9"), 1);
    // A two-row pattern repeats every two rows.
    sheet::copy_formats(book, 0, range("B3:B4"), range("B3:B8"));
    EXPECT_EQ(ws.find_cell(5, 2)->style, ws.find_cell(3, 2)->style);
    EXPECT_EQ(ws.find_cell(6, 2)->style, b4);
    EXPECT_THROW(sheet::copy_formats(book, 0, range("B4:E4"), range("C5:E9")), sheet::error);

    const auto before = book.style_table.cell_formats.size();
    sheet::set_wrap_text(book, 0, range("B4:E9"), true);
    sheet::set_vertical_alignment(book, 0, range("B4:E9"), sheet::vertical_alignment::top);
    // Four source formats, each changed once: four new formats, however many cells.
    EXPECT_LE(book.style_table.cell_formats.size(), before + 8);
    const auto& f = book.style_table.cell_formats[ws.find_cell(8, 5)->style];
    EXPECT_TRUE(f.align.wrap_text);
    EXPECT_EQ(f.align.vertical, sheet::vertical_alignment::top);
    EXPECT_EQ(f.align.horizontal, sheet::horizontal_alignment::right) << "the rest of the format stays";
    EXPECT_EQ(f.number_format_id, book.style_table.cell_formats[e4].number_format_id);
}

// The style a position shows: its cell's, else its row's, else its column's.
std::uint32_t shown_style(const sheet::worksheet& ws, std::int32_t r, std::int32_t c) {
    if (const sheet::cell* cell = ws.find_cell(r, c)) return cell->style;
    if (const sheet::row* rw = ws.find_row(r); rw && rw->props.custom_format) return rw->props.style;
    if (const sheet::column_range* col = ws.find_column(c)) return col->style;
    return 0;
}

// Rows of every shape under a format change or fill: all cells there, gaps showing a
// column style, a row style, no row at all, and cells only outside the range.
TEST_F(engine, format_changes_and_fills_reach_every_position_of_rows_of_any_shape) {
    sheet::workbook book = sheet::new_workbook_from_template(fixture("values.xlsx"));
    auto& ws = book.sheets[0];
    ws.rows.clear();
    std::uint32_t s[5] = {0};
    for (std::int32_t i = 1; i <= 4; ++i) {
        sheet::cell_format f;
        f.number_format_id = i;
        s[i] = book.style_table.add_cell_format(f);
    }
    sheet::column_range d;
    d.first = d.last = 4;
    d.style = s[3];
    ws.columns = {d};
    auto put = [&](std::int32_t r, std::int32_t c, std::uint32_t style) { ws.get_cell(r, c).style = style; };
    put(2, 2, s[1]), put(2, 3, s[1]), put(2, 4, s[2]), put(2, 5, s[2]);  // every cell
    put(3, 2, s[2]), put(3, 5, s[1]);                                      // gaps at C and D
    ws.get_row(4).props.custom_format = true, ws.get_row(4).props.style = s[4];
    put(4, 3, s[1]);                                                       // a row style around
    sheet::write_cell(book, 0, 6, 1, input_value::from_number(1));         // only outside
    sheet::write_cell(book, 0, 6, 6, input_value::from_number(2));
    sheet::write_cell(book, 0, 2, 3, input_value::from_text("kept"));
    const sheet::workbook original = book;

    sheet::set_wrap_text(book, 0, range("B2:E6"), true);
    for (std::int32_t r = 2; r <= 6; ++r)
        for (std::int32_t c = 2; c <= 5; ++c) {
            const sheet::cell* cell = ws.find_cell(r, c);
            ASSERT_NE(cell, nullptr) << r << "," << c;
            sheet::cell_format expected = book.style_table.cell_formats[shown_style(original.sheets[0], r, c)];
            expected.align.wrap_text = true;
            expected.apply |= sheet::apply_alignment;
            EXPECT_EQ(book.style_table.cell_formats[cell->style], expected) << r << "," << c;
        }
    EXPECT_EQ(sheet::read_cell(book, 0, 2, 3).text, "kept");
    EXPECT_EQ(ws.find_cell(6, 1)->style, 0u) << "outside the range";
    EXPECT_EQ(ws.find_cell(6, 6)->style, 0u);

    // The fill repeats the two rows of the source down to row 9, over every shape of row.
    book = original;
    sheet::copy_formats(book, 0, range("B2:E3"), range("B2:E9"));
    for (std::int32_t r = 2; r <= 9; ++r)
        for (std::int32_t c = 2; c <= 5; ++c)
            EXPECT_EQ(shown_style(book.sheets[0], r, c), shown_style(original.sheets[0], 2 + (r - 2) % 2, c))
                << r << "," << c;
    EXPECT_EQ(book.sheets[0].find_cell(6, 6)->style, 0u) << "outside the destination";
}

TEST_F(engine, columns_hide_and_sheets_activate) {
    sheet::workbook book = sheet::new_workbook_from_template(fixture("table_template.xlsx"));
    sheet::set_columns_hidden(book, 0, 1, 1, true);
    sheet::set_columns_hidden(book, 0, 7, 7, true);  // inside an existing run: width and style stay
    EXPECT_TRUE(sheet::column_hidden(book, 0, 1));
    EXPECT_FALSE(sheet::column_hidden(book, 0, 2));
    EXPECT_TRUE(sheet::column_hidden(book, 0, 7));
    EXPECT_EQ(book.sheets[0].find_column(7)->width, 12);
    EXPECT_EQ(book.sheets[0].find_column(2)->width, 10);
    sheet::set_columns_hidden(book, 1, 1, 1, true);
    sheet::activate_sheet(book, 1);
    sheet::activate_sheet(book, 0);
    const std::string out = path("hidden.xlsx");
    sheet::save_workbook(book, out);
    sheet::workbook again = sheet::open_workbook(out);
    EXPECT_TRUE(sheet::column_hidden(again, 0, 1));
    EXPECT_TRUE(sheet::column_hidden(again, 1, 1));
    EXPECT_EQ(again.active_sheet, 0);
    EXPECT_THROW(sheet::activate_sheet(book, 2), sheet::error);
    book.sheets[1].state = sheet::sheet_state::hidden;
    EXPECT_THROW(sheet::activate_sheet(book, 1), sheet::error);
    EXPECT_THROW(sheet::read_cell(book, 0, 0, 1), sheet::error);
    EXPECT_THROW(sheet::write_cell(book, 0, 1, sheet::max_columns + 1, input_value::from_number(1)), sheet::error);
    if (sheet_test::have_openpyxl()) {
        const auto r = sheet_test::run_python(
            "import sys, openpyxl\n"
            "wb = openpyxl.load_workbook(sys.argv[1])\n"
            "assert all(ws.column_dimensions['A'].hidden for ws in wb.worksheets)\n"
            "assert wb.active.title == 'Orders', wb.active.title\n",
            {out});
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
}

TEST_F(engine, a_block_of_values_is_written_in_one_call) {
    sheet::workbook book = sheet::new_workbook_from_template(fixture("table_template.xlsx"));
    const std::vector<input_value> block{
        input_value::from_number(1), input_value::from_text("a"), input_value::empty(),
        input_value::from_number(2), input_value::from_text("b"), input_value::from_boolean(false),
    };
    sheet::write_block(book, 0, {4, 2}, 2, 3, block);
    EXPECT_EQ(sheet::read_cell(book, 0, 4, 2).number, 1);
    EXPECT_EQ(sheet::read_cell(book, 0, 4, 3).text, "a");
    EXPECT_EQ(sheet::read_cell(book, 0, 4, 4).type, sheet::value_type::empty) << "the field name is cleared";
    EXPECT_EQ(sheet::read_cell(book, 0, 5, 4).type, sheet::value_type::boolean);
    EXPECT_EQ(sheet::read_cell(book, 0, 4, 5).text, "amount") << "outside the block";
    EXPECT_THROW(sheet::write_block(book, 0, {4, 2}, 3, 3, block), sheet::error);
    EXPECT_THROW(sheet::write_block(book, 0, {sheet::max_rows, 2}, 2, 3, block), sheet::error);
}

// A block over rows that already hold some cells, left of it, inside it between new ones,
// and right of it: each value lands in its own cell, and the cells it does not cover stay.
TEST_F(engine, a_block_meets_the_cells_its_rows_already_hold) {
    sheet::workbook book = sheet::new_workbook_from_template(fixture("values.xlsx"));
    book.sheets[0].rows.clear();
    for (const char* ref : {"A2", "C2", "E2", "G2", "F3"})
        sheet::write_cell(book, 0, sheet::parse_cell_ref(ref)->row, sheet::parse_cell_ref(ref)->column,
                          input_value::from_text(std::string("was ") + ref));
    sheet::set_wrap_text(book, 0, range("C2:C3"), true);
    sheet::write_block(book, 0, {2, 2}, 2, 5,
                       std::vector<input_value>{
                           input_value::from_number(1), input_value::from_number(2), input_value::from_text("t"),
                           input_value::empty(), input_value::from_number(5),  // row 2, B to F
                           input_value::empty(), input_value::from_text("u"), input_value::empty(),
                           input_value::from_number(4), input_value::empty(),  // row 3
                       });
    const struct {
        const char* ref;
        sheet::value_type type;
        double number;
        std::string text;
        bool wraps;
    } expected[] = {
        {"A2", sheet::value_type::text, 0, "was A2", false}, {"B2", sheet::value_type::number, 1, "", false},
        {"C2", sheet::value_type::number, 2, "", true},      {"D2", sheet::value_type::text, 0, "t", false},
        {"E2", sheet::value_type::empty, 0, "", false},      {"F2", sheet::value_type::number, 5, "", false},
        {"G2", sheet::value_type::text, 0, "was G2", false}, {"B3", sheet::value_type::empty, 0, "", false},
        {"C3", sheet::value_type::text, 0, "u", true},       {"E3", sheet::value_type::number, 4, "", false},
        {"F3", sheet::value_type::empty, 0, "", false},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.ref);
        const auto at = *sheet::parse_cell_ref(e.ref);
        const auto v = sheet::read_cell(book, 0, at.row, at.column);
        EXPECT_EQ(v.type, e.type);
        EXPECT_EQ(v.number, e.number);
        EXPECT_EQ(v.text, e.text);
        const sheet::cell* c = book.sheets[0].find_cell(at.row, at.column);
        EXPECT_EQ(c != nullptr && book.style_table.cell_formats[c->style].align.wrap_text, e.wraps);
    }
    const auto& row3 = book.sheets[0].rows.find(3)->second.cells;
    std::vector<std::int32_t> columns;
    for (const auto& c : row3) columns.push_back(c.column);
    EXPECT_EQ(columns, (std::vector<std::int32_t>{3, 5, 6})) << "no cell is made for an empty value";
}

}  // namespace
