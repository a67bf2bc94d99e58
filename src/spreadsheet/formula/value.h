// The values that formulas compute with: number, text, Boolean, error, empty, an
// array of values, and a reference to cells.
//
// A value is what an expression gives before the function or operator that takes it
// decides what it wants: a reference stays a reference (SUM visits its cells, ROW
// reads its position, + takes one cell by implicit intersection), an array stays an
// array. Text is either owned or borrowed from the workbook's string table, which
// does not change while a workbook calculates, so that reading a text cell does not
// copy its characters.
//
// As a function argument, an empty value is an omitted argument (ROUND(2.5,) has an
// empty second argument); a blank cell arrives as a reference to it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "spreadsheet/model.h"

namespace sheet::formula {

using sheet::error_code;

enum class value_kind : std::uint8_t { empty, number, text, boolean, error, array, reference };

class value;

// A rectangle of values, row by row. Its elements are never arrays or references.
struct matrix {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::vector<value> items;  // rows * columns values, row by row

    const value& at(std::int32_t r, std::int32_t c) const;  // 0-based
    value& at(std::int32_t r, std::int32_t c);
};

// One rectangle of cells on one sheet, or on a run of sheets (a 3-D reference
// Sheet1:Sheet3!A1 has first_sheet < last_sheet). Rows and columns are 1-based and
// ordered (first <= last); whole columns run from row 1 to max_rows.
struct area {
    std::int32_t first_sheet = 0;  // 0-based sheet index
    std::int32_t last_sheet = 0;   // equal to first_sheet unless 3-D
    std::int32_t first_row = 1;
    std::int32_t first_column = 1;
    std::int32_t last_row = 1;
    std::int32_t last_column = 1;

    std::int32_t rows() const noexcept { return last_row - first_row + 1; }
    std::int32_t columns() const noexcept { return last_column - first_column + 1; }
    bool single_cell() const noexcept
    {
        return first_sheet == last_sheet && first_row == last_row && first_column == last_column;
    }
    bool contains(std::int32_t sheet, std::int32_t row, std::int32_t column) const noexcept
    {
        return sheet >= first_sheet && sheet <= last_sheet && row >= first_row && row <= last_row &&
               column >= first_column && column <= last_column;
    }
    friend bool operator==(const area&, const area&) = default;
};

// A reference: one area, or several (a union (A1:B2,D4) has more than one).
struct reference {
    std::vector<area> areas;
};

class value {
public:
    value() = default;  // empty

    static value number(double v)
    {
        value x(value_kind::number);
        x.number_ = v;
        return x;
    }
    static value boolean(bool b)
    {
        value x(value_kind::boolean);
        x.number_ = b ? 1 : 0;
        return x;
    }
    static value error(error_code e)
    {
        value x(value_kind::error);
        x.error_ = e;
        return x;
    }
    static value text(std::string t)
    {
        value x(value_kind::text);
        x.owned_ = std::move(t);
        return x;
    }
    // Text borrowed from storage that outlives the value (the workbook's string table
    // during a calculation, a parsed formula's literal).
    static value borrowed_text(std::string_view t)
    {
        value x(value_kind::text);
        x.borrowed_ = t;
        x.is_borrowed_ = true;
        return x;
    }
    static value array(matrix m)
    {
        value x(value_kind::array);
        x.array_ = std::make_shared<const matrix>(std::move(m));
        return x;
    }
    static value array(std::shared_ptr<const matrix> m)
    {
        value x(value_kind::array);
        x.array_ = std::move(m);
        return x;
    }
    static value ref(reference r)
    {
        if (r.areas.size() == 1) return ref(r.areas.front());
        value x(value_kind::reference);
        x.reference_ = std::make_shared<const reference>(std::move(r));
        return x;
    }
    // One area is kept in the value itself: most references are one area, and a
    // formula pushes one for every reference it names.
    static value ref(const area& a)
    {
        value x(value_kind::reference);
        x.single_ = a;
        x.single_count_ = 1;
        return x;
    }

    value_kind kind() const noexcept { return kind_; }
    bool is_empty() const noexcept { return kind_ == value_kind::empty; }
    bool is_number() const noexcept { return kind_ == value_kind::number; }
    bool is_text() const noexcept { return kind_ == value_kind::text; }
    bool is_boolean() const noexcept { return kind_ == value_kind::boolean; }
    bool is_error() const noexcept { return kind_ == value_kind::error; }
    bool is_array() const noexcept { return kind_ == value_kind::array; }
    bool is_reference() const noexcept { return kind_ == value_kind::reference; }
    // A number, text, Boolean, error or empty: not an array or reference.
    bool is_scalar() const noexcept { return kind_ < value_kind::array; }

    // The number of a number, 1 or 0 of a Boolean; 0 otherwise. No coercion of text:
    // see context::to_number for that.
    double number_value() const noexcept { return number_; }
    bool boolean_value() const noexcept { return number_ != 0; }
    error_code error_value() const noexcept { return error_; }
    // The characters of a text; empty for other kinds.
    std::string_view text_value() const noexcept { return is_borrowed_ ? borrowed_ : std::string_view(owned_); }
    const matrix& array_value() const noexcept { return *array_; }
    const std::shared_ptr<const matrix>& shared_array() const noexcept { return array_; }
    // The areas of a reference (empty for other kinds).
    std::span<const area> areas() const noexcept
    {
        if (reference_) return reference_->areas;
        return {&single_, std::size_t(single_count_)};
    }
    const reference& reference_value() const
    {
        if (!reference_) reference_ = std::make_shared<const reference>(reference{{areas().begin(), areas().end()}});
        return *reference_;
    }

private:
    explicit value(value_kind k) : kind_(k) {}

    value_kind kind_ = value_kind::empty;
    error_code error_ = error_code::null;
    bool is_borrowed_ = false;  // the text is borrowed_, not owned_
    double number_ = 0;
    std::string_view borrowed_;
    std::string owned_;
    std::shared_ptr<const matrix> array_;
    mutable std::shared_ptr<const reference> reference_;  // several areas (or asked for as a list)
    area single_;
    std::uint8_t single_count_ = 0;
};

inline const value& matrix::at(std::int32_t r, std::int32_t c) const
{
    return items[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c)];
}

inline value& matrix::at(std::int32_t r, std::int32_t c)
{
    return items[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c)];
}

// Raised by the helpers of function code (context::to_number and the like) to end a
// function with an error value; the evaluator turns it into that value.
struct error_result {
    error_code code;
};

// True for the "#N/A"-style text of an error value: "#DIV/0!".
inline std::string_view to_string(error_code e) noexcept { return sheet::error_text(e); }

}  // namespace sheet::formula
