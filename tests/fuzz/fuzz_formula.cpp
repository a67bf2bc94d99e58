// libFuzzer target over the formula compiler and the evaluator.
//
// The input is formula text (up to two formulas, split at the first newline). It is
// compiled on its own, then calculated in a small workbook with numbers, texts,
// Booleans, errors, defined names, a table and formulas that read the fuzzed cells,
// so that references, names, cycles and INDIRECT all reach real cells. Every input
// must compile or be refused, and calculate to a result or to none; an exception, a
// crash, a hang or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "spreadsheet/formula/evaluator.h"
#include "spreadsheet/formula/parser.h"

namespace {

using namespace sheet;

void put_number(worksheet& ws, std::int32_t r, std::int32_t c, double v)
{
    cell& x = ws.get_cell(r, c);
    x.type = value_type::number;
    x.number = v;
}

void put_formula(worksheet& ws, std::int32_t r, std::int32_t c, std::string text)
{
    cell_formula f;
    f.text = std::move(text);
    ws.get_cell(r, c).formula = ws.add_formula(std::move(f));
}

const char* const table_part =
    "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"1\" name=\"Orders\" "
    "displayName=\"Orders\" ref=\"A10:B13\" totalsRowCount=\"1\"><tableColumns count=\"2\">"
    "<tableColumn id=\"1\" name=\"Item\"/><tableColumn id=\"2\" name=\"Amount\"/></tableColumns></table>";

workbook sample()
{
    workbook book;
    for (const char* name : {"Sheet1", "Data Sheet"}) {
        worksheet ws;
        ws.name = name;
        book.sheets.push_back(std::move(ws));
    }
    worksheet& ws = book.sheets[0];
    for (int r = 1; r <= 5; ++r) put_number(ws, r, 1, r);
    cell& t = ws.get_cell(1, 2);
    t.type = value_type::text;
    t.text = book.strings.add("abc");
    cell& b = ws.get_cell(2, 2);
    b.type = value_type::boolean;
    b.number = 1;
    cell& e = ws.get_cell(3, 2);
    e.type = value_type::error;
    e.error = error_code::div0;
    put_number(book.sheets[1], 1, 1, 42);
    ws.get_cell(10, 1).type = value_type::text;
    ws.get_cell(10, 1).text = book.strings.add("Item");
    for (int r = 11; r <= 12; ++r) put_number(ws, r, 2, r);
    put_formula(ws, 7, 3, "C8+1");         // reads the second fuzzed cell
    put_formula(ws, 7, 4, "SUM(C1:C8)");  // reads both
    book.names.push_back({"Rate", "0.5", -1, false, "", ""});
    book.names.push_back({"Items", "Sheet1!$A$1:$A$5", -1, false, "", ""});
    book.names.push_back({"Loop", "Loop+1", -1, false, "", ""});
    book.parts.push_back({"/xl/tables/table1.xml", "application/xml", table_part});
    ws.relationships.push_back(
        {"rId1", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/table", "/xl/tables/table1.xml", false});
    return book;
}

class no_environment : public formula::environment {
public:
    std::int32_t sheet_index(std::string_view) const override { return 0; }
    std::int32_t defined_name(std::string_view, std::int32_t, std::int32_t) const override { return -1; }
    const table_info* table(std::string_view, std::int32_t, std::int32_t, std::int32_t) const override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 100000) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string first(input.substr(0, newline));
    const std::string second(newline == std::string_view::npos ? "" : input.substr(newline + 1));

    formula::program code;
    no_environment env;
    const formula::compiled c = formula::compile(first, 0, 8, 3, env, code);
    if (c.begin > c.end || c.end > code.tokens.size()) std::abort();
    (void)formula::describe(code, c);

    workbook book = sample();
    put_formula(book.sheets[0], 8, 3, first);
    if (!second.empty()) put_formula(book.sheets[0], 9, 3, second);
    const auto summary = formula::calculate_workbook(book, 45000.5, 1);
    if (summary.calculated + summary.uncalculable != summary.formulas) std::abort();
    // A cell without a result is empty; every other result is a proper value.
    for (const auto& [r, rw] : book.sheets[0].rows)
        for (const auto& x : rw.cells)
            if (x.type == value_type::text && x.text >= book.strings.size()) std::abort();
    return 0;
}
