#include "formula_test_support.h"

#include <gtest/gtest.h>

#include <charconv>

#include "spreadsheet/formula/functions.h"

namespace sheet_test {

book_builder::book_builder(std::vector<std::string> sheets)
{
    for (auto& n : sheets) {
        sheet::worksheet ws;
        ws.name = n;
        book.sheets.push_back(std::move(ws));
    }
}

book_builder& book_builder::set(std::string_view where, std::string_view content, int sheet)
{
    const auto ref = sheet::parse_cell_ref(where);
    EXPECT_TRUE(ref) << where;
    sheet::worksheet& ws = book.sheets[std::size_t(sheet)];
    sheet::cell& c = ws.get_cell(ref->row, ref->column);
    c.formula = sheet::no_formula;
    c.type = sheet::value_type::empty;
    if (content.empty()) return *this;
    if (content[0] == '=') {
        sheet::cell_formula f;
        f.text = std::string(content.substr(1));
        c.formula = ws.add_formula(std::move(f));
        return *this;
    }
    if (content[0] == '\'') {
        c.type = sheet::value_type::text;
        c.text = book.strings.add(content.substr(1));
        return *this;
    }
    if (content == "TRUE" || content == "FALSE") {
        c.type = sheet::value_type::boolean;
        c.number = content == "TRUE";
        return *this;
    }
    if (const auto e = sheet::parse_error(content)) {
        c.type = sheet::value_type::error;
        c.error = *e;
        return *this;
    }
    double v;
    const auto r = std::from_chars(content.data(), content.data() + content.size(), v);
    if (r.ec == std::errc() && r.ptr == content.data() + content.size()) {
        c.type = sheet::value_type::number;
        c.number = v;
        return *this;
    }
    c.type = sheet::value_type::text;
    c.text = book.strings.add(content);
    return *this;
}

book_builder& book_builder::number(std::string_view where, double v, int sheet)
{
    const auto ref = sheet::parse_cell_ref(where);
    sheet::cell& c = book.sheets[std::size_t(sheet)].get_cell(ref->row, ref->column);
    c.type = sheet::value_type::number;
    c.number = v;
    return *this;
}

book_builder& book_builder::name(std::string_view n, std::string_view formula, int local_sheet)
{
    sheet::defined_name d;
    d.name = std::string(n);
    d.formula = std::string(formula);
    d.local_sheet = local_sheet;
    book.names.push_back(std::move(d));
    return *this;
}

std::string shown(sheet::workbook& book, std::string_view where, int sheet)
{
    const auto ref = sheet::parse_cell_ref(where);
    const sheet::cell* c = book.sheets[std::size_t(sheet)].find_cell(ref->row, ref->column);
    if (!c) return "none";
    switch (c->type) {
    case sheet::value_type::empty: return "none";
    case sheet::value_type::number: return sheet::formula::number_to_text(c->number);
    case sheet::value_type::text: return "\"" + std::string(book.strings.text(c->text)) + '"';
    case sheet::value_type::boolean: return c->number != 0 ? "TRUE" : "FALSE";
    case sheet::value_type::error: return std::string(sheet::error_text(c->error));
    }
    return "?";
}

std::string result_of(const sheet::workbook& original, std::string_view formula, std::string_view where)
{
    sheet::workbook book = original;
    book_builder b;
    b.book = std::move(book);
    b.set(where, "=" + std::string(formula));
    sheet::calculate(b.book);
    return shown(b.book, where);
}

}  // namespace sheet_test
