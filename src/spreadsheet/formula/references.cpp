// Reference rewriting over formula text in the A1 grammar of ECMA-376-1 section 18.17.
//
// The scanner walks the text once and copies it to the output token by token.
// Only the tokens that can hold a cell reference are looked at closely: a run of
// name characters, a "$", or digits (whole rows such as 5:7). Everything whose
// letters could look like a reference but is not one is skipped as a unit: string
// literals ("A1"), quoted sheet names ('A1'!), error literals (#REF!), bracketed
// groups (structured references and external workbook indexes), numbers (1E+10)
// and names followed by "(" (functions) or "[" (tables). A reference that keeps its
// value is copied as it was written; one that changes is written anew in upper case.

#include "spreadsheet/formula/references.h"

#include "rtl/exceptions.h"

#include <cstring>

namespace sheet::formula {

namespace {

bool is_letter(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Characters that may begin a defined name, a function name, an unquoted sheet name
// or a cell reference. Bytes of multi-byte UTF-8 sequences count as letters.
bool is_name_start(char c) noexcept
{
    return is_letter(c) || c == '_' || c == '\\' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool is_name_char(char c) noexcept
{
    return is_name_start(c) || is_digit(c) || c == '.' || c == '?';
}

char ascii_upper(char c) noexcept
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i]))
            return false;
    return true;
}

// End of the run of name characters starting at pos.
size_t scan_name(std::string_view s, size_t pos) noexcept
{
    while (pos < s.size() && is_name_char(s[pos]))
        ++pos;
    return pos;
}

// Past the closing quote of a literal opened at pos, where the quote character is
// escaped by doubling it ("say ""hi""", 'Bob''s'). An unterminated literal runs to the end.
size_t skip_quoted(std::string_view s, size_t pos, char quote) noexcept
{
    size_t i = pos + 1;
    while (i < s.size()) {
        if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return s.size();
}

// Past the "]" that closes the "[" at pos, counting nested brackets. Inside a
// structured reference an apostrophe escapes the character after it (Table1['[x']]).
size_t skip_brackets(std::string_view s, size_t pos) noexcept
{
    int depth = 0;
    size_t i = pos;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'') {
            i += 2;
            continue;
        }
        if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (--depth == 0)
                return i + 1;
        }
        ++i;
    }
    return s.size();
}

// Past an error literal at pos: #REF!, #N/A, #DIV/0!, #NAME?, #NULL!, #SPILL! ...
size_t skip_error(std::string_view s, size_t pos) noexcept
{
    size_t i = pos + 1;
    while (i < s.size() && (is_letter(s[i]) || is_digit(s[i]) || s[i] == '/' || s[i] == '_'))
        ++i;
    if (i < s.size() && (s[i] == '!' || s[i] == '?'))
        ++i;
    return i;
}

// Past a number at pos: 12, 1.5, .5, 1E+10, 2.5e-3.
size_t skip_number(std::string_view s, size_t pos) noexcept
{
    size_t i = pos;
    while (i < s.size() && is_digit(s[i]))
        ++i;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i]))
            ++i;
    }
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        if (j < s.size() && is_digit(s[j])) {
            while (j < s.size() && is_digit(s[j]))
                ++j;
            i = j;
        }
    }
    return i;
}

// One end of a reference: a cell (B5), a column (B) or a row (5), each part
// optionally absolute.
struct ref_part {
    int column = 0; // 0: no column part
    int row = 0;    // 0: no row part
    bool column_absolute = false;
    bool row_absolute = false;
};

enum class ref_kind { cell, area, rows, columns };

struct ref {
    ref_kind kind = ref_kind::cell;
    ref_part first;
    ref_part last; // equals first for a single cell
    size_t end = 0;
};

