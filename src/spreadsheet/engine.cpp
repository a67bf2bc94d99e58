// The engine's operations on sheets, cells and formats.
#include "spreadsheet/engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string_view>
#include <unordered_map>

#include "spreadsheet/formula/evaluator.h"
#include "spreadsheet/formula/functions.h"

namespace sheet {

namespace {

worksheet& sheet_at(workbook& book, std::int32_t sheet, std::string_view operation) {
    if (sheet < 0 || sheet >= std::int32_t(book.sheets.size()))
        throw error(std::string(operation) + ": there is no sheet " + std::to_string(sheet + 1) + " (the workbook has " +
                    std::to_string(book.sheets.size()) + ")");
    worksheet& ws = book.sheets[std::size_t(sheet)];
    if (ws.kind != sheet_kind::worksheet)
        throw error(std::string(operation) + ": \"" + ws.name + "\" is a chart or dialog sheet, which has no cells");
    return ws;
}

void check_cell(std::int32_t row, std::int32_t column, std::string_view operation) {
    if (row < 1 || row > max_rows || column < 1 || column > max_columns)
        throw error(std::string(operation) + ": the cell (" + std::to_string(row) + ", " + std::to_string(column) +
                    ") lies outside the sheet (rows 1 to 1048576, columns 1 to 16384)");
}

void check_range(const range_ref& r, std::string_view operation) {
    check_cell(r.first.row, r.first.column, operation);
    check_cell(r.last.row, r.last.column, operation);
    if (r.first.row > r.last.row || r.first.column > r.last.column)
        throw error(std::string(operation) + ": the range " + format_range_ref(r) + " is not ordered");
}

// The style a cell position shows: its own, else its row's, else its column's.
std::uint32_t effective_style(const worksheet& ws, const row* rw, std::int32_t column) {
    if (rw) {
        if (const cell* c = rw->find(column)) return c->style;
        if (rw->props.custom_format) return rw->props.style;
    }
    if (const column_range* col = ws.find_column(column)) return col->style;
    return 0;
}

// Makes the column runs split at first and last + 1, with runs covering first..last.
void split_columns(worksheet& ws, std::int32_t first, std::int32_t last) {
    std::vector<column_range> out;
    out.reserve(ws.columns.size() + 3);
    std::int32_t next = first;  // first column of first..last not yet covered
    for (const auto& c : ws.columns) {
        if (c.last < first || c.first > last) {
            if (c.first > last && next <= last) {
                column_range gap;
                gap.first = next;
                gap.last = last;
                out.push_back(gap);
                next = last + 1;
            }
            out.push_back(c);
            continue;
        }
        if (c.first < first) {
            column_range left = c;
            left.last = first - 1;
            out.push_back(left);
        }
        const std::int32_t from = std::max(c.first, first);
        if (from > next) {
            column_range gap;
            gap.first = next;
            gap.last = from - 1;
            out.push_back(gap);
        }
        column_range middle = c;
        middle.first = from;
        middle.last = std::min(c.last, last);
        out.push_back(middle);
        next = middle.last + 1;
        if (c.last > last) {
            column_range right = c;
            right.first = last + 1;
            out.push_back(right);
        }
    }
    if (next <= last) {
        column_range gap;
        gap.first = next;
        gap.last = last;
        out.push_back(gap);
    }
    std::sort(out.begin(), out.end(), [](const column_range& a, const column_range& b) { return a.first < b.first; });
    ws.columns = std::move(out);
}

// Walks the cells of one row from left to right: asked for columns in increasing
// order, it steps along the row's sorted cells instead of searching for each column.
class row_cursor {
public:
    row_cursor(row& rw, std::int32_t first_column)
        : rw_(rw),
          i_(std::size_t(std::lower_bound(rw.cells.begin(), rw.cells.end(), first_column,
                                          [](const cell& c, std::int32_t col) { return c.column < col; }) -
                         rw.cells.begin())) {}
    // The cell of the column, or nullptr when the row has none there.
    cell* at(std::int32_t column) noexcept {
        while (i_ < rw_.cells.size() && rw_.cells[i_].column < column) ++i_;
        return i_ < rw_.cells.size() && rw_.cells[i_].column == column ? &rw_.cells[i_] : nullptr;
    }
    // Makes the cell of the column that at() has just found absent, with the style the
    // position showed (its row's, else its column's).
    cell& make(const worksheet& ws, std::int32_t column) {
        const std::uint32_t shown = effective_style(ws, &rw_, column);
        cell& c = *rw_.cells.insert(rw_.cells.begin() + i_, cell{});
        c.column = column;
        c.style = shown;
        return c;
    }

private:
    row& rw_;
    std::size_t i_;  // the first cell not left of the column last asked for
};

// The cells of columns first..last of a row when it has every one of them (a row of a
// filled table), else an empty span.
std::span<cell> every_cell(row& rw, std::int32_t first, std::int32_t last) noexcept {
    cell* const from = std::lower_bound(rw.cells.begin(), rw.cells.end(), first,
                                        [](const cell& c, std::int32_t col) { return c.column < col; });
    const auto width = std::size_t(last - first + 1);
    // The cells are sorted and unique: the first and the last column in place mean all are.
    if (std::size_t(rw.cells.end() - from) < width || from->column != first || from[width - 1].column != last) return {};
    return {from, width};
}

// Applies a change of cell format to every cell of a range, creating the cells that do
// not exist yet. Whole columns and whole rows change the column or row style instead
// of creating a million cells. Each distinct old format is changed once: the made
// formats are kept by old format index, so that a cell costs one array read.
template <class Change>
void restyle(workbook& book, worksheet& ws, const range_ref& r, Change change) {
    // One more place than the table has formats, for every index outside it (a default format).
    constexpr std::uint32_t not_made = 0xFFFF'FFFFu;
    const std::size_t formats = book.style_table.cell_formats.size();
    std::vector<std::uint32_t> made(formats + 1, not_made);
    auto convert = [&](std::uint32_t old) {
        const std::size_t at = std::min<std::size_t>(old, formats);
        if (made[at] == not_made) {
            cell_format f = at < formats ? book.style_table.cell_formats[at] : cell_format{};
            change(f);
            made[at] = book.style_table.add_cell_format(f);
        }
        return made[at];
    };
    const bool whole_columns = r.first.row == 1 && r.last.row == max_rows;
    const bool whole_rows = r.first.column == 1 && r.last.column == max_columns;
    if (whole_columns) {
        split_columns(ws, r.first.column, r.last.column);
        for (auto& c : ws.columns)
            if (c.first >= r.first.column && c.last <= r.last.column) c.style = convert(c.style);
        for (auto& [n, rw] : ws.rows) {
            if (rw.props.custom_format) {
                // A row style shows in the cells of these columns that have no cell yet.
                for (std::int32_t col = r.first.column; col <= std::min(r.last.column, r.first.column + 255); ++col)
                    rw.get(col);
            }
            for (auto& c : rw.cells)
                if (c.column >= r.first.column && c.column <= r.last.column) c.style = convert(c.style);
        }
        return;
    }
    if (whole_rows) {
        for (auto it = ws.rows.lower_bound(r.first.row); it != ws.rows.end() && it->first <= r.last.row; ++it) {
            auto& rw = it->second;
            rw.props.style = convert(rw.props.custom_format ? rw.props.style : 0);
            rw.props.custom_format = true;
            for (auto& c : rw.cells) c.style = convert(c.style);
        }
        for (std::int32_t n = r.first.row; n <= r.last.row && n - r.first.row < 65536; ++n) {
            auto& rw = ws.rows[n];
            if (!rw.props.custom_format) {
                rw.props.style = convert(0);
                rw.props.custom_format = true;
            }
        }
        return;
    }
    auto hint = ws.rows.lower_bound(r.first.row);
    for (std::int32_t n = r.first.row; n <= r.last.row; ++n) {
        if (hint == ws.rows.end() || hint->first != n) hint = ws.rows.emplace_hint(hint, n, row{});
        row& rw = hint->second;
        if (const std::span<cell> all = every_cell(rw, r.first.column, r.last.column); !all.empty()) {
            for (cell& c : all) c.style = convert(c.style);
        } else {
            row_cursor cursor(rw, r.first.column);
            for (std::int32_t col = r.first.column; col <= r.last.column; ++col) {
                cell* c = cursor.at(col);
                if (!c) c = &cursor.make(ws, col);
                c->style = convert(c->style);
            }
        }
        ++hint;
    }
}

// The cell formats a write gives its dates: the format of a cell with a copy of it that
// shows a date, with or without the time. The cells of a table's column mostly share one
// format, so the last one given is kept at hand.
class date_styles {
public:
    explicit date_styles(styles& table) : table_(table) {}

