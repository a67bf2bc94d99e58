#include "spreadsheet/automation_host.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <vector>

#include "automation/automation.h"
#include "automation/dispatch.h"
#include "rtl/text.h"
#include "spreadsheet/engine.h"

namespace {

using sheet::cell_ref;
using sheet::range_ref;

constexpr HRESULT HostError = DISP_E_EXCEPTION;

[[noreturn]] void Fail(std::string_view member, const std::string& what, HRESULT code = HostError)
{
    throw EOleException(std::string(member) + ": " + what, code, "Sheetcast spreadsheet host");
}

// Runs what reads, saves or shows a file. Its failures are the user's to act on (the
// file, and what is wrong with it), so they keep their own words, without the member's
// name that a programming error carries.
template <class F>
auto FileOperation(F&& operation)
{
    try {
        return operation();
    } catch (const sheet::error& e) {
        throw EOleException(e.Message, HostError, "Sheetcast spreadsheet host");
    }
}

// One workbook of an application, with the name it is shown under.
struct THostBook {
    sheet::workbook Book;
    std::string Name;
    std::string SavedPath;  // the file it was last saved to; empty while never saved
    bool Shown = false;
};

// What one application object holds. Objects of its object model share it, so a
// range stays usable for as long as someone refers to it.
struct THostState {
    bool EnableEvents = true;
    bool Visible = false;
    std::vector<std::shared_ptr<THostBook>> Books;
};

// New workbooks are named after their template plus a number that counts up for each
// template over the life of the program ("DatasetDemo1", "DatasetDemo2").
std::string NextWorkbookName(const std::string& templatePath)
{
    static std::unordered_map<std::string, int, text::TextHash, text::TextEqual> counters;
    std::string base = path::ExtractFileName(templatePath);
    if (const auto dot = base.find_last_of('.'); dot != std::string::npos && dot > 0)
        base.erase(dot);
    return base + std::to_string(++counters[base]);
}

// Dates: automation counts days from 1899-12-30; a workbook counts them from 1900-01-00
// (with the fictitious 1900-02-29 as day 60) or, in the 1904 system, from 1904-01-01.
double DateFromSerial(const sheet::workbook& book, double serial)
{
    if (book.date1904)
        return serial + 1462;
    return serial < 60 && serial >= 1 ? serial + 1 : serial;
}

double SerialFromDate(const sheet::workbook& book, double date)
{
    if (book.date1904)
        return date - 1462;
    return date < 61 && date >= 2 ? date - 1 : date;
}

TCellError ToAutomationError(sheet::error_code e)
{
    return static_cast<TCellError>(2000 + static_cast<int>(e));
}

Variant ToVariant(const sheet::workbook& book, const sheet::cell_value& v)
{
    switch (v.type) {
    case sheet::value_type::empty: return {};
    case sheet::value_type::number:
        return v.is_date ? Variant(TDateTime(DateFromSerial(book, v.number))) : Variant(v.number);
    case sheet::value_type::text: return Variant(v.text);
    case sheet::value_type::boolean: return Variant(v.number != 0);
    case sheet::value_type::error: return Variant::Error(ToAutomationError(v.error));
    }
    return {};
}

// The engine's form of an error value, or the failure of a value no cell can hold.
sheet::input_value ErrorOrFailure(const Variant& v, std::string_view member)
{
    if (v.VarType() != varError)
        Fail(member, "a cell cannot hold a value of type " + VarTypeName(v.VarType()), DISP_E_TYPEMISMATCH);
    const int code = v.AsError() - 2000;
    if (code < 0 || code > 0x2B || !sheet::parse_error(CellErrorText(v.AsError())))
        Fail(member, "the error value " + std::to_string(v.AsError()) + " is no cell error", DISP_E_TYPEMISMATCH);
    return sheet::input_value::from_error(static_cast<sheet::error_code>(code));
}

// The engine's form of a value to write; text is referred to, not copied. The values are
// read as held (TryGet), not converted, and the rare kinds are handled apart, so that this
// stays small enough to be made inline in the loop over a table's millions of elements.
sheet::input_value ToInput(const sheet::workbook& book, const Variant& v, std::string_view member)
{
    switch (v.VarType()) {
    case varEmpty:
    case varNull: return sheet::input_value::empty();
    case varBoolean: return sheet::input_value::from_boolean(*v.TryGet<bool>());
    case varInteger: return sheet::input_value::from_number(*v.TryGet<std::int32_t>());
    case varInt64: return sheet::input_value::from_number(static_cast<double>(*v.TryGet<std::int64_t>()));
    case varDouble: return sheet::input_value::from_number(*v.TryGet<double>());
    case varCurrency: return sheet::input_value::from_number(v.AsDouble());
    case varDate: return sheet::input_value::from_date(SerialFromDate(book, v.TryGet<TDateTime>()->Value));
    case varUString: {
        // Empty text empties the cell, as a spreadsheet program does when it is typed or
        // assigned.
        const std::string_view text = *v.TryText();
        return text.empty() ? sheet::input_value::empty() : sheet::input_value::from_text(text);
    }
    default: return ErrorOrFailure(v, member);
    }
}

std::int32_t RowArgument(std::string_view member, const Variant& v)
{
    const std::int32_t row = v.AsInteger();
    if (row < 1 || row > sheet::max_rows)
        Fail(member, "row " + std::to_string(row) + " is outside 1 to " + std::to_string(sheet::max_rows),
             DISP_E_BADINDEX);
    return row;
}

std::int32_t ColumnArgument(std::string_view member, const Variant& v)
{
    const std::int32_t column = v.AsInteger();
    if (column < 1 || column > sheet::max_columns)
        Fail(member, "column " + std::to_string(column) + " is outside 1 to " + std::to_string(sheet::max_columns),
             DISP_E_BADINDEX);
    return column;
}

// The search pattern of Range.Find: "*" stands for any run of characters, "?" for any one
// character, and "~" makes the character after it stand for itself. Characters compare
// without regard to ASCII letter case unless matchCase; a pattern matches a part of the
// text unless whole.
bool MatchesPattern(std::string_view text, std::string_view pattern, bool whole, bool matchCase)
{
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    const auto same = [&](char a, char b) { return matchCase ? a == b : upper(a) == upper(b); };
    // Backtracking over the last "*" only: linear in practice, quadratic at worst.
    const auto matchesFrom = [&](std::size_t start) {
        std::size_t t = start, p = 0, starP = std::string_view::npos, starT = 0;
        while (true) {
            if (p < pattern.size() && pattern[p] == '*') {
                starP = ++p;
                starT = t;
                continue;
            }
            if (p == pattern.size() && (!whole || t == text.size()))
                return true;
            if (t < text.size() && p < pattern.size()) {
                const bool escaped = pattern[p] == '~' && p + 1 < pattern.size();
                const char want = escaped ? pattern[p + 1] : pattern[p];
                if ((!escaped && want == '?') || same(text[t], want)) {
                    ++t;
                    p += escaped ? 2 : 1;
                    continue;
                }
            }
            if (starP == std::string_view::npos || starT >= text.size())
                return false;
            p = starP;
            t = ++starT;
        }
    };
    if (whole)
        return matchesFrom(0);
    for (std::size_t start = 0; start <= text.size(); ++start)
        if (matchesFrom(start))
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Range: a rectangle of one worksheet; whole rows and whole columns are rectangles too.

class TRangeObject : public TAutoObject<TRangeObject> {
public:
    TRangeObject(std::shared_ptr<THostBook> book, std::int32_t sheetIndex, range_ref area)
        : FBook(std::move(book)), FSheet(sheetIndex), FArea(area)
    {
    }

    static const char* AutomationClassName() { return "Range"; }
    static void DeclareMembers(TDispatchTable<TRangeObject>& t);

    // What Count counts: the cells, or (for the Rows and Columns of a range) its rows or
    // its columns.
    enum class TCounting { Cells, Rows, Columns };

    // The range seen as rows or as columns, as Rows and Columns give it.
    static Variant Counted(const std::shared_ptr<THostBook>& book, std::int32_t sheetIndex, range_ref area,
                           TCounting counting)
    {
        auto range = std::make_shared<TRangeObject>(book, sheetIndex, area);
        range->FCounting = counting;
        return Variant(range);
    }

    const range_ref& Area() const noexcept { return FArea; }
    const THostBook* Book() const noexcept { return FBook.get(); }
    std::int32_t SheetIndex() const noexcept { return FSheet; }

private:
    bool IsWholeRows() const { return FArea.first.column == 1 && FArea.last.column == sheet::max_columns; }
    bool IsWholeColumns() const { return FArea.first.row == 1 && FArea.last.row == sheet::max_rows; }

    Variant Value();
    void SetValue(const Variant& value);
    Variant Formula();
    Variant MergeCells();
    range_ref MergeArea();
    void AutoFill(const Variant& destination, std::int32_t type);
    void SetVerticalAlignment(const Variant& value);
    Variant Find(TArgs a);

    std::shared_ptr<THostBook> FBook;
    std::int32_t FSheet;
    range_ref FArea;
    TCounting FCounting = TCounting::Cells;
};

Variant MakeRange(const std::shared_ptr<THostBook>& book, std::int32_t sheetIndex, range_ref area)
{
    return Variant(std::make_shared<TRangeObject>(book, sheetIndex, area));
}

Variant TRangeObject::Value()
{
    sheet::workbook& book = FBook->Book;
    if (FArea.first == FArea.last)
        return ToVariant(book, sheet::read_cell(book, FSheet, FArea.first.row, FArea.first.column));
    if (static_cast<std::int64_t>(FArea.row_count()) * FArea.column_count() > 10'000'000)
        Fail("Range.Value", "the range " + sheet::format_range_ref(FArea) + " is too large to read at once");
    Variant block = VarArrayCreate({1, FArea.row_count(), 1, FArea.column_count()});
    for (std::int32_t r = 0; r < FArea.row_count(); ++r)
        for (std::int32_t c = 0; c < FArea.column_count(); ++c)
            block.At(r + 1, c + 1) =
                ToVariant(book, sheet::read_cell(book, FSheet, FArea.first.row + r, FArea.first.column + c));
    return block;
}

// A formula cell gives its formula ("=SUM(E5:E7)"), any other cell its value; a range of
// more than one cell gives an array of them.
Variant TRangeObject::Formula()
{
    sheet::workbook& book = FBook->Book;
    sheet::apply_pending_inserts(book);
    const sheet::worksheet& ws = book.sheets[static_cast<std::size_t>(FSheet)];
    const auto one = [&](std::int32_t row, std::int32_t column) -> Variant {
        const sheet::cell* c = ws.find_cell(row, column);
        if (c != nullptr && c->has_formula())
            return "=" + ws.formulas[c->formula].text;
        return ToVariant(book, sheet::read_cell(book, FSheet, row, column));
    };
    if (FArea.first == FArea.last)
        return one(FArea.first.row, FArea.first.column);
    if (static_cast<std::int64_t>(FArea.row_count()) * FArea.column_count() > 10'000'000)
        Fail("Range.Formula", "the range " + sheet::format_range_ref(FArea) + " is too large to read at once");
    Variant block = VarArrayCreate({1, FArea.row_count(), 1, FArea.column_count()});
    for (std::int32_t r = 0; r < FArea.row_count(); ++r)
        for (std::int32_t c = 0; c < FArea.column_count(); ++c)
            block.At(r + 1, c + 1) = one(FArea.first.row + r, FArea.first.column + c);
    return block;
}

// True when the range is one merged range, False when no merge touches it, Null between.
Variant TRangeObject::MergeCells()
{
    sheet::apply_pending_inserts(FBook->Book);
    const sheet::worksheet& ws = FBook->Book.sheets[static_cast<std::size_t>(FSheet)];
    bool touched = false;
    for (const range_ref& m : ws.merges) {
        if (m.first == FArea.first && m.last == FArea.last)
            return true;
        touched = touched || (m.first.row <= FArea.last.row && FArea.first.row <= m.last.row &&
                              m.first.column <= FArea.last.column && FArea.first.column <= m.last.column);
    }
    return touched ? Variant::Null() : Variant(false);
}

// The merged range that holds the range's first cell, or that cell alone.
range_ref TRangeObject::MergeArea()
{
    sheet::apply_pending_inserts(FBook->Book);
    const sheet::worksheet& ws = FBook->Book.sheets[static_cast<std::size_t>(FSheet)];
    for (const range_ref& m : ws.merges)
        if (m.first.row <= FArea.first.row && FArea.first.row <= m.last.row && m.first.column <= FArea.first.column &&
            FArea.first.column <= m.last.column)
            return m;
    return {FArea.first, FArea.first};
}

void TRangeObject::SetValue(const Variant& value)
{
    sheet::workbook& book = FBook->Book;
    const std::int32_t rows = FArea.row_count();
    const std::int32_t columns = FArea.column_count();

    // An array fills the range from its top-left corner; cells of the range beyond the
    // array get #N/A, as in a spreadsheet program. A single value fills every cell.
    const bool isArray = value.IsArray();
    const bool twoDimensional = isArray && value.ArrayDimCount() == 2;
    const int rowLow = isArray ? value.ArrayLowBound(1) : 0;
    const int rowHigh = isArray ? value.ArrayHighBound(1) : 0;
    const int colLow = twoDimensional ? value.ArrayLowBound(2) : rowLow;
    const int colHigh = twoDimensional ? value.ArrayHighBound(2) : rowHigh;
    const sheet::input_value single = isArray ? sheet::input_value{} : ToInput(book, value, "Range.Value");
    // Row r of the range takes the elements of the array's row r (a one-dimensional array
    // is one row); the array's elements run row after row.
    const std::int32_t arrayColumns = isArray ? std::min(columns, std::max(0, colHigh - colLow + 1)) : 0;
    const std::int32_t arrayRows = !isArray || arrayColumns == 0 ? 0
                                   : twoDimensional      ? std::min(rows, std::max(0, rowHigh - rowLow + 1))
                                                         : 1;
    const std::span<const Variant> items = isArray ? value.ArrayItems() : std::span<const Variant>{};
    const std::size_t arrayStride = twoDimensional ? std::size_t(std::max(0, colHigh - colLow + 1)) : 0;
    const auto arrayRow = [&](std::int32_t r) -> std::span<const Variant> {
        if (r >= arrayRows)
            return {};
        return items.subspan(std::size_t(r) * arrayStride, std::size_t(arrayColumns));
    };

    // Room in the string table for every text of the array at once, rather than growing
    // slice by slice; what repeated texts leave unused is given back at the end.
    std::size_t texts = 0;
    for (std::int32_t r = 0; r < arrayRows; ++r)
        for (const Variant& element : arrayRow(r))
            if (const std::string_view* text = element.TryText(); text != nullptr && !text->empty())
                ++texts;
    book.strings.reserve(texts);

    // Written in slices of rows, so that a large table needs no second copy of itself; a
    // slice is small enough to stay in the processor's cache between its making and its
    // writing. Each value is converted straight into its place.
    constexpr std::int32_t SliceCells = 1 << 12;
    const std::int32_t sliceRows = std::max<std::int32_t>(1, SliceCells / columns);
    const auto na = sheet::input_value::from_error(sheet::error_code::na);
    std::vector<sheet::input_value> slice;
    for (std::int32_t first = 0; first < rows; first += sliceRows) {
        const std::int32_t count = std::min(sliceRows, rows - first);
        slice.resize(std::size_t(count) * std::size_t(columns));
        sheet::input_value* out = slice.data();
        for (std::int32_t r = first; r < first + count; ++r) {
            if (!isArray) {
                out = std::fill_n(out, columns, single);
                continue;
            }
            const std::span<const Variant> elements = arrayRow(r);
            for (const Variant& element : elements)
                *out++ = ToInput(book, element, "Range.Value");
            out = std::fill_n(out, columns - std::int32_t(elements.size()), na);
        }
        sheet::write_block(book, FSheet, {FArea.first.row + first, FArea.first.column}, count, columns, slice);
    }
    book.strings.shrink_to_fit();
}

void TRangeObject::AutoFill(const Variant& destination, std::int32_t type)
{
    constexpr std::int32_t xlFillFormats = 3;
    const auto* target = dynamic_cast<const TRangeObject*>(destination.AsDispatch().get());
    if (target == nullptr || target->FBook != FBook || target->FSheet != FSheet)
        Fail("Range.AutoFill", "the destination must be a range of the same worksheet", DISP_E_TYPEMISMATCH);
    if (type != xlFillFormats)
        Fail("Range.AutoFill", "fill type " + std::to_string(type) + " is not supported; only 3 (formats) is");
    const range_ref& dest = target->FArea;
    const bool contains = dest.contains(FArea.first) && dest.contains(FArea.last);
    const bool sameColumns = dest.first.column == FArea.first.column && dest.last.column == FArea.last.column;
    const bool sameRows = dest.first.row == FArea.first.row && dest.last.row == FArea.last.row;
    if (!contains || !(sameColumns || sameRows))
        Fail("Range.AutoFill", "the destination " + sheet::format_range_ref(dest) + " must extend the source " +
                                   sheet::format_range_ref(FArea) + " in one direction");
    sheet::copy_formats(FBook->Book, FSheet, FArea, dest);
}

void TRangeObject::SetVerticalAlignment(const Variant& value)
{
    // The named constants of the vertical alignment, and 1, which places at the top.
    switch (value.AsInteger()) {
    case 1:
    case -4160: sheet::set_vertical_alignment(FBook->Book, FSheet, FArea, sheet::vertical_alignment::top); return;
    case -4108: sheet::set_vertical_alignment(FBook->Book, FSheet, FArea, sheet::vertical_alignment::center); return;
    case -4107: sheet::set_vertical_alignment(FBook->Book, FSheet, FArea, sheet::vertical_alignment::bottom); return;
    case -4130: sheet::set_vertical_alignment(FBook->Book, FSheet, FArea, sheet::vertical_alignment::justify); return;
    case -4117:
        sheet::set_vertical_alignment(FBook->Book, FSheet, FArea, sheet::vertical_alignment::distributed);
        return;
    default: Fail("Range.VerticalAlignment", "no vertical alignment is numbered " + value.AsString(), DISP_E_TYPEMISMATCH);
    }
}

// Find(What, After, LookIn, LookAt, SearchOrder, SearchDirection, MatchCase): the first
// cell after After (the range's top-left cell when not given) whose value, as text,
// matches What; Nothing when none does. Values are searched, formula results included,
// row by row and forwards; cells without a value are never found.
Variant TRangeObject::Find(TArgs a)
{
    constexpr std::int32_t xlValues = -4163, xlWhole = 1, xlPart = 2, xlByRows = 1, xlNext = 1;
    const auto given = [&](std::size_t i) { return a.size() > i && !a[i].IsEmpty(); };
    const std::string what = a[0].AsString();
    cell_ref after = FArea.first;
    if (given(1)) {
        const auto* r = dynamic_cast<const TRangeObject*>(a[1].AsDispatch().get());
        if (r == nullptr || r->FBook != FBook || r->FSheet != FSheet || r->FArea.first != r->FArea.last ||
            !FArea.contains(r->FArea.first))
            Fail("Range.Find", "After must be one cell of the range searched", DISP_E_TYPEMISMATCH);
        after = r->FArea.first;
    }
    if (given(2) && a[2].AsInteger() != xlValues)
        Fail("Range.Find", "only values are searched here (LookIn " + std::to_string(xlValues) + ")");
    const std::int32_t lookAt = given(3) ? a[3].AsInteger() : xlPart;
    if (lookAt != xlPart && lookAt != xlWhole)
        Fail("Range.Find", "LookAt must be " + std::to_string(xlWhole) + " or " + std::to_string(xlPart));
    if (given(4) && a[4].AsInteger() != xlByRows)
        Fail("Range.Find", "only a search row by row is done here (SearchOrder " + std::to_string(xlByRows) + ")");
    if (given(5) && a[5].AsInteger() != xlNext)
        Fail("Range.Find", "only a forward search is done here (SearchDirection " + std::to_string(xlNext) + ")");
    const bool matchCase = given(6) && a[6].AsBoolean();
    sheet::workbook& book = FBook->Book;
    const auto found = sheet::find_cell(book, FSheet, FArea, after, [&](const sheet::cell_value& v) {
        const std::string text = ToVariant(book, v).AsString();
        return !text.empty() && MatchesPattern(text, what, lookAt == xlWhole, matchCase);
    });
    if (!found)
        return Variant(DispatchRef());
    return MakeRange(FBook, FSheet, {*found, *found});
}

void TRangeObject::DeclareMembers(TDispatchTable<TRangeObject>& t)
{
    const auto getValue = [](TRangeObject& r, TArgs) -> Variant { return r.Value(); };
    const auto setValue = [](TRangeObject& r, TArgs, const Variant& v) { r.SetValue(v); };
    t.Property("", getValue, setValue)
        .Property("Value", getValue, setValue)
        .Property("Value2", getValue, setValue)
        .Property("Formula", [](TRangeObject& r, TArgs) -> Variant { return r.Formula(); })
        .Property("MergeCells", [](TRangeObject& r, TArgs) -> Variant { return r.MergeCells(); })
        .Property("MergeArea", [](TRangeObject& r, TArgs) -> Variant {
            return MakeRange(r.FBook, r.FSheet, r.MergeArea());
        })
        .Property("Row", [](TRangeObject& r, TArgs) -> Variant { return r.FArea.first.row; })
        .Property("Column", [](TRangeObject& r, TArgs) -> Variant { return r.FArea.first.column; })
        .Property("Count", [](TRangeObject& r, TArgs) -> Variant {
            switch (r.FCounting) {
            case TCounting::Rows: return r.FArea.row_count();
            case TCounting::Columns: return r.FArea.column_count();
            case TCounting::Cells: break;
            }
            const std::int64_t cells = static_cast<std::int64_t>(r.FArea.row_count()) * r.FArea.column_count();
            return cells <= INT32_MAX ? Variant(static_cast<std::int32_t>(cells)) : Variant(cells);
        })
        .Property("Rows", [](TRangeObject& r, TArgs) -> Variant {
            // The same cells, seen as rows: their Count is the number of rows.
            return Counted(r.FBook, r.FSheet, r.FArea, TCounting::Rows);
        })
        .Property("Columns", [](TRangeObject& r, TArgs) -> Variant {
            return Counted(r.FBook, r.FSheet, r.FArea, TCounting::Columns);
        })
        .Property(
            "Hidden",
            [](TRangeObject& r, TArgs) -> Variant {
                if (!r.IsWholeColumns())
                    Fail("Range.Hidden", "only whole columns are hidden here");
                return sheet::column_hidden(r.FBook->Book, r.FSheet, r.FArea.first.column);
            },
            [](TRangeObject& r, TArgs, const Variant& v) {
                if (!r.IsWholeColumns())
                    Fail("Range.Hidden", "only whole columns can be hidden here, not " +
                                             sheet::format_range_ref(r.FArea));
                sheet::set_columns_hidden(r.FBook->Book, r.FSheet, r.FArea.first.column, r.FArea.last.column,
                                          v.AsBoolean());
            })
        .Method("Insert", 0, 2, [](TRangeObject& r, TArgs) -> Variant {
            if (!r.IsWholeRows())
                Fail("Range.Insert", "only whole rows can be inserted here, not " + sheet::format_range_ref(r.FArea));
            sheet::insert_rows(r.FBook->Book, r.FSheet, r.FArea.first.row, r.FArea.row_count());
            return true;
        })
        .Method("Find", 1, 9, [](TRangeObject& r, TArgs a) -> Variant { return r.Find(a); })
        .Method("AutoFill", 1, 2, [](TRangeObject& r, TArgs a) -> Variant {
            r.AutoFill(a[0], a.size() > 1 ? a[1].AsInteger() : 0);
            return true;
        })
        .Property("WrapText", nullptr,
                  [](TRangeObject& r, TArgs, const Variant& v) {
                      sheet::set_wrap_text(r.FBook->Book, r.FSheet, r.FArea, v.AsBoolean());
                  })
        .Property("VerticalAlignment", nullptr,
                  [](TRangeObject& r, TArgs, const Variant& v) { r.SetVerticalAlignment(v); });
}

// ---------------------------------------------------------------------------
// Worksheet, sheets, workbook, workbooks, application.

constexpr range_ref WholeSheet{{1, 1}, {sheet::max_rows, sheet::max_columns}};

class TWorksheetObject : public TAutoObject<TWorksheetObject> {
public:
    TWorksheetObject(std::shared_ptr<THostBook> book, std::int32_t index) : FBook(std::move(book)), FIndex(index) {}

    static const char* AutomationClassName() { return "Worksheet"; }
    static void DeclareMembers(TDispatchTable<TWorksheetObject>& t)
    {
        t.Property("Name", [](TWorksheetObject& s, TArgs) -> Variant { return s.Sheet().name; })
            .Property("Index", [](TWorksheetObject& s, TArgs) -> Variant { return s.FIndex + 1; })
            .Method("Activate", 0, 0, [](TWorksheetObject& s, TArgs) -> Variant {
                sheet::activate_sheet(s.FBook->Book, s.FIndex);
                return {};
            })
            .Property(
                "Visible", [](TWorksheetObject& s, TArgs) -> Variant { return s.VisibleValue(); },
                [](TWorksheetObject& s, TArgs, const Variant& v) { s.SetVisible(v); })
            // Formulas depend on each other across sheets: the whole workbook calculates.
            .Method("Calculate", 0, 0, [](TWorksheetObject& s, TArgs) -> Variant {
                sheet::calculate(s.FBook->Book);
                return {};
            })
            .Property("UsedRange", [](TWorksheetObject& s, TArgs) -> Variant {
                return MakeRange(s.FBook, s.FIndex, sheet::used_range(s.FBook->Book, s.FIndex));
            })
            .IndexedProperty(
                "Cells", 0, 2,
                [](TWorksheetObject& s, TArgs a) -> Variant {
                    // Without arguments, every cell of the sheet.
                    if (a.empty())
                        return MakeRange(s.FBook, s.FIndex, WholeSheet);
                    if (a.size() != 2)
                        Fail("Worksheet.Cells", "give a row and a column, or nothing for every cell",
                             DISP_E_BADPARAMCOUNT);
                    const cell_ref c{RowArgument("Worksheet.Cells", a[0]), ColumnArgument("Worksheet.Cells", a[1])};
                    return MakeRange(s.FBook, s.FIndex, {c, c});
                },
                [](TWorksheetObject& s, TArgs a, const Variant& v) {
                    if (a.size() != 2)
                        Fail("Worksheet.Cells", "a value is written to one cell, given by row and column",
                             DISP_E_BADPARAMCOUNT);
                    const std::int32_t row = RowArgument("Worksheet.Cells", a[0]);
                    const std::int32_t column = ColumnArgument("Worksheet.Cells", a[1]);
                    sheet::write_cell(s.FBook->Book, s.FIndex, row, column, ToInput(s.FBook->Book, v, "Worksheet.Cells"));
                })
            .IndexedProperty("Columns", 0, 1, [](TWorksheetObject& s, TArgs a) -> Variant {
                // Without an index, every column of the sheet: their Count is the sheet's width.
                if (a.empty())
                    return TRangeObject::Counted(s.FBook, s.FIndex, WholeSheet, TRangeObject::TCounting::Columns);
                const std::int32_t c = ColumnArgument("Worksheet.Columns", a[0]);
                return MakeRange(s.FBook, s.FIndex, {{1, c}, {sheet::max_rows, c}});
            })
            .IndexedProperty("Rows", 0, 1, [](TWorksheetObject& s, TArgs a) -> Variant {
                if (a.empty())
                    return TRangeObject::Counted(s.FBook, s.FIndex, WholeSheet, TRangeObject::TCounting::Rows);
                const std::int32_t r = RowArgument("Worksheet.Rows", a[0]);
                return MakeRange(s.FBook, s.FIndex, {{r, 1}, {r, sheet::max_columns}});
            })
            .IndexedProperty("Range", 1, 2, [](TWorksheetObject& s, TArgs a) -> Variant {
                return MakeRange(s.FBook, s.FIndex, s.RangeOf(a));
            });
    }

private:
    sheet::worksheet& Sheet() { return FBook->Book.sheets[static_cast<std::size_t>(FIndex)]; }

    // Visible as the automation constants number it: -1 visible (True), 0 hidden (False),
    // 2 very hidden (its tab not even offered to be shown again).
    static constexpr std::int32_t xlSheetVisible = -1, xlSheetHidden = 0, xlSheetVeryHidden = 2;

    std::int32_t VisibleValue()
    {
        switch (Sheet().state) {
        case sheet::sheet_state::hidden: return xlSheetHidden;
        case sheet::sheet_state::very_hidden: return xlSheetVeryHidden;
        case sheet::sheet_state::visible: break;
        }
        return xlSheetVisible;
    }

    void SetVisible(const Variant& value)
    {
        sheet::sheet_state state{};
        switch (value.AsInteger()) {
        case xlSheetVisible: state = sheet::sheet_state::visible; break;
        case xlSheetHidden: state = sheet::sheet_state::hidden; break;
        case xlSheetVeryHidden: state = sheet::sheet_state::very_hidden; break;
        default: Fail("Worksheet.Visible", "no sheet visibility is numbered " + value.AsString(), DISP_E_TYPEMISMATCH);
        }
        sheet::set_sheet_state(FBook->Book, FIndex, state);
    }

    // Range("B5:E7"), Range("B5", "E7"), or Range(cell, cell): the rectangle they span.
    range_ref RangeOf(TArgs a) const
    {
        range_ref area{};
        for (std::size_t i = 0; i < a.size(); ++i) {
            range_ref part{};
            if (a[i].IsDispatch()) {
                const auto* r = dynamic_cast<const TRangeObject*>(a[i].AsDispatch().get());
                if (r == nullptr || r->Book() != FBook.get() || r->SheetIndex() != FIndex)
                    Fail("Worksheet.Range", "a corner must be a range of this worksheet", DISP_E_TYPEMISMATCH);
                part = r->Area();
            } else {
                const auto parsed = sheet::parse_range_ref(a[i].AsString());
                if (!parsed)
                    Fail("Worksheet.Range", "'" + a[i].AsString() + "' is not a range reference", DISP_E_TYPEMISMATCH);
                part = *parsed;
            }
            if (i == 0) {
                area = part;
            } else {
                area.first = {std::min(area.first.row, part.first.row), std::min(area.first.column, part.first.column)};
                area.last = {std::max(area.last.row, part.last.row), std::max(area.last.column, part.last.column)};
            }
        }
        return area;
    }

    std::shared_ptr<THostBook> FBook;
    std::int32_t FIndex;
};

// Sheets holds every sheet of the workbook; Worksheets only its worksheets (chart sheets
// and the like left out), as in a spreadsheet program's object model.
class TSheetsObject : public TAutoObject<TSheetsObject> {
public:
    TSheetsObject(std::shared_ptr<THostBook> book, bool worksheetsOnly) : FBook(std::move(book))
    {
        const auto& sheets = FBook->Book.sheets;
        for (std::size_t i = 0; i < sheets.size(); ++i)
            if (!worksheetsOnly || sheets[i].kind == sheet::sheet_kind::worksheet)
                FIndexes.push_back(static_cast<std::int32_t>(i));
    }

    static const char* AutomationClassName() { return "Sheets"; }
    static void DeclareMembers(TDispatchTable<TSheetsObject>& t)
    {
        const auto item = [](TSheetsObject& s, TArgs a) -> Variant { return s.Item(a[0]); };
        t.Property("Count", [](TSheetsObject& s, TArgs) -> Variant { return s.Count(); })
            .IndexedProperty("Item", 1, 1, item)
            .IndexedProperty("", 1, 1, item);
    }

private:
    std::int32_t Count() const { return static_cast<std::int32_t>(FIndexes.size()); }

    Variant Item(const Variant& which)
    {
        const sheet::workbook& book = FBook->Book;
        if (which.VarType() == varUString) {
            for (const std::int32_t i : FIndexes)
                if (text::SameText(book.sheets[static_cast<std::size_t>(i)].name, which.AsString()))
                    return Variant(std::make_shared<TWorksheetObject>(FBook, i));
            Fail("Sheets.Item", "the workbook has no sheet named '" + which.AsString() + "'", DISP_E_BADINDEX);
        }
        const std::int32_t index = which.AsInteger();
        if (index < 1 || index > Count())
            Fail("Sheets.Item", "sheet " + std::to_string(index) + " is outside 1 to " + std::to_string(Count()),
                 DISP_E_BADINDEX);
        return Variant(std::make_shared<TWorksheetObject>(FBook, FIndexes[static_cast<std::size_t>(index - 1)]));
    }

    std::shared_ptr<THostBook> FBook;
    std::vector<std::int32_t> FIndexes;  // the workbook's sheets in this collection, in order
};

class TWorkbookObject : public TAutoObject<TWorkbookObject> {
public:
    explicit TWorkbookObject(std::shared_ptr<THostBook> book) : FBook(std::move(book)) {}

    static const char* AutomationClassName() { return "Workbook"; }
    static void DeclareMembers(TDispatchTable<TWorkbookObject>& t)
    {
        t.Property("Name", [](TWorkbookObject& w, TArgs) -> Variant { return w.FBook->Name; })
            .Property("Sheets",
                      [](TWorkbookObject& w, TArgs) -> Variant {
                          return Variant(std::make_shared<TSheetsObject>(w.FBook, false));
                      })
            .Property("Worksheets", [](TWorkbookObject& w, TArgs) -> Variant {
                return Variant(std::make_shared<TSheetsObject>(w.FBook, true));
            })
            // A workbook never saved is known by its name alone.
            .Property("FullName", [](TWorkbookObject& w, TArgs) -> Variant {
                return w.FBook->SavedPath.empty() ? w.FBook->Name : w.FBook->SavedPath;
            })
            .Property("Path", [](TWorkbookObject& w, TArgs) -> Variant {
                const std::string& saved = w.FBook->SavedPath;
                return saved.empty() ? std::string() : saved.substr(0, std::max<std::size_t>(saved.rfind('/'), 1));
            })
            // Save on a workbook never saved puts it in the host's own folder, where shown
            // workbooks go, under its name; afterwards it replaces the file it was saved to.
            .Method("Save", 0, 0, [](TWorkbookObject& w, TArgs) -> Variant {
                THostBook& b = *w.FBook;
                FileOperation([&] {
                    if (b.SavedPath.empty())
                        b.SavedPath = sheet::save_to_show_folder(b.Book, b.Name);
                    else
                        sheet::save_workbook(b.Book, b.SavedPath, {.overwrite = true});
                });
                return {};
            })
            // SaveAs(folder) saves into an existing folder (or a path ending in "/") under
            // the workbook's name, replacing nothing; SaveAs(file) writes that file, as
            // named, replacing it when it exists.
            .Method("SaveAs", 1, 1, [](TWorkbookObject& w, TArgs a) -> Variant {
                THostBook& b = *w.FBook;
                const std::string target = a[0].AsString();
                if (target.empty())
                    Fail("Workbook.SaveAs", "the file name is empty");
                FileOperation([&] {
                    std::string saved = target;
                    if (target.back() == '/' || sheet::is_folder(target))
                        saved = sheet::save_in_folder(b.Book, target, b.Name, 0644);
                    else
                        sheet::save_workbook(b.Book, target, {.overwrite = true});
                    // FullName is the file's full path, whatever the path given was relative to.
                    b.SavedPath = std::filesystem::absolute(saved).lexically_normal().string();
                });
                return {};
            })
            .Method("Calculate", 0, 0, [](TWorkbookObject& w, TArgs) -> Variant {
                sheet::calculate(w.FBook->Book);
                return {};
            });
    }

private:
    std::shared_ptr<THostBook> FBook;
};

class TWorkbooksObject : public TAutoObject<TWorkbooksObject> {
public:
    explicit TWorkbooksObject(std::shared_ptr<THostState> state) : FState(std::move(state)) {}

    static const char* AutomationClassName() { return "Workbooks"; }
    static void DeclareMembers(TDispatchTable<TWorkbooksObject>& t)
    {
        t.Method("Add", 1, 1, [](TWorkbooksObject& w, TArgs a) -> Variant {
             // A new workbook based on the template; the template itself is only read.
             const std::string path = a[0].AsString();
             auto book = std::make_shared<THostBook>();
             book->Book = FileOperation([&] { return sheet::new_workbook_from_template(path); });
             book->Name = NextWorkbookName(path);
             w.FState->Books.push_back(book);
             return Variant(std::make_shared<TWorkbookObject>(book));
         })
            .Property("Count", [](TWorkbooksObject& w, TArgs) -> Variant {
                return static_cast<std::int32_t>(w.FState->Books.size());
            })
            .IndexedProperty("Item", 1, 1, [](TWorkbooksObject& w, TArgs a) -> Variant {
                const std::int32_t index = a[0].AsInteger();
                if (index < 1 || index > static_cast<std::int32_t>(w.FState->Books.size()))
                    Fail("Workbooks.Item", "workbook " + std::to_string(index) + " does not exist", DISP_E_BADINDEX);
                return Variant(std::make_shared<TWorkbookObject>(w.FState->Books[static_cast<std::size_t>(index - 1)]));
            });
    }

private:
    std::shared_ptr<THostState> FState;
};

class TApplicationObject : public TAutoObject<TApplicationObject> {
public:
    static const char* AutomationClassName() { return "Application"; }
    static void DeclareMembers(TDispatchTable<TApplicationObject>& t)
    {
        t.Property("Name", [](TApplicationObject&, TArgs) -> Variant { return "Sheetcast spreadsheet host"; })
            .Property(
                "EnableEvents", [](TApplicationObject& a, TArgs) -> Variant { return a.FState->EnableEvents; },
                [](TApplicationObject& a, TArgs, const Variant& v) { a.FState->EnableEvents = v.AsBoolean(); })
            .Property(
                "Visible", [](TApplicationObject& a, TArgs) -> Variant { return a.FState->Visible; },
                [](TApplicationObject& a, TArgs, const Variant& v) { a.SetVisible(v.AsBoolean()); })
            .Property("Workbooks", [](TApplicationObject& a, TArgs) -> Variant {
                return Variant(std::make_shared<TWorkbooksObject>(a.FState));
            })
            .Method("Calculate", 0, 0, [](TApplicationObject& a, TArgs) -> Variant {
                for (const auto& book : a.FState->Books) sheet::calculate(book->Book);
                return {};
            });
    }

private:
    // Becoming visible shows the user every workbook not shown yet; later changes of
    // Visible show nothing again.
    void SetVisible(bool visible)
    {
        FState->Visible = visible;
        if (!visible)
            return;
        for (const auto& book : FState->Books)
            if (!book->Shown) {
                book->Shown = true;
                // A workbook saved already is shown from its file; any other is saved
                // to the host's own folder first.
                FileOperation([&] {
                    if (book->SavedPath.empty())
                        book->SavedPath = sheet::save_to_show_folder(book->Book, book->Name);
                    sheet::show_saved_workbook(book->SavedPath);
                });
            }
    }

    std::shared_ptr<THostState> FState = std::make_shared<THostState>();
};

}  // namespace

void RegisterSpreadsheetHost()
{
    RegisterClassFactory(SpreadsheetHostProgId, [] { return std::make_shared<TApplicationObject>(); });
}

void CheckShownWorkbooks()
{
    const std::vector<std::string> failures = sheet::collect_viewer_failures();
    if (!failures.empty())
        throw EOleException(failures.front(), HostError, "Sheetcast spreadsheet host");
}

bool ShownWorkbooksWatched() noexcept
{
    return sheet::viewers_watched();
}

void UnregisterSpreadsheetHost()
{
    UnregisterClassFactory(SpreadsheetHostProgId);
}