// Reads one end of a reference at pos into part; returns the position after it, or
// 0 when the text there is not one (more than three letters, a row or column outside
// the sheet, or a name character, "(" or "[" right after it).
size_t parse_part(std::string_view s, size_t pos, ref_part& part) noexcept
{
    const size_t n = s.size();
    size_t i = pos;
    bool first_dollar = false;
    if (i < n && s[i] == '$') {
        first_dollar = true;
        ++i;
    }
    const size_t letters_start = i;
    int column = 0;
    while (i < n && is_letter(s[i])) {
        if (i - letters_start == 3)
            return 0;
        column = column * 26 + (ascii_upper(s[i]) - 'A' + 1);
        ++i;
    }
    const bool has_column = i > letters_start;
    if (has_column && column > max_columns)
        return 0;
    bool second_dollar = false;
    if (has_column && i < n && s[i] == '$') {
        second_dollar = true;
        ++i;
    }
    const size_t digits_start = i;
    int row = 0;
    while (i < n && is_digit(s[i])) {
        if (i - digits_start == 7)
            return 0;
        row = row * 10 + (s[i] - '0');
        ++i;
    }
    const bool has_row = i > digits_start;
    if (!has_column && !has_row)
        return 0;
    if (second_dollar && !has_row)
        return 0;
    if (has_row && (row < 1 || row > max_rows))
        return 0;
    if (i < n && (is_name_char(s[i]) || s[i] == '(' || s[i] == '['))
        return 0;
    part.column = has_column ? column : 0;
    part.row = has_row ? row : 0;
    part.column_absolute = has_column && first_dollar;
    part.row_absolute = has_column ? second_dollar : first_dollar;
    return i;
}

// Reads a reference at pos: a cell, a cell range, whole rows or whole columns.
bool parse_ref(std::string_view s, size_t pos, ref& out) noexcept
{
    ref_part a;
    const size_t after_a = parse_part(s, pos, a);
    if (after_a == 0)
        return false;
    ref_part b;
    size_t after_b = 0;
    if (after_a < s.size() && s[after_a] == ':')
        after_b = parse_part(s, after_a + 1, b);
    const bool a_cell = a.column != 0 && a.row != 0;
    const bool a_column = a.column != 0 && a.row == 0;
    const bool a_row = a.column == 0 && a.row != 0;
    if (after_b != 0) {
        const bool b_cell = b.column != 0 && b.row != 0;
        const bool b_column = b.column != 0 && b.row == 0;
        const bool b_row = b.column == 0 && b.row != 0;
        if ((a_cell && b_cell) || (a_column && b_column) || (a_row && b_row)) {
            out.kind = a_cell ? ref_kind::area : (a_column ? ref_kind::columns : ref_kind::rows);
            out.first = a;
            out.last = b;
            out.end = after_b;
            return true;
        }
    }
    if (!a_cell)
        return false;
    out.kind = ref_kind::cell;
    out.first = a;
    out.last = a;
    out.end = after_a;
    return true;
}

void append_column(std::string& out, int column)
{
    char letters[3];
    int count = 0;
    while (column > 0) {
        const int digit = (column - 1) % 26;
        letters[count++] = static_cast<char>('A' + digit);
        column = (column - 1) / 26;
    }
    while (count > 0)
        out += letters[--count];
}

void append_row(std::string& out, int row)
{
    char digits[8];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + row % 10);
        row /= 10;
    } while (row > 0);
    while (count > 0)
        out += digits[--count];
}

void append_part(std::string& out, const ref_part& part)
{
    if (part.column != 0) {
        if (part.column_absolute)
            out += '$';
        append_column(out, part.column);
    }
    if (part.row != 0) {
        if (part.row_absolute)
            out += '$';
        append_row(out, part.row);
    }
}

void append_ref(std::string& out, const ref& r)
{
    append_part(out, r.first);
    if (r.kind != ref_kind::cell) {
        out += ':';
        append_part(out, r.last);
    }
}

enum class outcome { unchanged, changed, invalid };

