// The state of one calculation of a workbook, as the evaluator and the lookup and
// criteria functions share it. Not for use outside the formula engine.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "spreadsheet/formula/functions.h"
#include "spreadsheet/formula/parser.h"

namespace sheet::formula {

// Where a lookup value first occurs in one row or column of a lookup range: built once
// per calculation for each range that an exact lookup searches.
struct lookup_index {
    std::unordered_map<double, std::int32_t> numbers;     // number -> first offset
    std::unordered_map<std::string, std::int32_t> texts;  // upper-case text -> first offset
    std::int32_t false_at = -1, true_at = -1;             // first Boolean offsets
    std::unordered_map<std::uint8_t, std::int32_t> errors;
    // The first offset of a value, -1 when none.
    std::int32_t find(const value& v) const;
};

// The cells of one area that hold something, in row order, read once per calculation
// for the criteria functions, with an index of equal values built on first use.
struct area_cells {
    std::vector<std::int32_t> rows, columns;
    std::vector<value> values;
    bool read_failed = false;  // a formula cell of the area has no result
    bool indexed = false;
    std::unordered_map<double, std::vector<std::uint32_t>> numbers;  // numbers, and text read as numbers
    std::unordered_map<std::string, std::vector<std::uint32_t>> texts;  // upper-case texts
    std::vector<std::uint32_t> trues, falses;
    // Positions of the values equal to v as a criterion sees equality; nullptr for none.
    const std::vector<std::uint32_t>* equal_to(const value& v);
};

class calculation : public environment {
public:
    calculation(sheet::workbook& book, double now, std::uint64_t seed);

    sheet::workbook& book;
    double now;
    std::mt19937_64 random;

    // Evaluates every formula; returns the number left without a result.
    std::uint64_t run();
    std::uint64_t formula_count() const noexcept { return nodes_.size(); }

    // The value of a cell, evaluating a formula cell first when its turn has not come.
    value cell_value(std::int32_t sheet, std::int32_t row, std::int32_t column);
    // The last row and column that hold a cell on a sheet (0 when empty), for bounding
    // whole-row and whole-column references.
    std::int32_t last_row(std::int32_t sheet) const noexcept;
    std::int32_t last_column(std::int32_t sheet) const noexcept;
    // Visits the cells of an area that exist, in row order.
    void for_each_existing(const area& a,
                           function_ref<void(std::int32_t, std::int32_t, std::int32_t, const value&)> visit);

    // The index of the values in row/column `offset` of an area (by_rows: the values
    // down a column, as VLOOKUP and MATCH over a column search them).
    const lookup_index& index_of(const area& a, bool down_column, std::int32_t offset);

    // The cells of an area (of one sheet) that hold something, shared by every
    // criteria function that reads the same area in this calculation.
    area_cells& cells_of(const area& a);

    // Compiles formula text seen from a cell (INDIRECT of a name or a reference text).
    compiled compile_text(std::string_view text, std::int32_t sheet, std::int32_t row, std::int32_t column);
    // The reference that a text names, as INDIRECT reads it (A1 or R1C1 style, the
    // latter relative to the formula's cell); #REF! when the text names none.
    value reference_from_text(const std::string& text, bool a1, context& cx);
    // Evaluates compiled code for a cell; the result may be a reference or an array.
    value evaluate(const compiled& c, context& cx);

    // environment
    std::int32_t sheet_index(std::string_view name) const override;
    std::int32_t defined_name(std::string_view name, std::int32_t sheet, std::int32_t qualified_sheet) const override;
    const table_info* table(std::string_view name, std::int32_t sheet, std::int32_t row, std::int32_t column) const override;

private:
    enum class state : std::uint8_t { pending, expanded, done, failed };
    struct node {
        std::int32_t sheet, row, column;
        std::uint32_t formula;
        compiled code;
        state st = state::pending;
        bool circular = false;
        std::optional<range_ref> array;
        sheet::cell* at = nullptr;  // cells do not move while a workbook calculates
    };
    struct sheet_index_data {
        // Formula cells by column: (row, node) in row order. Array formulas list every
        // cell of their range.
        std::map<std::int32_t, std::vector<std::pair<std::int32_t, std::uint32_t>>> by_column;
        std::vector<std::uint32_t> node_of_formula;  // by cell::formula
        std::vector<std::uint32_t> arrays;           // nodes of array formulas
        std::int32_t last_row = 0, last_column = 0;
    };

    program code_;
    std::vector<node> nodes_;
    std::vector<sheet_index_data> sheets_;
    std::vector<table_info> tables_;
    std::vector<std::string> table_names_;
    std::vector<std::optional<compiled>> names_;  // compiled lazily
    std::unordered_multimap<std::string, std::size_t> name_index_;  // upper-case name -> index
    std::vector<std::uint8_t> name_busy_;
    std::map<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, bool, std::int32_t>,
             std::unique_ptr<lookup_index>>
        lookups_;
    std::map<std::pair<std::string, std::int32_t>, compiled> indirect_;  // texts INDIRECT compiled
    std::map<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t>, std::unique_ptr<area_cells>>
        area_cells_;
    std::vector<std::vector<value>> stacks_;  // one per evaluation depth
    std::deque<std::vector<std::uint32_t>> settle_buffers_;  // two per nesting of settle
    std::size_t settle_depth_ = 0;
    int depth_ = 0;
    bool reading_failed_ = false;  // the formula being evaluated read a cell without result
    std::int64_t array_work_ = 0;  // array elements computed by the formula being evaluated

    void index_sheets();
    compiled compile_name(std::uint32_t index, std::int32_t sheet);
    void read_tables();
    std::uint32_t node_at(std::int32_t sheet, std::int32_t row, std::int32_t column, const sheet::cell* c) const;
    value value_of_cell(std::int32_t sheet, std::int32_t row, std::int32_t column, const sheet::cell& c);
    void settle(std::uint32_t start);
    void precedents(const compiled& c, std::vector<std::uint32_t>& out, int name_depth);
    void formulas_in(const area& a, std::vector<std::uint32_t>& out) const;
    void evaluate_node(std::uint32_t n);
    void store(const node& nd, const value& result, bool failed);
    value read_model_cell(const sheet::worksheet& ws, const sheet::cell& c) const;
    value run_code(const program& p, std::uint32_t begin, std::uint32_t end, context& cx);
    value name_value(std::uint32_t index, context& cx);
};

// Areas of a value with whole columns and rows cut to the cells that exist.
area clamp_to_used(calculation& calc, const area& a);

}  // namespace sheet::formula
