// The evaluator: dependency order, the stack machine, the operators, and the helpers
// of the function context.

#include "spreadsheet/formula/evaluator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <pugixml.hpp>

#include "spreadsheet/formula/calculation.h"
#include "spreadsheet/xlsx/namespaces.h"

namespace sheet::formula {

namespace {

// The most values an array may hold (about 100 MB); larger ones give #NUM!.
constexpr std::int64_t max_array_items = 1000000;
// The most array elements one formula may compute in all its element-wise operations,
// so that a formula of many operations over wide ranges ends in bounded time (#NUM!).
constexpr std::int64_t max_array_work = 20000000;

// Nested evaluations (a name inside a name, a cell read by INDIRECT before its turn)
// deeper than this give up: the formula gets no result.
constexpr int max_depth = 48;

std::string upper_ascii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return out;
}

// a + b and a - b as a spreadsheet program computes them: a result that is zero to
// about 15 significant digits of the operands is zero (0.3-0.2-0.1 is 0).
double approx_add(double a, double b) noexcept
{
    const double r = a + b;
    if (r != 0 && ((a < 0) != (b < 0)) && std::fabs(r) < std::max(std::fabs(a), std::fabs(b)) * 0x1p-47) return 0;
    return r;
}

value number_result(double v)
{
    if (!std::isfinite(v)) return value::error(error_code::num);
    return value::number(v == 0 ? 0.0 : v);  // never -0
}

}  // namespace

std::int32_t lookup_index::find(const value& v) const
{
    switch (v.kind()) {
    case value_kind::number: {
        const auto it = numbers.find(v.number_value() == 0 ? 0.0 : v.number_value());
        return it == numbers.end() ? -1 : it->second;
    }
    case value_kind::text: {
        const auto it = texts.find(fold_case(v.text_value()));
        return it == texts.end() ? -1 : it->second;
    }
    case value_kind::boolean: return v.boolean_value() ? true_at : false_at;
    case value_kind::error: {
        const auto it = errors.find(std::uint8_t(v.error_value()));
        return it == errors.end() ? -1 : it->second;
    }
    default: return -1;
    }
}