// Whether a quoted sheet prefix ('My sheet', 'Bob''s', 'Jan:Mar', '[1]Data') names
// target alone. The text is the inside of the quotes, apostrophes still doubled.
bool quoted_prefix_names(std::string_view quoted, std::string_view target)
{
    // Undoubling apostrophes needs a copy; most names have none.
    std::string undoubled;
    std::string_view name = quoted;
    if (quoted.find('\'') != std::string_view::npos) {
        for (size_t i = 0; i < quoted.size(); ++i) {
            undoubled += quoted[i];
            if (quoted[i] == '\'' && i + 1 < quoted.size() && quoted[i + 1] == '\'')
                ++i;
        }
        name = undoubled;
    }
    // A sheet name can hold neither brackets nor colons: a "[" starts another
    // workbook's index, a ":" separates the ends of a 3-D reference.
    if (name.find('[') != std::string_view::npos)
        return false;
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos)
        return equals_ignoring_case(name, target);
    return equals_ignoring_case(name.substr(0, colon), target)
        && equals_ignoring_case(name.substr(colon + 1), target);
}

// Copies formula text while handing each reference to fn(ref&, bool names_target),
// which may change it in place. names_target says whether the reference lies on
// `target`: unqualified ones do when local_is_target, qualified ones when their
// sheet prefix names it.
template <class Fn>
std::string rewrite(std::string_view s, bool local_is_target, std::string_view target, Fn&& fn)
{
    const size_t n = s.size();
    std::string out;
    out.reserve(n + 16);
    bool names_target = local_is_target;
    size_t i = 0;
    while (i < n) {
        const char c = s[i];
        bool prefix = false; // a sheet prefix was just copied; it governs the next token
        if (c == '"') {
            const size_t e = skip_quoted(s, i, '"');
            out.append(s, i, e - i);
            i = e;
        } else if (c == '\'') {
            const size_t e = skip_quoted(s, i, '\'');
            if (e < n && s[e] == '!' && e - i >= 2) {
                names_target = quoted_prefix_names(s.substr(i + 1, e - i - 2), target);
                prefix = true;
                out.append(s, i, e + 1 - i);
                i = e + 1;
            } else {
                out.append(s, i, e - i);
                i = e;
            }
        } else if (c == '[') {
            // At the start of a token a bracketed group is another workbook's index
            // ([1]Sheet1!A1, [1]!Name) or a table-less structured reference; in both
            // cases nothing in or after it names a cell of this workbook.
            size_t e = skip_brackets(s, i);
            if (e < n && s[e] == '!') {
                ++e;
                prefix = true;
            } else if (e < n && is_name_start(s[e])) {
                size_t sheet_end = scan_name(s, e);
                if (sheet_end < n && s[sheet_end] == ':' && sheet_end + 1 < n && is_name_start(s[sheet_end + 1]))
                    sheet_end = scan_name(s, sheet_end + 1);
                if (sheet_end < n && s[sheet_end] == '!') {
                    e = sheet_end + 1;
                    prefix = true;
                }
            }
            if (prefix)
                names_target = false;
            out.append(s, i, e - i);
            i = e;
        } else if (c == '#') {
            const size_t e = skip_error(s, i);
            out.append(s, i, e - i);
            i = e;
        } else if (is_name_start(c) || is_digit(c)) {
            if (is_name_start(c)) {
                // Sheet1!A1 or the 3-D form Sheet1:Sheet3!A1.
                const size_t e = scan_name(s, i);
                if (e < n && s[e] == '!') {
                    names_target = equals_ignoring_case(s.substr(i, e - i), target);
                    prefix = true;
                    out.append(s, i, e + 1 - i);
                    i = e + 1;
                } else if (e + 1 < n && s[e] == ':' && is_name_start(s[e + 1])) {
                    const size_t e2 = scan_name(s, e + 1);
                    if (e2 < n && s[e2] == '!') {
                        names_target = equals_ignoring_case(s.substr(i, e - i), target)
                            && equals_ignoring_case(s.substr(e + 1, e2 - e - 1), target);
                        prefix = true;
                        out.append(s, i, e2 + 1 - i);
                        i = e2 + 1;
                    }
                }
            }
            if (!prefix) {
                ref r;
                if (parse_ref(s, i, r)) {
                    switch (fn(r, names_target)) {
                    case outcome::unchanged:
                        out.append(s, i, r.end - i);
                        break;
                    case outcome::changed:
                        append_ref(out, r);
                        break;
                    case outcome::invalid:
                        out += "#REF!";
                        break;
                    }
                    i = r.end;
                } else if (is_digit(c)) {
                    const size_t e = skip_number(s, i);
                    out.append(s, i, e - i);
                    i = e;
                } else {
                    // A defined name, a function name, a Boolean, or a table name
                    // with its structured reference.
                    size_t e = scan_name(s, i);
                    if (e < n && s[e] == '[')
                        e = skip_brackets(s, e);
                    out.append(s, i, e - i);
                    i = e;
                }
            }
        } else if (c == '.' && i + 1 < n && is_digit(s[i + 1])) {
            const size_t e = skip_number(s, i);
            out.append(s, i, e - i);
            i = e;
        } else {
            out += c;
            ++i;
        }
        if (!prefix)
            names_target = local_is_target;
    }
    return out;
}