    std::uint32_t of(std::uint32_t old, bool has_time) {
        const std::uint32_t key = old * 2 + (has_time ? 1 : 0);
        if (key == last_key_) return last_style_;
        auto it = known_.find(key);
        if (it == known_.end()) {
            cell_format f = table_.cell_formats[old];
            f.number_format_id = has_time ? 22 : 14;  // m/d/yy h:mm, or the short date
            f.apply |= apply_number_format;
            it = known_.emplace(key, table_.add_cell_format(f)).first;
        }
        last_key_ = key;
        last_style_ = it->second;
        return last_style_;
    }

private:
    styles& table_;
    std::unordered_map<std::uint32_t, std::uint32_t> known_;
    std::uint32_t last_key_ = 0xFFFF'FFFFu;  // no key: formats are numbered in 16 bits
    std::uint32_t last_style_ = 0;
};

// Stores a value in a cell that exists; a text is string number `text` of the workbook.
void store(workbook& book, cell& c, const input_value& v, std::uint32_t text, date_styles& dates) {
    c.formula = no_formula;
    c.has_metadata = false;  // the row's record of it is no longer looked at
    switch (v.type) {
    case input_value::kind::empty:
        c.type = value_type::empty;
        c.number = 0;
        break;
    case input_value::kind::number:
        if (std::isfinite(v.number)) {
            c.type = value_type::number;
            c.number = v.number;
        } else {
            c.type = value_type::error;
            c.error = error_code::num;
        }
        break;
    case input_value::kind::text:
        c.type = value_type::text;
        c.text = text;
        break;
    case input_value::kind::boolean:
        c.type = value_type::boolean;
        c.number = v.number != 0 ? 1 : 0;
        break;
    case input_value::kind::error:
        c.type = value_type::error;
        c.error = v.error;
        break;
    case input_value::kind::date: {
        c.type = value_type::number;
        c.number = v.number;
        const auto& formats = book.style_table.cell_formats;
        const std::uint32_t old = c.style < formats.size() ? c.style : 0;
        if (formats[old].number_format_id != 0) break;  // keeps a format it has
        c.style = dates.of(old, v.number != std::floor(v.number));
        break;
    }
    }
}

}  // namespace

std::int32_t sheet_count(const workbook& book) noexcept { return std::int32_t(book.sheets.size()); }

void activate_sheet(workbook& book, std::int32_t sheet) {
    if (sheet < 0 || sheet >= std::int32_t(book.sheets.size()))
        throw error("Activate: there is no sheet " + std::to_string(sheet + 1));
    if (book.sheets[std::size_t(sheet)].state != sheet_state::visible)
        throw error("Activate: the sheet \"" + book.sheets[std::size_t(sheet)].name + "\" is hidden");
    book.active_sheet = sheet;
    // Activating one sheet ends a selection of several tabs.
    for (auto& ws : book.sheets)
        for (auto& v : ws.views) v.tab_selected = false;
}

void set_sheet_state(workbook& book, std::int32_t sheet, sheet_state state) {
    if (sheet < 0 || sheet >= std::int32_t(book.sheets.size()))
        throw error("Visible: there is no sheet " + std::to_string(sheet + 1));
    worksheet& ws = book.sheets[std::size_t(sheet)];
    if (state == sheet_state::visible || ws.state != sheet_state::visible) {
        ws.state = state;
        return;
    }
    const auto visible = [&](std::int32_t i) {
        return i != sheet && book.sheets[std::size_t(i)].state == sheet_state::visible;
    };
    std::int32_t next = -1;
    for (std::int32_t i = sheet + 1; i < std::int32_t(book.sheets.size()) && next < 0; ++i)
        if (visible(i)) next = i;
    for (std::int32_t i = sheet - 1; i >= 0 && next < 0; --i)
        if (visible(i)) next = i;
    if (next < 0)
        throw error("Visible: the sheet \"" + ws.name + "\" is the workbook's last visible sheet and cannot be hidden");
    ws.state = state;
    for (auto& v : ws.views) v.tab_selected = false;
    if (book.active_sheet == sheet) activate_sheet(book, next);
}

range_ref used_range(workbook& book, std::int32_t sheet) {
    apply_pending_inserts(book);
    const worksheet& ws = sheet_at(book, sheet, "UsedRange");
    std::int32_t top = 0, bottom = 0, left = max_columns + 1, right = 0;
    for (const auto& [r, rw] : ws.rows) {
        bool any = false;
        for (const auto& c : rw.cells) {
            if (c.is_blank() && c.style == 0) continue;
            any = true;
            left = std::min(left, c.column);
            break;
        }
        if (!any) continue;
        for (auto it = rw.cells.rbegin(); it != rw.cells.rend(); ++it)
            if (!(it->is_blank() && it->style == 0)) {
                right = std::max(right, it->column);
                break;
            }
        if (!top) top = r;
        bottom = r;
    }
    for (const auto& m : ws.merges) {
        if (!top || m.first.row < top) top = m.first.row;
        bottom = std::max(bottom, m.last.row);
        left = std::min(left, m.first.column);
        right = std::max(right, m.last.column);
    }
    if (!top) return {{1, 1}, {1, 1}};
    return {{top, left}, {bottom, right}};
}

cell_value read_cell(workbook& book, std::int32_t sheet, std::int32_t row, std::int32_t column) {
    apply_pending_inserts(book);
    const worksheet& ws = sheet_at(book, sheet, "Cells");
    check_cell(row, column, "Cells");
    cell_value out;
    const cell* c = ws.find_cell(row, column);
    if (!c) return out;
    out.type = c->type;
    switch (c->type) {
    case value_type::number: {
        out.number = c->number;
        const auto& formats = book.style_table.cell_formats;
        if (c->style < formats.size()) out.is_date = book.style_table.is_date_format(formats[c->style].number_format_id);
        break;
    }
    case value_type::boolean: out.number = c->number; break;
    case value_type::text: out.text = book.strings.text(c->text); break;
    case value_type::error: out.error = c->error; break;
    case value_type::empty: break;
    }
    return out;
}

std::optional<cell_ref> find_cell(workbook& book, std::int32_t sheet, const range_ref& area, cell_ref after,
                                  const std::function<bool(const cell_value&)>& matches) {
    apply_pending_inserts(book);
    const worksheet& ws = sheet_at(book, sheet, "Find");
    if (!area.contains(after))
        throw error("Find: the cell " + format_cell_ref(after) + " after which the search starts lies outside " +
                    format_range_ref(area));
    // The cells of rows [first, last], right of `from` in the first of them, left of or
    // at `to` in the last.
    auto search = [&](std::int32_t first, std::int32_t from, std::int32_t last, std::int32_t to) -> std::optional<cell_ref> {
        for (auto r = ws.rows.lower_bound(first); r != ws.rows.end() && r->first <= last; ++r) {
            const auto& cells = r->second.cells;
            const std::int32_t left = r->first == first ? from + 1 : area.first.column;
            const std::int32_t right = r->first == last ? to : area.last.column;
            auto c = std::lower_bound(cells.begin(), cells.end(), left,
                                      [](const cell& x, std::int32_t column) { return x.column < column; });
            for (; c != cells.end() && c->column <= right; ++c) {
                if (c->type == value_type::empty) continue;
                if (matches(read_cell(book, sheet, r->first, c->column))) return cell_ref{r->first, c->column};
            }
        }
        return std::nullopt;
    };
    if (auto found = search(after.row, after.column, area.last.row, area.last.column)) return found;
    return search(area.first.row, area.first.column - 1, after.row, after.column);
}

void write_cell(workbook& book, std::int32_t sheet, std::int32_t row, std::int32_t column, const input_value& value) {
    apply_pending_inserts(book);
    worksheet& ws = sheet_at(book, sheet, "Cells");
    check_cell(row, column, "Cells");
    date_styles dates(book.style_table);
    if (value.type == input_value::kind::empty) {
        cell* c = ws.find_cell(row, column);
        if (!c) return;
        store(book, *c, value, 0, dates);
        return;
    }
    cell& c = ws.get_cell(row, column);
    store(book, c, value, value.type == input_value::kind::text ? book.strings.add(value.text) : 0, dates);
}

void write_block(workbook& book, std::int32_t sheet, cell_ref top_left, std::int32_t rows, std::int32_t columns,
                 std::span<const input_value> values) {
    apply_pending_inserts(book);
    worksheet& ws = sheet_at(book, sheet, "Value");
    if (rows < 0 || columns < 0 || std::int64_t(rows) * columns != std::int64_t(values.size()))
        throw error("Value: a block of " + std::to_string(rows) + " x " + std::to_string(columns) + " needs " +
                    "that many values, not " + std::to_string(values.size()));
    if (rows == 0 || columns == 0) return;
    check_cell(top_left.row, top_left.column, "Value");
    check_cell(top_left.row + rows - 1, top_left.column + columns - 1, "Value");
    date_styles dates(book.style_table);
    // Every text of the block is stored, so they go into the string table together first,
    // which is quicker than one by one.
    std::vector<std::string_view> texts;
    for (const input_value& v : values)
        if (v.type == input_value::kind::text) texts.push_back(v.text);
    std::vector<std::uint32_t> text_indexes(texts.size());
    book.strings.add_many(texts, text_indexes);
    std::size_t next_text = 0;

    auto hint = ws.rows.lower_bound(top_left.row);
    std::size_t k = 0;
    for (std::int32_t i = 0; i < rows; ++i) {
        const std::int32_t r = top_left.row + i;
        bool all_empty = true;
        for (std::int32_t j = 0; j < columns; ++j)
            if (values[k + std::size_t(j)].type != input_value::kind::empty) all_empty = false;
        if (hint == ws.rows.end() || hint->first != r) {
            if (all_empty) {
                k += std::size_t(columns);
                continue;  // nothing to clear in a row that does not exist
            }
            hint = ws.rows.emplace_hint(hint, r, row{});
        }
        row& rw = hint->second;
        if (rw.cells.empty()) rw.cells.reserve(std::size_t(columns));
        // The row's cells are met left to right, as the block's are.
        row_cursor cursor(rw, top_left.column);
        for (std::int32_t j = 0; j < columns; ++j, ++k) {
            const std::int32_t col = top_left.column + j;
            const input_value& v = values[k];
            cell* c = cursor.at(col);
            if (!c) {
                if (v.type == input_value::kind::empty) continue;
                c = &cursor.make(ws, col);
            }
            store(book, *c, v, v.type == input_value::kind::text ? text_indexes[next_text++] : 0, dates);
        }
        ++hint;
    }
}

void copy_formats(workbook& book, std::int32_t sheet, const range_ref& source, const range_ref& destination) {
    apply_pending_inserts(book);
    worksheet& ws = sheet_at(book, sheet, "AutoFill");
    check_range(source, "AutoFill");
    check_range(destination, "AutoFill");
    const bool contains = destination.contains(source.first) && destination.contains(source.last);
    const bool vertical = destination.first.column == source.first.column && destination.last.column == source.last.column;
    const bool horizontal = destination.first.row == source.first.row && destination.last.row == source.last.row;
    if (!contains || !(vertical || horizontal))
        throw error("AutoFill: the destination " + format_range_ref(destination) + " must contain the source " +
                    format_range_ref(source) + " and extend it down, up, right or left");
    const std::int32_t h = source.row_count(), w = source.column_count();

    // The source's formats, and its merges, before anything changes.
    std::vector<std::uint32_t> pattern(std::size_t(h) * std::size_t(w));
    for (std::int32_t i = 0; i < h; ++i) {
        const row* rw = ws.find_row(source.first.row + i);
        for (std::int32_t j = 0; j < w; ++j)
            pattern[std::size_t(i) * std::size_t(w) + std::size_t(j)] = effective_style(ws, rw, source.first.column + j);
    }
    std::vector<range_ref> source_merges;
    for (const auto& m : ws.merges)
        if (source.contains(m.first) && source.contains(m.last)) source_merges.push_back(m);
    // A merge that reaches into the destination from outside it would overlap the copies:
    // refused before anything changes, as a spreadsheet program refuses such a fill.
    if (!source_merges.empty())
        for (const auto& m : ws.merges) {
            const bool overlaps = m.first.row <= destination.last.row && m.last.row >= destination.first.row &&
                                  m.first.column <= destination.last.column && m.last.column >= destination.first.column;
            const bool inside = destination.contains(m.first) && destination.contains(m.last);
            if (overlaps && !inside)
                throw error("AutoFill: the merged cells " + format_range_ref(m) + " reach into " +
                            format_range_ref(destination) + " from outside it");
        }

    // Where in the source each destination column and row takes its formats from.
    auto wrap = [](std::int32_t v, std::int32_t n) { return ((v % n) + n) % n; };
    const std::int32_t width = destination.column_count();
    std::vector<std::uint32_t> source_column(static_cast<std::size_t>(width));
    for (std::int32_t j = 0; j < width; ++j)
        source_column[std::size_t(j)] = std::uint32_t(wrap(destination.first.column + j - source.first.column, w));
    std::int32_t si = wrap(destination.first.row - source.first.row, h);
    auto hint = ws.rows.lower_bound(destination.first.row);
    for (std::int32_t r = destination.first.row; r <= destination.last.row; ++r, si = si + 1 == h ? 0 : si + 1) {
        if (hint == ws.rows.end() || hint->first != r) hint = ws.rows.emplace_hint(hint, r, row{});
        row& rw = hint->second;
        // A new row gets room for the destination's width at once, rather than growing
        // cell by cell to twice what it needs: a table of a million rows holds them all.
        if (rw.cells.empty()) rw.cells.reserve(std::size_t(width));
        const std::uint32_t* source_row = &pattern[std::size_t(si) * std::size_t(w)];
        if (const std::span<cell> all = every_cell(rw, destination.first.column, destination.last.column); !all.empty()) {
            for (std::size_t j = 0; j < all.size(); ++j) all[j].style = source_row[source_column[j]];
        } else {
            row_cursor cursor(rw, destination.first.column);
            for (std::int32_t j = 0; j < width; ++j) {
                const std::int32_t col = destination.first.column + j;
                const std::uint32_t style = source_row[source_column[std::size_t(j)]];
                cell* c = cursor.at(col);
                if (!c) {
                    if (effective_style(ws, &rw, col) == style) continue;
                    c = &cursor.make(ws, col);
                }
                c->style = style;
            }
        }
        ++hint;
    }

    if (!source_merges.empty()) {
        // Merges inside the destination (outside the source) give way to the copied ones.
        std::erase_if(ws.merges, [&](const range_ref& m) {
            const bool inside_destination = destination.contains(m.first) && destination.contains(m.last);
            const bool inside_source = source.contains(m.first) && source.contains(m.last);
            return inside_destination && !inside_source;
        });
        // Copies of a merge sit at whole multiples of the source's size from it.
        auto floor_div = [](std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        for (const auto& m : source_merges) {
            const std::int64_t step = vertical ? h : w;
            const std::int64_t lo = vertical ? destination.first.row - m.first.row : destination.first.column - m.first.column;
            const std::int64_t hi = vertical ? destination.last.row - m.last.row : destination.last.column - m.last.column;
            for (std::int64_t k = -floor_div(-lo, step); k <= floor_div(hi, step); ++k) {
                if (k == 0) continue;
                range_ref copy = m;
                const auto offset = std::int32_t(k * step);
                if (vertical) {
                    copy.first.row += offset;
                    copy.last.row += offset;
                } else {
                    copy.first.column += offset;
                    copy.last.column += offset;
                }
                ws.merges.push_back(copy);
            }
        }
    }
}

void set_wrap_text(workbook& book, std::int32_t sheet, const range_ref& range, bool wrap) {
    apply_pending_inserts(book);
    worksheet& ws = sheet_at(book, sheet, "WrapText");
    check_range(range, "WrapText");
    restyle(book, ws, range, [&](cell_format& f) {
        f.align.wrap_text = wrap;
        f.apply |= apply_alignment;
    });
}

void set_vertical_alignment(workbook& book, std::int32_t sheet, const range_ref& range, vertical_alignment align) {
    apply_pending_inserts(book);
    worksheet& ws = sheet_at(book, sheet, "VerticalAlignment");
    check_range(range, "VerticalAlignment");
    restyle(book, ws, range, [&](cell_format& f) {
        f.align.vertical = align;
        f.apply |= apply_alignment;
    });
}

void set_columns_hidden(workbook& book, std::int32_t sheet, std::int32_t first, std::int32_t last, bool hidden) {
    apply_pending_inserts(book);
    worksheet& ws = sheet_at(book, sheet, "Hidden");
    if (first < 1 || last > max_columns || first > last)
        throw error("Hidden: the columns " + std::to_string(first) + " to " + std::to_string(last) +
                    " lie outside the sheet (columns 1 to 16384)");
    split_columns(ws, first, last);
    for (auto& c : ws.columns)
        if (c.first >= first && c.last <= last) c.hidden = hidden;
}

bool column_hidden(const workbook& book, std::int32_t sheet, std::int32_t column) {
    if (sheet < 0 || sheet >= std::int32_t(book.sheets.size())) throw error("Hidden: there is no sheet " + std::to_string(sheet + 1));
    const column_range* c = book.sheets[std::size_t(sheet)].find_column(column);
    return c && c->hidden;
}

// ---------------------------------------------------------------------------
// Calculation
// ---------------------------------------------------------------------------

namespace {

// The local date and time as a serial number of the workbook's date system.
double local_now(bool date1904) {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return formula::date_to_serial(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date1904) +
           (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec) / 86400.0;
}

}  // namespace

void calculate(workbook& book) {
    apply_pending_inserts(book);
    const char* setting = std::getenv("SHEETCAST_CALCULATION");
    if (setting && std::string_view(setting) == "off") {
        formula::clear_results(book);
        book.calculated = false;
        return;
    }
    const auto seed = std::uint64_t(std::random_device{}()) ^
                      std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    const formula::calculation_summary summary = formula::calculate_workbook(book, local_now(book.date1904), seed);
    book.calculated = summary.uncalculable == 0;
}

}  // namespace sheet
