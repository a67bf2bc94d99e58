// Reading and writing .xlsx packages: an untouched template survives a round trip,
// in our own reader's eyes and in an independent one's, and keeps its other parts.
#include <gtest/gtest.h>

#include <clocale>

#include "sheet_test_support.h"
#include "spreadsheet/engine.h"

namespace {

using sheet_test::fixture;
using sheet_test::read_file;
using sheet_test::zip_parts;

class xlsx_package : public sheet_test::temp_folder_test {};

const std::string compare_script = std::string(SHEETCAST_SOURCE_DIR) + "/tests/spreadsheet/compare_workbooks.py";

// Parts that the writer generates from the model; every other part must come out as it went in.
bool generated(const std::string& name) {
    return name == "[Content_Types].xml" || name == "_rels/.rels" || name == "xl/workbook.xml" ||
           name == "xl/_rels/workbook.xml.rels" || name == "xl/styles.xml" || name == "xl/sharedStrings.xml" ||
           name.starts_with("xl/worksheets/");
}

TEST_F(xlsx_package, untouched_templates_round_trip) {
    for (const char* name : {"table_template.xlsx", "values.xlsx", "shared_formulas.xlsx"}) {
        SCOPED_TRACE(name);
        const std::string source = fixture(name);
        const std::string before = read_file(source);
        const std::string out = path(std::string("out-") + name);

        sheet::workbook book = sheet::new_workbook_from_template(source);
        sheet::save_workbook(book, out);
        EXPECT_EQ(read_file(source), before) << "the template was changed";

        // Every part the model does not generate is carried through byte for byte.
        const auto in_parts = zip_parts(source);
        const auto out_parts = zip_parts(out);
        for (const auto& [part, bytes] : in_parts) {
            if (generated(part)) continue;
            auto it = out_parts.find(part);
            ASSERT_NE(it, out_parts.end()) << part << " was lost";
            EXPECT_EQ(it->second, bytes) << part << " was changed";
        }

        // Our own reader reads back the same cells.
        sheet::workbook again = sheet::open_workbook(out);
        ASSERT_EQ(again.sheets.size(), book.sheets.size());
        for (std::size_t s = 0; s < book.sheets.size(); ++s) {
            for (const auto& [r, rw] : book.sheets[s].rows) {
                for (const auto& c : rw.cells) {
                    const auto a = sheet::read_cell(book, std::int32_t(s), r, c.column);
                    const auto b = sheet::read_cell(again, std::int32_t(s), r, c.column);
                    EXPECT_EQ(a.type, b.type) << sheet::format_cell_ref({r, c.column});
                    EXPECT_EQ(a.number, b.number) << sheet::format_cell_ref({r, c.column});
                    EXPECT_EQ(a.text, b.text) << sheet::format_cell_ref({r, c.column});
                    EXPECT_EQ(a.is_date, b.is_date) << sheet::format_cell_ref({r, c.column});
                }
            }
        }

        // And so does an independent reader, with formats, merges and ranges.
        if (sheet_test::have_openpyxl()) {
            const auto result = sheet_test::run({SHEETCAST_PYTHON, compare_script, source, out});
            EXPECT_EQ(result.exit_code, 0) << result.output;
        }
    }
}

TEST_F(xlsx_package, shared_and_array_formulas_are_read_per_cell) {
    sheet::workbook book = sheet::open_workbook(fixture("shared_formulas.xlsx"));
    const auto& ws = book.sheets[0];
    auto formula_at = [&](std::int32_t r, std::int32_t c) {
        const auto* cl = ws.find_cell(r, c);
        return cl && cl->has_formula() ? ws.formulas[cl->formula].text : std::string("(none)");
    };
    EXPECT_EQ(formula_at(1, 3), "A1+$B$1");
    EXPECT_EQ(formula_at(2, 3), "A2+$B$1");
    EXPECT_EQ(formula_at(3, 3), "A3+$B$1");
    EXPECT_EQ(sheet::read_cell(book, 0, 3, 3).number, 13);
    const auto* array = ws.find_cell(4, 1);
    ASSERT_TRUE(array && array->has_formula());
    ASSERT_TRUE(ws.formulas[array->formula].array);
    EXPECT_EQ(sheet::format_range_ref(*ws.formulas[array->formula].array), "A4:A5");
    EXPECT_EQ(sheet::read_cell(book, 0, 3, 4).text, "inline");
    const auto* rich = ws.find_cell(4, 2);
    ASSERT_NE(rich, nullptr);
    EXPECT_EQ(book.strings.text(rich->text), "Bold and plain");
    const auto runs = book.strings.runs(rich->text);
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_TRUE(runs[0].props);
    EXPECT_TRUE(runs[0].props->bold);
}

TEST_F(xlsx_package, values_read_as_a_spreadsheet_program_gives_them) {
    sheet::workbook book = sheet::open_workbook(fixture("values.xlsx"));
    struct expected {
        const char* cell;
        sheet::value_type type;
        double number;
        const char* text;
        bool is_date;
    };
    const expected cases[] = {
        {"A1", sheet::value_type::number, 42.5, "", false},
        {"A2", sheet::value_type::text, 0, "plain text", false},
        {"A3", sheet::value_type::boolean, 1, "", false},
        {"A4", sheet::value_type::boolean, 0, "", false},
        {"A7", sheet::value_type::number, 45351.5, "", true},  // 2024-02-29 12:00
        {"A8", sheet::value_type::number, 1, "", true},        // 1900-01-01
        {"A9", sheet::value_type::text, 0, "line one\r\nline two", false},
        // The file holds "_x0041_" unescaped, which the format reads as the letter A.
        {"A11", sheet::value_type::text, 0, "A stays literal", false},
        {"B1", sheet::value_type::number, 1e-300, "", false},
        {"B2", sheet::value_type::number, 123456789012345.0, "", false},
        {"B3", sheet::value_type::number, -0.1, "", false},
    };
    for (const auto& e : cases) {
        SCOPED_TRACE(e.cell);
        const auto ref = *sheet::parse_cell_ref(e.cell);
        const auto v = sheet::read_cell(book, 0, ref.row, ref.column);
        EXPECT_EQ(v.type, e.type);
        EXPECT_EQ(v.number, e.number);
        EXPECT_EQ(v.text, e.text);
        EXPECT_EQ(v.is_date, e.is_date);
    }
    const auto na = sheet::read_cell(book, 0, 5, 1);
    EXPECT_EQ(na.type, sheet::value_type::error);
    EXPECT_EQ(na.error, sheet::error_code::na);
    EXPECT_EQ(sheet::read_cell(book, 0, 6, 1).error, sheet::error_code::div0);
}

// Text keeps every character through a save and a read, control characters included,
// and the package stays valid XML for an independent reader.
TEST_F(xlsx_package, text_with_line_breaks_and_control_characters_round_trips) {
    const std::string texts[] = {
        "memo line 1\r\nline 2\r\n",
        std::string("bell\x07 nul") + '\0' + "end",
        "tab\tand\x1F unit separator",
        "_x000D_ literal escape text and _x",
        "  leading and trailing blanks  ",
        "=SUM(A1:A2)",
        "0042",
        "\xEF\xBF\xBE noncharacter, \xF0\x9F\x98\x80 emoji, \xC3\xA9",
    };
    sheet::workbook book = sheet::new_workbook_from_template(fixture("values.xlsx"));
    std::int32_t row = 20;
    for (const auto& t : texts) sheet::write_cell(book, 0, row++, 3, sheet::input_value::from_text(t));
    const std::string out = path("texts.xlsx");
    sheet::save_workbook(book, out);

    sheet::workbook again = sheet::open_workbook(out);
    row = 20;
    for (const auto& t : texts) {
        const auto v = sheet::read_cell(again, 0, row++, 3);
        EXPECT_EQ(v.type, sheet::value_type::text);
        EXPECT_EQ(v.text, t);
    }
    if (sheet_test::have_openpyxl()) {
        // openpyxl keeps the escapes as they stand; it must at least parse every part
        // and see the formula-like text as text.
        const auto r = sheet_test::run_python(
            "import sys, openpyxl\n"
            "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
            "assert ws['C25'].data_type == 's' and ws['C25'].value == '=SUM(A1:A2)', ws['C25'].value\n"
            "assert ws['C20'].value.startswith('memo line 1'), repr(ws['C20'].value)\n"
            "assert ws['C26'].value == '0042'\n",
            {out});
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
}

// Numbers are written and read the same way whatever the process locale says.
TEST_F(xlsx_package, numbers_do_not_depend_on_the_locale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved_locale = previous ? previous : "C";
    bool comma = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"})
        if (std::setlocale(LC_ALL, name)) {
            comma = std::string_view(std::localeconv()->decimal_point) == ",";
            if (comma) break;
        }
    sheet::workbook book = sheet::new_workbook_from_template(fixture("values.xlsx"));
    const double numbers[] = {0.1, -2.5e-7, 1234567.125, 1e300, 3.0};
    std::int32_t row = 30;
    for (double n : numbers) sheet::write_cell(book, 0, row++, 1, sheet::input_value::from_number(n));
    const std::string out = path("numbers.xlsx");
    sheet::save_workbook(book, out);
    sheet::workbook again = sheet::open_workbook(out);
    row = 30;
    for (double n : numbers) EXPECT_EQ(sheet::read_cell(again, 0, row++, 1).number, n);
    EXPECT_EQ(sheet::read_cell(again, 0, 1, 1).number, 42.5);
    const auto sheet_xml = zip_parts(out)["xl/worksheets/sheet1.xml"];
    EXPECT_NE(sheet_xml.find("<v>0.1</v>"), std::string::npos);
    EXPECT_NE(sheet_xml.find("<v>1234567.125</v>"), std::string::npos);
    std::setlocale(LC_ALL, saved_locale.c_str());
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed; checked under the C locale only";
}

TEST_F(xlsx_package, saving_never_overwrites_unless_asked) {
    sheet::workbook book = sheet::new_workbook_from_template(fixture("values.xlsx"));
    const std::string out = path("exists.xlsx");
    sheet_test::write_file(out, "precious");
    EXPECT_THROW(sheet::save_workbook(book, out), sheet::error);
    EXPECT_EQ(read_file(out), "precious");
    sheet::save_options replace;
    replace.overwrite = true;
    sheet::save_workbook(book, out, replace);
    EXPECT_NE(read_file(out), "precious");
    // No temporary files are left in the folder.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder_)) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(xlsx_package, template_types_become_workbooks_and_macros_stay_macro_enabled) {
    // A template: the same package with the template content type.
    auto parts = zip_parts(fixture("values.xlsx"));
    auto& types = parts["[Content_Types].xml"];
    const std::string plain = "spreadsheetml.sheet.main+xml";
    const auto at = types.find(plain);
    ASSERT_NE(at, std::string::npos);
    types.replace(at, plain.size(), "spreadsheetml.template.main+xml");
    const std::string tpl = path("template.xltx");
    sheet_test::write_zip_parts(tpl, parts);

    sheet::workbook book = sheet::new_workbook_from_template(tpl);
    EXPECT_EQ(sheet::workbook_extension(book), ".xlsx");
    const std::string out = path("from-template.xlsx");
    sheet::save_workbook(book, out);
    const auto written = zip_parts(out)["[Content_Types].xml"];
    EXPECT_NE(written.find("spreadsheetml.sheet.main+xml"), std::string::npos);
    EXPECT_EQ(written.find("template.main"), std::string::npos);
    const auto workbook_xml = zip_parts(out)["xl/workbook.xml"];
    // Every formula calculated: the file need not ask to be recalculated on open.
    EXPECT_EQ(workbook_xml.find("fullCalcOnLoad=\"1\""), std::string::npos);
}

}  // namespace

namespace {

// The <cols> and <sheetViews> elements of a sheet part as written.
std::string element_of(const std::string& part, const std::string& name) {
    const auto from = part.find("<" + name + ">");
    const auto to = part.find("</" + name + ">");
    return from == std::string::npos || to == std::string::npos ? "" : part.substr(from, to - from + name.size() + 3);
}

}  // namespace

// A column hidden without a width keeps having none (a width of 0 stays 0), and a tab
// selected together with the active one stays selected until another sheet is activated.
TEST_F(xlsx_package, column_widths_and_grouped_tabs_are_kept_as_given) {
    sheet::workbook book = sheet::new_workbook_from_template(fixture("grouped_tabs.xlsx"));
    ASSERT_EQ(book.sheets.size(), 3u);
    const std::string out = path("kept.xlsx");
    sheet::save_workbook(book, out);
    auto parts = zip_parts(out);
    EXPECT_EQ(element_of(parts["xl/worksheets/sheet2.xml"], "cols"),
              R"(<cols><col min="2" max="2" hidden="1"/><col min="4" max="4" width="0" hidden="1" customWidth="1"/></cols>)");
    EXPECT_NE(element_of(parts["xl/worksheets/sheet1.xml"], "sheetViews").find("tabSelected=\"1\""), std::string::npos);
    EXPECT_NE(element_of(parts["xl/worksheets/sheet2.xml"], "sheetViews").find("tabSelected=\"1\""), std::string::npos);
    // Elements carried as read do not repeat the root's namespace declarations.
    const std::string& sheet2 = parts["xl/worksheets/sheet2.xml"];
    const auto margins = sheet2.find("<pageMargins");
    ASSERT_NE(margins, std::string::npos);
    EXPECT_EQ(sheet2.substr(margins, sheet2.find('>', margins) - margins).find("xmlns"), std::string::npos);

    sheet::activate_sheet(book, 0);
    const std::string activated = path("activated.xlsx");
    sheet::save_workbook(book, activated);
    parts = zip_parts(activated);
    EXPECT_NE(element_of(parts["xl/worksheets/sheet1.xml"], "sheetViews").find("tabSelected=\"1\""), std::string::npos);
    EXPECT_EQ(element_of(parts["xl/worksheets/sheet2.xml"], "sheetViews").find("tabSelected"), std::string::npos);
}

// What openpyxl does not read, kept all the same: a cell's marks into the metadata part
// (a dynamic array, a picture in the cell) until a value is written there, and a cell
// style's explicit "does not apply" flags.
TEST_F(xlsx_package, metadata_marks_and_style_flags_survive_a_round_trip) {
    auto parts = zip_parts(fixture("values.xlsx"));
    using sheet_test::replace_once;
    replace_once(parts["xl/worksheets/sheet1.xml"], R"(<c r="A1" t="n">)", R"(<c r="A1" cm="1" t="n">)");
    replace_once(parts["xl/worksheets/sheet1.xml"], R"(<c r="A5" t="e">)", R"(<c r="A5" t="e" vm="70000">)");
    replace_once(parts["xl/styles.xml"], R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)",
               R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" applyFill="0" applyFont="1"/>)");
    const std::string tpl = path("marked.xlsx");
    sheet_test::write_zip_parts(tpl, parts);

    sheet::workbook book = sheet::new_workbook_from_template(tpl);
    const std::string out = path("kept.xlsx");
    sheet::save_workbook(book, out);
    auto written = zip_parts(out);
    EXPECT_NE(written["xl/worksheets/sheet1.xml"].find(R"(<c r="A1" cm="1">)"), std::string::npos);
    EXPECT_NE(written["xl/worksheets/sheet1.xml"].find(R"(<c r="A5" vm="70000" t="e">)"), std::string::npos);
    EXPECT_NE(written["xl/styles.xml"].find(R"(applyFont="1" applyFill="0")"), std::string::npos);

    sheet::write_cell(book, 0, 1, 1, sheet::input_value::from_number(7));
    sheet::write_cell(book, 0, 5, 1, sheet::input_value::from_text("a value of its own"));
    const std::string overwritten = path("overwritten.xlsx");
    sheet::save_workbook(book, overwritten);
    written = zip_parts(overwritten);
    EXPECT_EQ(written["xl/worksheets/sheet1.xml"].find("cm="), std::string::npos);
    EXPECT_EQ(written["xl/worksheets/sheet1.xml"].find("vm="), std::string::npos);
}