void check_insertion(int at, int count)
{
    if (at < 1 || at > max_rows)
        throw EArgumentError("Cannot insert rows before row " + std::to_string(at) + ": rows are numbered 1 to "
                             + std::to_string(max_rows));
    if (count < 0)
        throw EArgumentError("Cannot insert " + std::to_string(count) + " rows: the count must not be negative");
}

// Row insertion applied to one reference: rows at or below `at` move down by
// `count`. A range keeps whatever part of it stays on the sheet.
struct row_shift {
    int at;
    int count;

    outcome operator()(ref& r, bool names_target) const
    {
        if (!names_target || r.kind == ref_kind::columns)
            return outcome::unchanged;
        const long long first = r.first.row >= at ? static_cast<long long>(r.first.row) + count : r.first.row;
        const long long last = r.last.row >= at ? static_cast<long long>(r.last.row) + count : r.last.row;
        if (first == r.first.row && last == r.last.row)
            return outcome::unchanged;
        if (first > max_rows && last > max_rows)
            return outcome::invalid;
        r.first.row = static_cast<int>(first > max_rows ? max_rows : first);
        r.last.row = static_cast<int>(last > max_rows ? max_rows : last);
        return outcome::changed;
    }
};

// A formula copied by (drow, dcol): relative parts move, absolute parts stay.
struct offset_move {
    int drow;
    int dcol;

    static bool move(int& value, int delta, int limit)
    {
        const long long moved = static_cast<long long>(value) + delta;
        if (moved < 1 || moved > limit)
            return false;
        value = static_cast<int>(moved);
        return true;
    }

    bool move_part(ref_part& part) const
    {
        if (part.column != 0 && !part.column_absolute && !move(part.column, dcol, max_columns))
            return false;
        if (part.row != 0 && !part.row_absolute && !move(part.row, drow, max_rows))
            return false;
        return true;
    }

    outcome operator()(ref& r, bool) const
    {
        const ref before = r;
        if (!move_part(r.first) || !move_part(r.last))
            return outcome::invalid;
        const bool same = r.first.row == before.first.row && r.first.column == before.first.column
            && r.last.row == before.last.row && r.last.column == before.last.column;
        return same ? outcome::unchanged : outcome::changed;
    }
};

} // namespace

int column_number(std::string_view letters) noexcept
{
    if (letters.empty() || letters.size() > 3)
        return 0;
    int column = 0;
    for (const char c : letters) {
        if (!is_letter(c))
            return 0;
        column = column * 26 + (ascii_upper(c) - 'A' + 1);
    }
    return column <= max_columns ? column : 0;
}

