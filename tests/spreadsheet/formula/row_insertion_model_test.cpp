// Row insertion in formula text checked against a brute-force model.
//
// The model keeps each sheet as a grid of cell identities (rows as a vector) and
// inserts blank rows into it for real; a reference is then re-resolved by looking
// up where the cells it named have gone. Random formulas over a 20 x 5 area of two
// sheets mix plain, absolute, qualified and 3-D references, ranges, whole rows and
// columns with strings, names, functions and numbers that must not change.

#include <gtest/gtest.h>

#include "spreadsheet/formula/references.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace sheet::formula {
namespace {

constexpr int grid_rows = 20;
constexpr int grid_columns = 5;

// One sheet's cells as identities; row r, column c (1-based) starts as id (r-1)*columns + c-1.
// Inserted rows hold -1.
class grid_model {
public:
    grid_model()
    {
        for (int r = 0; r < grid_rows; ++r) {
            std::vector<int> row;
            for (int c = 0; c < grid_columns; ++c)
                row.push_back(r * grid_columns + c);
            rows_.push_back(std::move(row));
        }
    }

    void insert_rows(int at, int count)
    {
        rows_.insert(rows_.begin() + (at - 1), count, std::vector<int>(grid_columns, -1));
    }

    // Where the cell that started at (row, column) is now, found by searching the grid.
    std::pair<int, int> where(int row, int column) const
    {
        const int id = (row - 1) * grid_columns + (column - 1);
        for (size_t r = 0; r < rows_.size(); ++r)
            for (size_t c = 0; c < rows_[r].size(); ++c)
                if (rows_[r][c] == id)
                    return {static_cast<int>(r) + 1, static_cast<int>(c) + 1};
        ADD_FAILURE() << "cell lost from the model";
        return {0, 0};
    }

private:
    std::vector<std::vector<int>> rows_;
};

struct piece {
    std::string before; // as written
    std::string after;  // as the model expects it after the insertion
};

class formula_generator {
public:
    formula_generator(std::mt19937& random, const grid_model& host, const grid_model& data)
        : random_(random), host_(host), data_(data)
    {
    }

    piece next()
    {
        switch (pick(0, 9)) {
        case 0:
        case 1:
            return cell_ref_piece();
        case 2:
        case 3:
            return area_piece();
        case 4:
            return whole_rows_piece();
        case 5:
            return whole_columns_piece();
        case 6: {
            // A string holding reference-like text.
            const piece inner = cell_ref_piece();
            const std::string text = "\"" + inner.before + " ''x''\"";
            return {text, text};
        }
        case 7: {
            // A function around a reference.
            static const char* functions[] = {"SUM(", "LOG10(", "_xlfn.STDEV.S(", "ABS("};
            const std::string name = functions[pick(0, 3)];
            const piece inner = area_piece();
            return {name + inner.before + ")", name + inner.after + ")"};
        }
        case 8: {
            static const char* constants[] = {"1E+10", "2.5", "TRUE", "#N/A", "Tax_2024", "XFE3", "A1048577",
                                              "Table1[B3]", "[1]Data!B3", "Sheet1:Data!B3"};
            const std::string text = constants[pick(0, 9)];
            return {text, text};
        }
        default: {
            // A reference into a sheet that is never the insertion target.
            const std::string text = "Other!B" + std::to_string(pick(1, grid_rows));
            return {text, text};
        }
        }
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

    // The sheet a reference names: unqualified or qualified for the host ("Sheet 1"), or the data sheet.
    std::pair<std::string, const grid_model*> sheet_prefix()
    {
        static const char* host_prefixes[] = {"", "", "'Sheet 1'!", "'SHEET 1'!"};
        static const char* data_prefixes[] = {"Data!", "data!", "'Data'!"};
        if (pick(0, 1) == 0)
            return {host_prefixes[pick(0, 3)], &host_};
        return {data_prefixes[pick(0, 2)], &data_};
    }

    static std::string cell_text(int row, int column, bool row_absolute, bool column_absolute)
    {
        std::string text;
        if (column_absolute)
            text += '$';
        text += static_cast<char>('A' + column - 1);
        if (row_absolute)
            text += '$';
        text += std::to_string(row);
        return text;
    }

    // A cell, plus its text after the model resolved it on `grid`.
    piece cell_on(const grid_model& grid)
    {
        const int row = pick(1, grid_rows);
        const int column = pick(1, grid_columns);
        const bool row_absolute = pick(0, 1) == 1;
        const bool column_absolute = pick(0, 1) == 1;
        const auto [new_row, new_column] = grid.where(row, column);
        return {cell_text(row, column, row_absolute, column_absolute),
                cell_text(new_row, new_column, row_absolute, column_absolute)};
    }

    piece cell_ref_piece()
    {
        const auto [prefix, grid] = sheet_prefix();
        const piece cell = cell_on(*grid);
        return {prefix + cell.before, prefix + cell.after};
    }

    // Two corners, in either order; the inserted rows between them join the range.
    piece area_piece()
    {
        const auto [prefix, grid] = sheet_prefix();
        const piece first = cell_on(*grid);
        const piece last = cell_on(*grid);
        return {prefix + first.before + ":" + last.before, prefix + first.after + ":" + last.after};
    }

    piece whole_rows_piece()
    {
        const auto [prefix, grid] = sheet_prefix();
        int first = pick(1, grid_rows);
        int last = pick(1, grid_rows);
        if (first > last)
            std::swap(first, last);
        const std::string dollar = pick(0, 1) == 1 ? "$" : "";
        const int new_first = grid->where(first, 1).first;
        const int new_last = grid->where(last, 1).first;
        return {prefix + dollar + std::to_string(first) + ":" + dollar + std::to_string(last),
                prefix + dollar + std::to_string(new_first) + ":" + dollar + std::to_string(new_last)};
    }

    piece whole_columns_piece()
    {
        const auto [prefix, grid] = sheet_prefix();
        (void)grid;
        const char first = static_cast<char>('A' + pick(0, grid_columns - 1));
        const std::string text = prefix + first + ":$" + static_cast<char>(first + pick(0, 'E' - first));
        return {text, text};
    }

    std::mt19937& random_;
    const grid_model& host_;
    const grid_model& data_;
};

TEST(row_insertion_model, random_formulas_agree_with_re_resolved_cells)
{
    std::mt19937 random(20240611);
    static const char* operators[] = {"+", "-", "*", "&", ",", " ", "^", "="};
    for (int trial = 0; trial < 3000; ++trial) {
        const int at = std::uniform_int_distribution<int>(1, grid_rows + 1)(random);
        const int count = std::uniform_int_distribution<int>(1, 4)(random);
        const bool host_is_target = trial % 2 == 0;

        grid_model host;
        grid_model data;
        (host_is_target ? host : data).insert_rows(at, count);

        formula_generator generator(random, host, data);
        std::string formula;
        std::string expected;
        const int pieces = std::uniform_int_distribution<int>(1, 6)(random);
        for (int p = 0; p < pieces; ++p) {
            if (p > 0) {
                const char* op = operators[std::uniform_int_distribution<int>(0, 7)(random)];
                formula += op;
                expected += op;
            }
            const piece next = generator.next();
            formula += next.before;
            expected += next.after;
        }

        const char* target = host_is_target ? "sheet 1" : "DATA";
        ASSERT_EQ(shift_rows(formula, "Sheet 1", target, at, count), expected)
            << formula << "\n  rows inserted: " << count << " before row " << at << " of " << target;
    }
}

} // namespace
} // namespace sheet::formula