namespace {

// A row's cells lie apart from the row (in its store's arena), so that a pass over a
// large sheet would wait for memory at every row: a pass steps this along with it, and
// it asks for the cells of the row some places ahead, which keeps the waits overlapping.
class rows_ahead {
public:
    rows_ahead(const row_store& rows, row_store::const_iterator from) : at_(from), end_(rows.end()) {
        for (int k = 0; k < 8 && at_ != end_; ++k) ++at_;
    }
    void step() noexcept {
        if (at_ == end_) return;
        __builtin_prefetch(at_->second.cells.data());
        ++at_;
    }

private:
    row_store::const_iterator at_, end_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Setting up
// ---------------------------------------------------------------------------

calculation::calculation(sheet::workbook& b, double n, std::uint64_t seed) : book(b), now(n), random(seed)
{
    read_tables();
    names_.resize(book.names.size());
    name_busy_.resize(book.names.size());
    for (std::size_t i = 0; i < book.names.size(); ++i) name_index_.emplace(upper_ascii(book.names[i].name), i);
    index_sheets();
}

void calculation::read_tables()
{
    for (std::int32_t s = 0; s < std::int32_t(book.sheets.size()); ++s) {
        for (const auto& rel : book.sheets[std::size_t(s)].relationships) {
            if (rel.external || !xlsx::ns::is_rel(rel.type, "table")) continue;
            const package_part* part = book.find_part(rel.target);
            if (!part) continue;
            pugi::xml_document doc;
            if (!doc.load_buffer(part->data.data(), part->data.size())) continue;
            const pugi::xml_node t = doc.document_element();
            const auto ref = parse_range_ref(t.attribute("ref").as_string());
            if (!ref) continue;
            table_info info;
            info.sheet = s;
            info.first_row = ref->first.row;
            info.first_column = ref->first.column;
            info.last_row = ref->last.row;
            info.last_column = ref->last.column;
            info.header_rows = t.attribute("headerRowCount") ? (t.attribute("headerRowCount").as_int() ? 1 : 0) : 1;
            info.totals_rows = t.attribute("totalsRowCount").as_int() ? 1 : 0;
            for (auto c = t.child("tableColumns").child("tableColumn"); c; c = c.next_sibling("tableColumn"))
                info.columns.emplace_back(c.attribute("name").as_string());
            std::string name = t.attribute("displayName").as_string();
            if (name.empty()) name = t.attribute("name").as_string();
            table_names_.push_back(upper_ascii(name));
            tables_.push_back(std::move(info));
        }
    }
}

void calculation::index_sheets()
{
    sheets_.resize(book.sheets.size());
    std::size_t formulas = 0;
    for (const auto& ws : book.sheets) formulas += ws.formulas.size();
    nodes_.reserve(formulas);
    code_.tokens.reserve(formulas * 4);
    code_.areas.reserve(formulas * 2);
    for (std::int32_t s = 0; s < std::int32_t(book.sheets.size()); ++s) {
        worksheet& ws = book.sheets[std::size_t(s)];
        sheet_index_data& data = sheets_[std::size_t(s)];
        if (ws.kind != sheet_kind::worksheet) continue;
        // One walk over the rows finds the sheet's extent and makes a node of each formula cell.
        data.node_of_formula.assign(ws.formulas.size(), std::uint32_t(-1));
        const std::size_t first_node = nodes_.size();
        bool unsorted = false;
        rows_ahead ahead(ws.rows, ws.rows.begin());
        for (auto& [r, rw] : ws.rows) {
            ahead.step();
            if (rw.cells.empty()) continue;
            data.last_row = r;
            data.last_column = std::max(data.last_column, rw.cells.back().column);
            for (auto& c : rw.cells) {
                if (!c.has_formula()) continue;
                if (c.formula >= ws.formulas.size()) {
                    c.formula = no_formula;
                    continue;
                }
                const cell_formula& f = ws.formulas[c.formula];
                node nd{s, r, c.column, c.formula, {}, state::pending, false, std::nullopt, &c};
                if (f.data_table || f.text.empty()) {
                    nd.code.status = compile_status::uncalculable;
                } else {
                    nd.code = compile(f.text, s, r, c.column, *this, code_);
                }
                const auto id = std::uint32_t(nodes_.size());
                if (data.node_of_formula[c.formula] == std::uint32_t(-1)) data.node_of_formula[c.formula] = id;
                // The other cells of an array formula or a data table hold its results.
                if (f.array && (f.data_table || f.array->contains({r, c.column}))) {
                    nd.array = f.array;
                    data.arrays.push_back(id);
                    for (std::int32_t ar = f.array->first.row; ar <= f.array->last.row; ++ar)
                        for (std::int32_t ac = f.array->first.column; ac <= f.array->last.column; ++ac)
                            if (ar != r || ac != c.column) {
                                data.by_column[ac].push_back({ar, id});
                                unsorted = true;
                            }
                }
                data.by_column[c.column].push_back({r, id});
                nodes_.push_back(std::move(nd));
            }
        }
        // The cells of array formulas' ranges exist before anything is visited, so that
        // storing results never moves cells while they are being read. Making them may move
        // the cells of their rows: the nodes then find their cells again.
        bool made = false;
        for (std::size_t n = first_node; n < nodes_.size(); ++n) {
            const node& nd = nodes_[n];
            const auto& range = ws.formulas[nd.formula].array;
            if (!range || std::int64_t(range->row_count()) * range->column_count() > 100000 ||
                !range->contains({nd.row, nd.column}))
                continue;
            for (std::int32_t r = range->first.row; r <= range->last.row; ++r)
                for (std::int32_t c = range->first.column; c <= range->last.column; ++c)
                    if (!ws.find_cell(r, c)) {
                        (void)ws.get_cell(r, c);
                        data.last_row = std::max(data.last_row, r);
                        data.last_column = std::max(data.last_column, c);
                        made = true;
                    }
        }
        if (made)
            for (std::size_t n = first_node; n < nodes_.size(); ++n) nodes_[n].at = ws.find_cell(nodes_[n].row, nodes_[n].column);
        if (unsorted)
            for (auto& [col, list] : data.by_column) std::sort(list.begin(), list.end());
    }
}

std::int32_t calculation::sheet_index(std::string_view name) const { return book.find_sheet(name); }

std::int32_t calculation::defined_name(std::string_view name, std::int32_t sheet, std::int32_t qualified_sheet) const
{
    std::int32_t global = -1;
    const std::int32_t scope = qualified_sheet >= 0 ? qualified_sheet : sheet;
    const auto [first, last] = name_index_.equal_range(upper_ascii(name));
    for (auto it = first; it != last; ++it) {
        const auto& n = book.names[it->second];
        if (n.local_sheet == scope) return std::int32_t(it->second);
        if (n.local_sheet < 0 && qualified_sheet < 0) global = std::int32_t(it->second);
    }
    return global;
}

const environment::table_info* calculation::table(std::string_view name, std::int32_t sheet, std::int32_t row,
                                                  std::int32_t column) const
{
    if (name.empty()) {
        for (const auto& t : tables_)
            if (t.sheet == sheet && row >= t.first_row && row <= t.last_row && column >= t.first_column &&
                column <= t.last_column)
                return &t;
        return nullptr;
    }
    const std::string key = upper_ascii(name);
    for (std::size_t i = 0; i < tables_.size(); ++i)
        if (table_names_[i] == key) return &tables_[i];
    return nullptr;
}

compiled calculation::compile_name(std::uint32_t index, std::int32_t sheet)
{
    const auto& dn = book.names[index];
    // A name may stand for a union without parentheses (Sheet1!A1,Sheet1!C3).
    return compile("(" + dn.formula + ")", dn.local_sheet >= 0 ? dn.local_sheet : sheet, 1, 1, *this, code_);
}

compiled calculation::compile_text(std::string_view text, std::int32_t sheet, std::int32_t row, std::int32_t column)
{
    return compile(text, sheet, row, column, *this, code_);
}

// ---------------------------------------------------------------------------
// Order
// ---------------------------------------------------------------------------

std::uint32_t calculation::node_at(std::int32_t sheet, std::int32_t row, std::int32_t column, const cell* c) const
{
    if (!c) return std::uint32_t(-1);
    const sheet_index_data& data = sheets_[std::size_t(sheet)];
    if (c->has_formula() && c->formula < data.node_of_formula.size()) {
        const std::uint32_t n = data.node_of_formula[c->formula];
        if (n != std::uint32_t(-1) && nodes_[n].row == row && nodes_[n].column == column) return n;
        // Two cells sharing one formula record: find this one among the column's.
        const auto it = data.by_column.find(column);
        if (it != data.by_column.end()) {
            const auto p = std::lower_bound(it->second.begin(), it->second.end(), std::make_pair(row, std::uint32_t(0)));
            if (p != it->second.end() && p->first == row) return p->second;
        }
        return std::uint32_t(-1);
    }
    for (const std::uint32_t a : data.arrays)
        if (nodes_[a].array->contains({row, column})) return a;
    return std::uint32_t(-1);
}

void calculation::formulas_in(const area& a, std::vector<std::uint32_t>& out) const
{
    for (std::int32_t s = a.first_sheet; s <= a.last_sheet; ++s) {
        if (s < 0 || s >= std::int32_t(sheets_.size())) continue;
        const auto& cols = sheets_[std::size_t(s)].by_column;
        for (auto it = cols.lower_bound(a.first_column); it != cols.end() && it->first <= a.last_column; ++it) {
            const auto& list = it->second;
            auto p = std::lower_bound(list.begin(), list.end(), std::make_pair(a.first_row, std::uint32_t(0)));
            for (; p != list.end() && p->first <= a.last_row; ++p) out.push_back(p->second);
        }
    }
}

void calculation::precedents(const compiled& c, std::vector<std::uint32_t>& out, int name_depth)
{
    for (std::uint32_t i = c.begin; i < c.end; ++i) {
        const token t = code_.tokens[i];  // compiling a name below adds tokens
        if (t.op == opcode::push_area) {
            formulas_in(code_.areas[t.arg], out);
        } else if (t.op == opcode::push_name && name_depth < 16 && t.arg < names_.size()) {
            if (!names_[t.arg]) {
                names_[t.arg] = compile_name(t.arg, 0);
            }
            const compiled nc = *names_[t.arg];
            precedents(nc, out, name_depth + 1);
        }
    }
}

void calculation::settle(std::uint32_t start)
{
    if (nodes_[start].st == state::done || nodes_[start].st == state::failed) return;
    // Buffers kept for each level of nesting (a cell settled on demand while another
    // evaluates), so that a million settles allocate nothing.
    const std::size_t level = settle_depth_;
    while (settle_buffers_.size() < 2 * level + 2) settle_buffers_.emplace_back();
    struct level_guard {
        std::size_t& d;
        explicit level_guard(std::size_t& x) : d(x) { ++d; }
        ~level_guard() { --d; }
    } guard(settle_depth_);
    std::vector<std::uint32_t>& stack = settle_buffers_[2 * level];
    std::vector<std::uint32_t>& found = settle_buffers_[2 * level + 1];
    stack.clear();
    stack.push_back(start);
    while (!stack.empty()) {
        const std::uint32_t n = stack.back();
        node& nd = nodes_[n];
        if (nd.st == state::done || nd.st == state::failed) {
            stack.pop_back();
            continue;
        }
        if (nd.st == state::pending) {
            nd.st = state::expanded;
            if (nd.code.status != compile_status::ok) continue;
            found.clear();
            const compiled code = nd.code;
            precedents(code, found, 0);
            for (const std::uint32_t p : found) {
                if (p == n) {
                    nodes_[n].circular = true;
                } else if (nodes_[p].st == state::pending) {
                    stack.push_back(p);
                } else if (nodes_[p].st == state::expanded) {
                    // p waits for n below on the stack, and n needs p: a cycle.
                    nodes_[p].circular = true;
                    nodes_[n].circular = true;
                }
            }
            continue;
        }
        stack.pop_back();
        evaluate_node(n);
    }
}

std::uint64_t calculation::run()
{
    for (std::uint32_t n = 0; n < nodes_.size(); ++n) settle(n);
    std::uint64_t failed = 0;
    for (const auto& nd : nodes_)
        if (nd.st != state::done) ++failed;
    return failed;
}

// ---------------------------------------------------------------------------
// Cells
// ---------------------------------------------------------------------------

value calculation::read_model_cell(const worksheet&, const cell& c) const
{
    switch (c.type) {
    case value_type::number: return value::number(c.number);
    case value_type::text: return value::borrowed_text(book.strings.text(c.text));
    case value_type::boolean: return value::boolean(c.number != 0);
    case value_type::error: return value::error(c.error);
    case value_type::empty: return value();
    }
    return value();
}

value calculation::cell_value(std::int32_t sheet, std::int32_t row, std::int32_t column)
{
    if (sheet < 0 || sheet >= std::int32_t(book.sheets.size())) return value::error(error_code::ref);
    // The row store finds a row of a dense sheet without a search.
    const auto& rows = book.sheets[std::size_t(sheet)].rows;
    const auto it = rows.find(row);
    if (it == rows.end()) return value();
    const cell* c = it->second.find(column);
    if (!c) return value();
    return value_of_cell(sheet, row, column, *c);
}

value calculation::value_of_cell(std::int32_t sheet, std::int32_t row, std::int32_t column, const cell& c)
{
    const worksheet& ws = book.sheets[std::size_t(sheet)];
    if (c.has_formula() || !sheets_[std::size_t(sheet)].arrays.empty()) {
        const std::uint32_t n = node_at(sheet, row, column, &c);
        if (n != std::uint32_t(-1)) {
            if (nodes_[n].st == state::pending && depth_ < max_depth) settle(n);
            if (nodes_[n].st != state::done) {
                reading_failed_ = true;
                return value();
            }
        }
    }
    return read_model_cell(ws, c);
}

std::int32_t calculation::last_row(std::int32_t sheet) const noexcept
{
    return sheet >= 0 && sheet < std::int32_t(sheets_.size()) ? sheets_[std::size_t(sheet)].last_row : 0;
}

std::int32_t calculation::last_column(std::int32_t sheet) const noexcept
{
    return sheet >= 0 && sheet < std::int32_t(sheets_.size()) ? sheets_[std::size_t(sheet)].last_column : 0;
}

void calculation::for_each_existing(const area& a,
                                    function_ref<void(std::int32_t, std::int32_t, std::int32_t, const value&)> visit)
{
    for (std::int32_t s = std::max(a.first_sheet, 0); s <= a.last_sheet && s < std::int32_t(book.sheets.size()); ++s) {
        const worksheet& ws = book.sheets[std::size_t(s)];
        if (ws.kind != sheet_kind::worksheet) continue;
        // Without array formulas, a cell without a formula holds its own value.
        const bool plain = sheets_[std::size_t(s)].arrays.empty();
        rows_ahead ahead(ws.rows, ws.rows.lower_bound(a.first_row));
        for (auto it = ws.rows.lower_bound(a.first_row); it != ws.rows.end() && it->first <= a.last_row; ++it) {
            ahead.step();
            const auto& cells = it->second.cells;
            const cell* const end = cells.end();
            const cell* c = std::lower_bound(cells.begin(), end, a.first_column,
                                             [](const cell& x, std::int32_t col) { return x.column < col; });
            for (; c != end && c->column <= a.last_column; ++c) {
                if (plain && !c->has_formula()) {
                    if (c->type != value_type::empty) visit(s, it->first, c->column, read_model_cell(ws, *c));
                    continue;
                }
                const value v = value_of_cell(s, it->first, c->column, *c);
                if (!v.is_empty()) visit(s, it->first, c->column, v);
            }
        }
    }
}

area clamp_to_used(calculation& calc, const area& a)
{
    area out = a;
    std::int32_t rows = 0, columns = 0;
    for (std::int32_t s = a.first_sheet; s <= a.last_sheet; ++s) {
        rows = std::max(rows, calc.last_row(s));
        columns = std::max(columns, calc.last_column(s));
    }
    out.last_row = std::min(out.last_row, std::max(rows, out.first_row));
    out.last_column = std::min(out.last_column, std::max(columns, out.first_column));
    return out;
}

const lookup_index& calculation::index_of(const area& a, bool down_column, std::int32_t offset)
{
    const auto key = std::make_tuple(a.first_sheet, a.first_row, a.first_column, a.last_row, a.last_column, down_column, offset);
    auto& slot = lookups_[key];
    if (slot) return *slot;
    auto index = std::make_unique<lookup_index>();
    area line = a;
    if (down_column) line.first_column = line.last_column = a.first_column + offset;
    else line.first_row = line.last_row = a.first_row + offset;
    line.last_sheet = line.first_sheet;
    for_each_existing(line, [&](std::int32_t, std::int32_t r, std::int32_t c, const value& v) {
        const std::int32_t at = down_column ? r - a.first_row : c - a.first_column;
        switch (v.kind()) {
        case value_kind::number: index->numbers.try_emplace(v.number_value() == 0 ? 0.0 : v.number_value(), at); break;
        case value_kind::text: index->texts.try_emplace(fold_case(v.text_value()), at); break;
        case value_kind::boolean:
            if (v.boolean_value() && index->true_at < 0) index->true_at = at;
            if (!v.boolean_value() && index->false_at < 0) index->false_at = at;
            break;
        case value_kind::error: index->errors.try_emplace(std::uint8_t(v.error_value()), at); break;
        default: break;
        }
    });
    slot = std::move(index);
    return *slot;
}

area_cells& calculation::cells_of(const area& a)
{
    const auto key = std::make_tuple(a.first_sheet, a.first_row, a.first_column, a.last_row, a.last_column);
    auto& slot = area_cells_[key];
    if (slot) {
        if (slot->read_failed) reading_failed_ = true;
        return *slot;
    }
    auto cells = std::make_unique<area_cells>();
    const bool saved = reading_failed_;
    reading_failed_ = false;
    area one = a;
    one.last_sheet = one.first_sheet;
    for_each_existing(one, [&](std::int32_t, std::int32_t r, std::int32_t c, const value& v) {
        cells->rows.push_back(r);
        cells->columns.push_back(c);
        cells->values.push_back(v);
    });
    cells->read_failed = reading_failed_;
    reading_failed_ = saved || cells->read_failed;
    slot = std::move(cells);
    return *slot;
}

const std::vector<std::uint32_t>* area_cells::equal_to(const value& v)
{
    if (!indexed) {
        indexed = true;
        for (std::uint32_t i = 0; i < values.size(); ++i) {
            const value& x = values[i];
            switch (x.kind()) {
            case value_kind::number: numbers[x.number_value() == 0 ? 0.0 : x.number_value()].push_back(i); break;
            case value_kind::text:
                texts[fold_case(x.text_value())].push_back(i);
                if (const auto n = text_to_number(x.text_value(), false)) numbers[*n == 0 ? 0.0 : *n].push_back(i);
                break;
            case value_kind::boolean: (x.boolean_value() ? trues : falses).push_back(i); break;
            default: break;
            }
        }
    }
    auto found = [](const auto& map, const auto& key) -> const std::vector<std::uint32_t>* {
        const auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    };
    switch (v.kind()) {
    case value_kind::number: return found(numbers, v.number_value() == 0 ? 0.0 : v.number_value());
    case value_kind::text: return found(texts, fold_case(v.text_value()));
    case value_kind::boolean: return v.boolean_value() ? &trues : &falses;
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Storing results
// ---------------------------------------------------------------------------

namespace {

// A cell's value record (a picture in the cell, another rich value) ends with a new
// value; its cell record (the mark of a dynamic array formula) stays.
void end_value_record(worksheet& ws, std::int32_t r, cell& c)
{
    if (!c.has_metadata) return;
    auto it = ws.rows.find(r);
    if (it == ws.rows.end()) return;
    const cell_metadata m = it->second.metadata_of(c);
    it->second.set_metadata(c, m.cell_record, 0);
}

void put(workbook& book, worksheet& ws, std::int32_t r, cell& c, const value& v)
{
    end_value_record(ws, r, c);
    switch (v.kind()) {
    case value_kind::number: {
        const double x = v.number_value();
        if (!std::isfinite(x)) {
            c.type = value_type::error;
            c.error = error_code::num;
        } else {
            c.type = value_type::number;
            c.number = x == 0 ? 0.0 : x;
        }
        break;
    }
    case value_kind::text:
        c.type = value_type::text;
        c.text = book.strings.add(v.text_value());
        break;
    case value_kind::boolean:
        c.type = value_type::boolean;
        c.number = v.boolean_value() ? 1 : 0;
        break;
    case value_kind::error:
        c.type = value_type::error;
        c.error = v.error_value();
        break;
    default:
        c.type = value_type::number;
        c.number = 0;
        break;
    }
}

}  // namespace

void calculation::store(const node& nd, const value& result, bool failed)
{
    worksheet& ws = book.sheets[std::size_t(nd.sheet)];
    if (!nd.array) {
        cell* c = nd.at;
        if (failed) {
            c->type = value_type::empty;
            end_value_record(ws, nd.row, *c);
        } else {
            put(book, ws, nd.row, *c, result);
        }
        return;
    }
    const range_ref& r = *nd.array;
    const matrix* m = result.is_array() ? &result.array_value() : nullptr;
    for (std::int32_t row = r.first.row; row <= r.last.row; ++row)
        for (std::int32_t col = r.first.column; col <= r.last.column; ++col) {
            cell* c = ws.find_cell(row, col);
            if (!c || (c->has_formula() && (row != nd.row || col != nd.column))) continue;
            if (failed) {
                c->type = value_type::empty;
                continue;
            }
            if (!m) {
                put(book, ws, row, *c, result);
                continue;
            }
            const std::int32_t i = row - r.first.row, j = col - r.first.column;
            const std::int32_t mi = m->rows == 1 ? 0 : i, mj = m->columns == 1 ? 0 : j;
            if (mi >= m->rows || mj >= m->columns) put(book, ws, row, *c, value::error(error_code::na));
            else put(book, ws, row, *c, m->at(mi, mj));
        }
}

void calculation::evaluate_node(std::uint32_t n)
{
    node& nd = nodes_[n];
    if (nd.circular || nd.code.status != compile_status::ok) {
        nd.st = state::failed;
        store(nd, value(), true);
        return;
    }
    const bool saved = reading_failed_;
    const std::int64_t saved_work = array_work_;
    reading_failed_ = false;
    array_work_ = 0;
    const compiled code = nd.code;
    context cx(*this, nd.sheet, nd.row, nd.column, nd.array.has_value());
    value result = evaluate(code, cx);
    try {
        if (nd.array) {
            if (!result.is_array()) result = result.is_reference() ? value::array(cx.to_matrix(result)) : result;
        } else {
            result = cx.scalar(result);
        }
    } catch (const error_result& e) {
        result = value::error(e.code);
    }
    node& again = nodes_[n];
    const bool failed = reading_failed_ || again.circular;
    again.st = failed ? state::failed : state::done;
    store(again, result, failed);
    reading_failed_ = saved;
    array_work_ = saved_work;
}

// ---------------------------------------------------------------------------
// The stack machine
// ---------------------------------------------------------------------------

namespace {

bool intersect_areas(const area& a, const area& b, area& out) noexcept
{
    if (a.first_sheet != b.first_sheet || a.last_sheet != b.last_sheet) return false;
    out = a;
    out.first_row = std::max(a.first_row, b.first_row);
    out.last_row = std::min(a.last_row, b.last_row);
    out.first_column = std::max(a.first_column, b.first_column);
    out.last_column = std::min(a.last_column, b.last_column);
    return out.first_row <= out.last_row && out.first_column <= out.last_column;
}

value arithmetic(opcode op, context& cx, const value& a, const value& b)
{
    if (op == opcode::concat) {
        std::string left = cx.to_text(a);  // the left operand's error first
        return value::text(left + cx.to_text(b));
    }
    if (op >= opcode::equal && op <= opcode::greater_equal) {
        if (a.is_error()) return a;
        if (b.is_error()) return b;
        const int c = compare_values(a, b);
        bool r = false;
        switch (op) {
        case opcode::equal: r = c == 0; break;
        case opcode::not_equal: r = c != 0; break;
        case opcode::less: r = c < 0; break;
        case opcode::less_equal: r = c <= 0; break;
        case opcode::greater: r = c > 0; break;
        default: r = c >= 0; break;
        }
        return value::boolean(r);
    }
    const double x = cx.to_number(a);
    const double y = cx.to_number(b);
    switch (op) {
    case opcode::add: return number_result(approx_add(x, y));
    case opcode::subtract: return number_result(approx_add(x, -y));
    case opcode::multiply: return number_result(x * y);
    case opcode::divide:
        if (y == 0) return value::error(error_code::div0);
        return number_result(x / y);
    case opcode::power: {
        if (x == 0 && y == 0) return value::error(error_code::num);
        if (x == 0 && y < 0) return value::error(error_code::div0);
        const double r = std::pow(x, y);
        if (std::isnan(r)) return value::error(error_code::num);
        return number_result(r);
    }
    default: return value::error(error_code::value);
    }
}

value guarded(opcode op, context& cx, const value& a, const value& b)
{
    try {
        return arithmetic(op, cx, a, b);
    } catch (const error_result& e) {
        return value::error(e.code);
    }
}

// One element of an operand for element-wise operations, broadcasting a single row
// or column; #N/A outside a smaller operand.
const value& element(const matrix& m, std::int32_t i, std::int32_t j, const value& na)
{
    const std::int32_t mi = m.rows == 1 ? 0 : i, mj = m.columns == 1 ? 0 : j;
    if (mi >= m.rows || mj >= m.columns) return na;
    return m.at(mi, mj);
}

}  // namespace

value calculation::name_value(std::uint32_t index, context& cx)
{
    if (index >= names_.size()) return value::error(error_code::name);
    if (!names_[index]) {
        names_[index] = compile_name(index, cx.sheet());
    }
    const compiled c = *names_[index];
    if (c.status != compile_status::ok || name_busy_[index] || depth_ >= max_depth) {
        if (c.status != compile_status::syntax_error) reading_failed_ = true;
        return value::error(c.status == compile_status::syntax_error ? error_code::name : error_code::ref);
    }
    name_busy_[index] = 1;
    value v = evaluate(c, cx);
    name_busy_[index] = 0;
    return v;
}

value calculation::evaluate(const compiled& c, context& cx)
{
    if (c.status != compile_status::ok) {
        if (c.status == compile_status::uncalculable) reading_failed_ = true;
        return value::error(error_code::name);
    }
    if (depth_ >= max_depth) {
        reading_failed_ = true;
        return value::error(error_code::ref);
    }
    return run_code(code_, c.begin, c.end, cx);
}

value calculation::run_code(const program& p, std::uint32_t begin, std::uint32_t end, context& cx)
{
    if (stacks_.size() <= std::size_t(depth_)) stacks_.resize(std::size_t(depth_) + 1);
    struct depth_guard {
        int& d;
        explicit depth_guard(int& x) : d(x) { ++d; }
        ~depth_guard() { --d; }
    };
    const std::size_t level = std::size_t(depth_);
    depth_guard guard(depth_);
    std::vector<value> st = std::move(stacks_[level]);
    st.clear();
    const value na = value::error(error_code::na);

    for (std::uint32_t i = begin; i < end; ++i) {
        const token t = p.tokens[i];
        switch (t.op) {
        case opcode::push_number: st.push_back(value::number(p.numbers[t.arg])); break;
        case opcode::push_text: st.push_back(value::borrowed_text(p.texts[t.arg])); break;
        case opcode::push_boolean: st.push_back(value::boolean(t.arg != 0)); break;
        case opcode::push_error: st.push_back(value::error(error_code(t.arg))); break;
        case opcode::push_array: st.push_back(value::array(p.arrays[t.arg])); break;
        case opcode::push_missing: st.emplace_back(); break;
        case opcode::push_area: st.push_back(value::ref(p.areas[t.arg])); break;
        case opcode::push_name: st.push_back(name_value(t.arg, cx)); break;
        case opcode::negate:
        case opcode::percent: {
            value a = std::move(st.back());
            st.pop_back();
            auto one = [&](const value& x) -> value {
                if (x.is_error()) return x;
                if (x.is_number() || x.is_empty())
                    return number_result(t.op == opcode::negate ? -x.number_value() : x.number_value() / 100);
                try {
                    const double v = cx.to_number(x);
                    return number_result(t.op == opcode::negate ? -v : v / 100);
                } catch (const error_result& e) {
                    return value::error(e.code);
                }
            };
            if (a.is_array() || ((cx.array_formula() || t.in_array) && a.is_reference())) {
                std::shared_ptr<const matrix> m;
                try {
                    m = cx.to_matrix(a);
                } catch (const error_result& e) {
                    st.push_back(value::error(e.code));
                    break;
                }
                if ((array_work_ += std::int64_t(m->items.size())) > max_array_work) {
                    st.push_back(value::error(error_code::num));
                    break;
                }
                matrix out{m->rows, m->columns, {}};
                out.items.reserve(m->items.size());
                for (const auto& x : m->items) out.items.push_back(one(x));
                st.push_back(value::array(std::move(out)));
            } else {
                value s;
                try {
                    s = cx.scalar(a);
                } catch (const error_result& e) {
                    s = value::error(e.code);
                }
                st.push_back(one(s));
            }
            break;
        }
        case opcode::add:
        case opcode::subtract:
        case opcode::multiply:
        case opcode::divide:
        case opcode::power:
        case opcode::concat:
        case opcode::equal:
        case opcode::not_equal:
        case opcode::less:
        case opcode::less_equal:
        case opcode::greater:
        case opcode::greater_equal: {
            value b = std::move(st.back());
            st.pop_back();
            value a = std::move(st.back());
            st.pop_back();
            const bool lift = a.is_array() || b.is_array() ||
                              ((cx.array_formula() || t.in_array) && (a.is_reference() || b.is_reference()));
            if (!lift) {
                value sa, sb;
                try {
                    sa = cx.scalar(a);
                } catch (const error_result& e) {
                    sa = value::error(e.code);
                }
                try {
                    sb = cx.scalar(b);
                } catch (const error_result& e) {
                    sb = value::error(e.code);
                }
                if (sa.is_error()) st.push_back(std::move(sa));
                else if (sb.is_error()) st.push_back(std::move(sb));
                else st.push_back(guarded(t.op, cx, sa, sb));
                break;
            }
            std::shared_ptr<const matrix> ma, mb;
            try {
                ma = cx.to_matrix(a);
                mb = cx.to_matrix(b);
            } catch (const error_result& e) {
                st.push_back(value::error(e.code));
                break;
            }
            matrix out;
            out.rows = std::max(ma->rows, mb->rows);
            out.columns = std::max(ma->columns, mb->columns);
            const std::int64_t items = std::int64_t(out.rows) * out.columns;
            if (items > max_array_items || (array_work_ += items) > max_array_work) {
                st.push_back(value::error(error_code::num));
                break;
            }
            out.items.reserve(std::size_t(items));
            const bool arithmetic_op = t.op >= opcode::add && t.op <= opcode::multiply;
            for (std::int32_t r = 0; r < out.rows; ++r)
                for (std::int32_t c = 0; c < out.columns; ++c) {
                    const value& x = element(*ma, r, c, na);
                    const value& y = element(*mb, r, c, na);
                    if (arithmetic_op && (x.is_number() || x.is_empty()) && (y.is_number() || y.is_empty())) {
                        // The common case without coercions.
                        const double u = x.number_value(), v = y.number_value();
                        const double z = t.op == opcode::add ? approx_add(u, v)
                                         : t.op == opcode::subtract ? approx_add(u, -v)
                                                                    : u * v;
                        out.items.push_back(number_result(z));
                        continue;
                    }
                    // Errors pass without raising one per element.
                    if (x.is_error()) out.items.push_back(x);
                    else if (y.is_error()) out.items.push_back(y);
                    else out.items.push_back(guarded(t.op, cx, x, y));
                }
            st.push_back(value::array(std::move(out)));
            break;
        }
        case opcode::range:
        case opcode::union_:
        case opcode::intersect: {
            value b = std::move(st.back());
            st.pop_back();
            value a = std::move(st.back());
            st.pop_back();
            if (a.is_error()) {
                st.push_back(a);
                break;
            }
            if (b.is_error()) {
                st.push_back(b);
                break;
            }
            if (!a.is_reference() || !b.is_reference()) {
                st.push_back(value::error(error_code::value));
                break;
            }
            const auto ra = a.areas();
            const auto rb = b.areas();
            if (t.op == opcode::union_) {
                reference r;
                r.areas.assign(ra.begin(), ra.end());
                r.areas.insert(r.areas.end(), rb.begin(), rb.end());
                st.push_back(value::ref(std::move(r)));
            } else if (t.op == opcode::range) {
                area out = ra.empty() ? area{} : ra.front();
                bool ok = !ra.empty() && !rb.empty();
                for (const auto* list : {&ra, &rb})
                    for (const area& x : *list) {
                        if (x.first_sheet != out.first_sheet || x.last_sheet != out.last_sheet) ok = false;
                        out.first_row = std::min(out.first_row, x.first_row);
                        out.last_row = std::max(out.last_row, x.last_row);
                        out.first_column = std::min(out.first_column, x.first_column);
                        out.last_column = std::max(out.last_column, x.last_column);
                    }
                st.push_back(ok ? value::ref(out) : value::error(error_code::value));
            } else {
                reference r;
                for (const area& x : ra)
                    for (const area& y : rb) {
                        area z;
                        if (intersect_areas(x, y, z)) r.areas.push_back(z);
                    }
                st.push_back(r.areas.empty() ? value::error(error_code::null) : value::ref(std::move(r)));
            }
            break;
        }
        case opcode::call: {
            const function_info* f = p.functions[t.arg];
            const std::size_t first = st.size() - t.argc;
            const std::span<const value> args(st.data() + first, t.argc);
            value result;
            bool lift = false;
            std::int32_t rows = 1, columns = 1;
            if ((f->flags & scalar_arguments) && (cx.array_formula() || t.in_array)) {
                for (const value& a : args)
                    if (a.is_array() || (a.is_reference() && !(a.areas().size() == 1 &&
                                                               a.areas()[0].single_cell()))) {
                        lift = true;
                    }
            }
            try {
                if (!lift) {
                    result = f->impl(cx, args);
                } else {
                    std::vector<std::shared_ptr<const matrix>> ms;
                    for (const value& a : args) {
                        if (a.is_array() || a.is_reference()) {
                            ms.push_back(cx.to_matrix(a));
                            rows = std::max(rows, ms.back()->rows);
                            columns = std::max(columns, ms.back()->columns);
                        } else {
                            ms.push_back(nullptr);
                        }
                    }
                    matrix out{rows, columns, {}};
                    std::vector<value> one(args.begin(), args.end());
                    for (std::int32_t r = 0; r < rows; ++r)
                        for (std::int32_t c = 0; c < columns; ++c) {
                            for (std::size_t k = 0; k < one.size(); ++k)
                                if (ms[k]) one[k] = element(*ms[k], r, c, na);
                            value x;
                            try {
                                x = f->impl(cx, one);
                                if (!x.is_scalar()) x = cx.scalar(x);
                            } catch (const error_result& e) {
                                x = value::error(e.code);
                            }
                            out.items.push_back(std::move(x));
                        }
                    result = value::array(std::move(out));
                }
            } catch (const error_result& e) {
                result = value::error(e.code);
            }
            st.resize(first);
            st.push_back(std::move(result));
            break;
        }
        }
    }
    value result = st.empty() ? value::error(error_code::value) : std::move(st.back());
    st.clear();
    stacks_[level] = std::move(st);
    return result;
}

namespace {

// "R1C1", "R[-1]C[2]", "RC3" (with an optional sheet prefix, and ":" for a range)
// as A1 text seen from (row, column); empty when the text is not in that style.
std::string r1c1_to_a1(std::string_view text, std::int32_t row, std::int32_t column)
{
    std::string out;
    std::size_t bang = text.rfind('!');
    if (bang != std::string_view::npos) {
        out.append(text.substr(0, bang + 1));
        text.remove_prefix(bang + 1);
    }
    auto part = [&](std::string_view& s, char letter, std::int32_t base, std::int32_t limit, std::int32_t& result) {
        if (s.empty() || (s[0] != letter && s[0] != char(letter + 32))) return false;
        s.remove_prefix(1);
        bool relative = true;
        std::int64_t n = 0;
        if (!s.empty() && s[0] == '[') {
            const std::size_t close = s.find(']');
            if (close == std::string_view::npos) return false;
            std::string_view num = s.substr(1, close - 1);
            bool negative = !num.empty() && num[0] == '-';
            if (negative || (!num.empty() && num[0] == '+')) num.remove_prefix(1);
            if (num.empty() || num.size() > 8) return false;
            for (char c : num) {
                if (c < '0' || c > '9') return false;
                n = n * 10 + (c - '0');
            }
            n = negative ? -n : n;
            s.remove_prefix(close + 1);
        } else if (!s.empty() && s[0] >= '0' && s[0] <= '9') {
            relative = false;
            std::size_t i = 0;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 8) n = n * 10 + (s[i++] - '0');
            s.remove_prefix(i);
        }
        const std::int64_t v = relative ? base + n : n;
        if (v < 1 || v > limit) return false;
        result = std::int32_t(v);
        return true;
    };
    for (int end = 0; end < 2; ++end) {
        std::int32_t r = 0, c = 0;
        if (!part(text, 'R', row, max_rows, r) || !part(text, 'C', column, max_columns, c)) return {};
        out += column_name(c) + std::to_string(r);
        if (text.empty()) return out;
        if (end == 1 || text[0] != ':') return {};
        out += ':';
        text.remove_prefix(1);
    }
    return {};
}

}  // namespace

value calculation::reference_from_text(const std::string& text0, bool a1, context& cx)
{
    std::string text = a1 ? text0 : r1c1_to_a1(text0, cx.row(), cx.column());
    if (text.empty() || text.size() > 1000) return value::error(error_code::ref);
    auto key = std::make_pair(std::move(text), cx.sheet());
    auto it = indirect_.find(key);
    if (it == indirect_.end()) {
        compiled c = compile(key.first, cx.sheet(), 1, 1, *this, code_);
        // Only references and the reference operators: INDIRECT names cells, it does
        // not calculate.
        for (std::uint32_t i = c.begin; c.status == compile_status::ok && i < c.end; ++i) {
            const opcode op = code_.tokens[i].op;
            if (op != opcode::push_area && op != opcode::push_name && op != opcode::range && op != opcode::union_ &&
                op != opcode::intersect)
                c.status = compile_status::syntax_error;
        }
        it = indirect_.emplace(std::move(key), c).first;
    }
    const compiled c = it->second;
    if (c.status != compile_status::ok) return value::error(error_code::ref);
    const bool saved = reading_failed_;
    value v = evaluate(c, cx);
    reading_failed_ = saved;
    return v.is_reference() ? v : value::error(error_code::ref);
}

// ---------------------------------------------------------------------------
// The context of functions
// ---------------------------------------------------------------------------

const sheet::workbook& context::book() const noexcept { return calc_.book; }
bool context::date1904() const noexcept { return calc_.book.date1904; }
double context::now() const noexcept { return calc_.now; }
double context::random() noexcept
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(calc_.random);
}

value context::scalar(const value& v) const
{
    if (v.is_array()) {
        const matrix& m = v.array_value();
        if (m.items.empty()) return value::error(error_code::value);
        return m.items.front();
    }
    if (!v.is_reference()) return v;
    const auto areas = v.areas();
    if (areas.size() != 1) return value::error(error_code::value);
    const area& a = areas.front();
    if (a.first_sheet != a.last_sheet) return value::error(error_code::value);
    if (a.single_cell()) return calc_.cell_value(a.first_sheet, a.first_row, a.first_column);
    if (array_formula_) return calc_.cell_value(a.first_sheet, a.first_row, a.first_column);
    if (a.columns() == 1 && row_ >= a.first_row && row_ <= a.last_row)
        return calc_.cell_value(a.first_sheet, row_, a.first_column);
    if (a.rows() == 1 && column_ >= a.first_column && column_ <= a.last_column)
        return calc_.cell_value(a.first_sheet, a.first_row, column_);
    return value::error(error_code::value);
}

double context::to_number(const value& v0) const
{
    const value v = v0.is_scalar() ? value() : scalar(v0);
    const value& x = v0.is_scalar() ? v0 : v;
    switch (x.kind()) {
    case value_kind::number:
    case value_kind::boolean: return x.number_value();
    case value_kind::empty: return 0;
    case value_kind::error: throw error_result{x.error_value()};
    case value_kind::text: {
        const auto n = text_to_number(x.text_value(), date1904());
        if (!n) throw error_result{error_code::value};
        return *n;
    }
    default: throw error_result{error_code::value};
    }
}

std::string context::to_text(const value& v0) const
{
    const value x = v0.is_scalar() ? v0 : scalar(v0);
    switch (x.kind()) {
    case value_kind::number: return number_to_text(x.number_value());
    case value_kind::boolean: return x.boolean_value() ? "TRUE" : "FALSE";
    case value_kind::text: return std::string(x.text_value());
    case value_kind::error: throw error_result{x.error_value()};
    default: return std::string();
    }
}

bool context::to_boolean(const value& v0) const
{
    const value x = v0.is_scalar() ? v0 : scalar(v0);
    switch (x.kind()) {
    case value_kind::number:
    case value_kind::boolean: return x.number_value() != 0;
    case value_kind::empty: return false;
    case value_kind::error: throw error_result{x.error_value()};
    case value_kind::text: {
        const std::string f = fold_case(x.text_value());
        if (f == "TRUE") return true;
        if (f == "FALSE") return false;
        throw error_result{error_code::value};
    }
    default: throw error_result{error_code::value};
    }
}

std::int64_t context::to_integer(const value& v) const
{
    const double d = std::trunc(to_number(v));
    if (!(d >= double(std::numeric_limits<std::int32_t>::min()) && d <= double(std::numeric_limits<std::int32_t>::max())))
        throw error_result{error_code::num};
    return std::int64_t(d);
}

value context::cell(std::int32_t sheet, std::int32_t row, std::int32_t column) const
{
    return calc_.cell_value(sheet, row, column);
}

void context::for_each(const value& v, function_ref<void(const value&)> visit) const
{
    if (v.is_reference()) {
        for (const area& a : v.areas())
            calc_.for_each_existing(a, [&](std::int32_t, std::int32_t, std::int32_t, const value& x) { visit(x); });
        return;
    }
    if (v.is_array()) {
        for (const value& x : v.array_value().items) visit(x);
        return;
    }
    visit(v);
}

void context::for_each_cell(const area& a,
                            function_ref<void(std::int32_t, std::int32_t, std::int32_t, const value&)> visit) const
{
    calc_.for_each_existing(a, visit);
}

std::shared_ptr<const matrix> context::to_matrix(const value& v) const
{
    if (v.is_array()) return v.shared_array();
    if (!v.is_reference()) {
        matrix m{1, 1, {v}};
        return std::make_shared<const matrix>(std::move(m));
    }
    const auto areas = v.areas();
    if (areas.size() != 1 || areas[0].first_sheet != areas[0].last_sheet) throw error_result{error_code::value};
    area a = areas[0];
    // Whole rows and columns are cut to the cells that exist.
    if (a.last_row == max_rows || a.last_column == max_columns) {
        const area cut = clamp_to_used(calc_, a);
        if (a.last_row == max_rows) a.last_row = cut.last_row;
        if (a.last_column == max_columns) a.last_column = cut.last_column;
    }
    if (std::int64_t(a.rows()) * a.columns() > max_array_items) throw error_result{error_code::num};
    matrix m{a.rows(), a.columns(), {}};
    m.items.resize(std::size_t(m.rows) * std::size_t(m.columns));
    calc_.for_each_existing(a, [&](std::int32_t, std::int32_t r, std::int32_t c, const value& x) {
        m.at(r - a.first_row, c - a.first_column) = x;
    });
    return std::make_shared<const matrix>(std::move(m));
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

calculation_summary calculate_workbook(sheet::workbook& book, double now, std::uint64_t seed)
{
    calculation calc(book, now, seed);
    calculation_summary s;
    s.formulas = calc.formula_count();
    s.uncalculable = calc.run();
    s.calculated = s.formulas - s.uncalculable;
    return s;
}

void clear_results(sheet::workbook& book)
{
    for (auto& ws : book.sheets) {
        std::vector<range_ref> arrays;
        for (auto& [r, rw] : ws.rows)
            for (auto& c : rw.cells)
                if (c.has_formula()) {
                    c.type = value_type::empty;
                    if (c.has_metadata) rw.set_metadata(c, rw.metadata_of(c).cell_record, 0);
                    if (c.formula < ws.formulas.size() && ws.formulas[c.formula].array)
                        arrays.push_back(*ws.formulas[c.formula].array);
                }
        // The other cells of an array formula hold its results too.
        for (const range_ref& a : arrays)
            for (auto it = ws.rows.lower_bound(a.first.row); it != ws.rows.end() && it->first <= a.last.row; ++it)
                for (auto& c : it->second.cells)
                    if (c.column >= a.first.column && c.column <= a.last.column && !c.has_formula())
                        c.type = value_type::empty;
    }
}

}  // namespace sheet::formula