std::string column_name(int column)
{
    if (column < 1 || column > max_columns)
        throw EArgumentError("Column " + std::to_string(column) + " is outside the sheet: columns are numbered 1 to "
                             + std::to_string(max_columns));
    std::string out;
    append_column(out, column);
    return out;
}

std::optional<cell_ref> parse_cell(std::string_view text) noexcept
{
    ref r;
    if (!parse_ref(text, 0, r) || r.end != text.size() || r.kind != ref_kind::cell)
        return std::nullopt;
    return cell_ref{r.first.row, r.first.column, r.first.row_absolute, r.first.column_absolute};
}

std::string format_cell(const cell_ref& cell)
{
    if (cell.row < 1 || cell.row > max_rows || cell.column < 1 || cell.column > max_columns)
        throw EArgumentError("Cell at row " + std::to_string(cell.row) + ", column " + std::to_string(cell.column)
                             + " is outside the sheet");
    std::string out;
    append_part(out, ref_part{cell.column, cell.row, cell.column_absolute, cell.row_absolute});
    return out;
}

std::optional<range_ref> parse_range(std::string_view text) noexcept
{
    ref r;
    if (!parse_ref(text, 0, r) || r.end != text.size() || (r.kind != ref_kind::cell && r.kind != ref_kind::area))
        return std::nullopt;
    return range_ref{
        cell_ref{r.first.row, r.first.column, r.first.row_absolute, r.first.column_absolute},
        cell_ref{r.last.row, r.last.column, r.last.row_absolute, r.last.column_absolute},
    };
}

std::string format_range(const range_ref& range)
{
    std::string out = format_cell(range.first);
    if (range.last != range.first) {
        out += ':';
        out += format_cell(range.last);
    }
    return out;
}

std::string shift_rows(std::string_view formula, std::string_view host, std::string_view target, int at,
                       int count)
{
    check_insertion(at, count);
    const bool local_is_target = !host.empty() && equals_ignoring_case(host, target);
    // Most formulas on other sheets name no sheet at all; they cannot change.
    if (count == 0 || (!local_is_target && std::memchr(formula.data(), '!', formula.size()) == nullptr))
        return std::string(formula);
    return rewrite(formula, local_is_target, target, row_shift{at, count});
}

std::string shift_range(std::string_view range, int at, int count)
{
    check_insertion(at, count);
    ref r;
    if (!parse_ref(range, 0, r) || r.end != range.size())
        throw EConvertError("\"" + std::string(range) + "\" is not a cell range");
    switch (row_shift{at, count}(r, true)) {
    case outcome::unchanged:
        return std::string(range);
    case outcome::invalid:
        return {};
    case outcome::changed:
        break;
    }
    std::string out;
    append_ref(out, r);
    return out;
}

std::string shift_sqref(std::string_view sqref, int at, int count)
{
    check_insertion(at, count);
    std::string out;
    out.reserve(sqref.size() + 8);
    size_t i = 0;
    while (i < sqref.size()) {
        if (sqref[i] == ' ') {
            ++i;
            continue;
        }
        size_t e = sqref.find(' ', i);
        if (e == std::string_view::npos)
            e = sqref.size();
        ref r;
        const std::string_view item = sqref.substr(i, e - i);
        if (!parse_ref(item, 0, r) || r.end != item.size())
            throw EConvertError("\"" + std::string(item) + "\" in the range list \"" + std::string(sqref)
                                + "\" is not a cell range");
        const outcome o = row_shift{at, count}(r, true);
        if (o != outcome::invalid) {
            if (!out.empty())
                out += ' ';
            if (o == outcome::unchanged)
                out.append(item);
            else
                append_ref(out, r);
        }
        i = e;
    }
    return out;
}

std::string translate(std::string_view formula, int drow, int dcol)
{
    if (drow == 0 && dcol == 0)
        return std::string(formula);
    return rewrite(formula, true, std::string_view(), offset_move{drow, dcol});
}

} // namespace sheet::formula
