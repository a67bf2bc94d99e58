// Growing a table as a spreadsheet program does: rows inserted below a marker row,
// the marker row's formats filled down, values written in one block. An independent
// reader then finds everything where it belongs.
#include <gtest/gtest.h>

#include <vector>

#include "sheet_test_support.h"
#include "spreadsheet/engine.h"

namespace {

using sheet::input_value;
using sheet_test::fixture;
using sheet_test::zip_parts;

class row_insert : public sheet_test::temp_folder_test {};

sheet::range_ref range(const char* text) { return *sheet::parse_range_ref(text); }

// Fills the marker row 4 of the table template with `amounts.size()` records, as the
// component does: N - 1 single inserts below it, formats filled down, wrap, top
// alignment, one block of values.
void fill_table(sheet::workbook& book, const std::vector<double>& amounts) {
    const auto n = std::int32_t(amounts.size());
    for (std::int32_t i = 0; i < n - 1; ++i) sheet::insert_rows(book, 0, 5);
    const sheet::range_ref table{{4, 2}, {4 + n - 1, 5}};
    sheet::copy_formats(book, 0, range("B4:E4"), table);
    sheet::set_wrap_text(book, 0, table, true);
    sheet::set_vertical_alignment(book, 0, table, sheet::vertical_alignment::top);
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < n; ++i) names.push_back("item " + std::to_string(i + 1));
    std::vector<input_value> values;
    for (std::int32_t i = 0; i < n; ++i) {
        values.push_back(input_value::from_number(i + 1));
        values.push_back(input_value::from_text(""));
        values.push_back(input_value::from_date(45292 + i));  // 2024-01-01 onwards
        values.push_back(input_value::from_number(amounts[std::size_t(i)]));
    }
    sheet::write_block(book, 0, {4, 2}, n, 4, values);
}

TEST_F(row_insert, a_filled_table_reads_back_where_it_belongs) {
    if (!sheet_test::have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
    sheet::workbook book = sheet::new_workbook_from_template(fixture("table_template.xlsx"));
    fill_table(book, {10.5, 20.25, 30, 40, 50});
    const std::string out = path("filled.xlsx");
    sheet::save_workbook(book, out);

    const auto r = sheet_test::run_python(R"PY(
import sys, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Orders"]
problems = []
def check(what, actual, expected):
    if actual != expected:
        problems.append(f"{what}: {actual!r}, expected {expected!r}")
amounts = [10.5, 20.25, 30, 40, 50]
for i in range(5):
    r = 4 + i
    check(f"B{r}", ws[f"B{r}"].value, i + 1)
    check(f"D{r}", ws[f"D{r}"].value, datetime.datetime(2024, 1, 1) + datetime.timedelta(days=i))
    check(f"E{r}", ws[f"E{r}"].value, amounts[i])
    check(f"E{r} format", ws[f"E{r}"].number_format, "#,##0.00")
    check(f"D{r} format", ws[f"D{r}"].number_format, "dd/mm/yyyy")
    check(f"E{r} fill", ws[f"E{r}"].fill.fgColor.rgb, "FFFFF2CC")
    check(f"B{r} border", ws[f"B{r}"].border.left.style, "thin")
    check(f"E{r} horizontal", ws[f"E{r}"].alignment.horizontal, "right")
    check(f"C{r} wrap", ws[f"C{r}"].alignment.wrap_text, True)
    check(f"C{r} vertical", ws[f"C{r}"].alignment.vertical, "top")
    check(f"row {r} height", ws.row_dimensions[r].height, 18)
check("A4 marker", ws["A4"].value, "*tblOrders")
check("A5", ws["A5"].value, None)
check("F4", ws["F4"].value, "see below")
check("F5", ws["F5"].value, None)
check("total label", ws["D10"].value, "Total")
check("total", ws["E10"].value, "=SUM(E4:E9)")
check("twice", ws["F10"].value, "=E10*2")
check("absolute", ws["E11"].value, "=$E$10+E10")
check("merges", sorted(str(m) for m in ws.merged_cells.ranges), ["B12:C12", "B1:F1"])
check("merged text", ws["B12"].value, "Merged below the table")
check("conditional format", [str(r.sqref) for r in ws.conditional_formatting], ["E4:E9"])
check("validation", [str(d.sqref) for d in ws.data_validations.dataValidation], ["B4:B9"])
check("print area", ws.print_area, ["$A$1:$F$12"])
check("panes", ws.freeze_panes, "A4")
check("comment", ws["D10"].comment.text if ws["D10"].comment else None, "Sum of the amounts")
check("picture row", [img.anchor._from.row for img in ws._images], [13])
check("column G fill", ws.column_dimensions["G"].fill.fgColor.rgb, "FFE2EFDA")
names = {d.name: d.attr_text for d in wb.defined_names.definedName}
check("defined name", names.get("Amounts"), "Orders!$E$4:$E$9")
s = wb["Summary"]
check("summary total", s["B1"].value, "=Orders!E10")
check("summary count", s["B2"].value, "=COUNT(Orders!B4:B9)")
check("summary first", s["B3"].value, "=Orders!$E$4")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
)PY",
                                            {out});
    EXPECT_EQ(r.exit_code, 0) << r.output;

    // The chart's anchor and its series moved with the rows.
    auto parts = zip_parts(out);
    const std::string& drawing = parts["xl/drawings/drawing1.xml"];
    EXPECT_NE(drawing.find("<row>13</row>"), std::string::npos) << drawing;
    EXPECT_EQ(drawing.find("<row>9</row>"), std::string::npos) << drawing;
    const std::string& chart = parts["xl/charts/chart1.xml"];
    EXPECT_NE(chart.find("$E$4:$E$9"), std::string::npos) << chart;  // the series spanned row 5: it grows
    const std::string& comments = parts["xl/comments/comment1.xml"];
    EXPECT_NE(comments.find("ref=\"D10\""), std::string::npos) << comments;
    const std::string& vml = parts["xl/drawings/commentsDrawing1.vml"];
    EXPECT_NE(vml.find(":Row>9</"), std::string::npos) << vml;
}

// N single insertions at one place give exactly what one insertion of N rows gives,
// also when other insertions come between them and force the pending block out.
TEST_F(row_insert, single_insertions_coalesce_into_the_same_result) {
    sheet::workbook one = sheet::new_workbook_from_template(fixture("table_template.xlsx"));
    sheet::workbook many = sheet::new_workbook_from_template(fixture("table_template.xlsx"));
    sheet::insert_rows(one, 0, 5, 1000);
    for (int i = 0; i < 1000; ++i) sheet::insert_rows(many, 0, 5);
    EXPECT_EQ(many.pending.count, 1000) << "single insertions at one place must wait as one block";
    const std::string a = path("one.xlsx"), b = path("many.xlsx");
    sheet::save_workbook(one, a);
    sheet::save_workbook(many, b);
    auto pa = zip_parts(a), pb = zip_parts(b);
    EXPECT_EQ(pa, pb);
    EXPECT_NE(pa["xl/worksheets/sheet1.xml"].find("SUM(E4:E1005)"), std::string::npos);

    // Insertions at different places, one after another, each see the rows as the
    // previous one left them.
    sheet::workbook mixed = sheet::new_workbook_from_template(fixture("table_template.xlsx"));
    sheet::insert_rows(mixed, 0, 5);   // total to row 7
    sheet::insert_rows(mixed, 0, 2);   // total to row 8, title stays in row 1
    sheet::insert_rows(mixed, 0, 8);   // the total row itself moves to row 9
    sheet::insert_rows(mixed, 0, 12);  // below everything that refers to rows: nothing moves
    const auto* total = mixed.sheets[0].find_cell(9, 5);
    ASSERT_NE(total, nullptr);
    ASSERT_TRUE(total->has_formula());
    sheet::apply_pending_inserts(mixed);
    EXPECT_EQ(mixed.sheets[0].formulas[mixed.sheets[0].find_cell(9, 5)->formula].text, "SUM(E5:E7)");
    EXPECT_EQ(sheet::read_cell(mixed, 0, 5, 1).text, "*tblOrders");
    EXPECT_EQ(sheet::read_cell(mixed, 0, 1, 2).text, "Orders report");
    EXPECT_EQ(mixed.names[0].formula, "Orders!$E$5:$E$7");
}

TEST_F(row_insert, new_rows_take_the_formats_of_the_row_above) {
    sheet::workbook book = sheet::new_workbook_from_template(fixture("table_template.xlsx"));
    const auto marker_style = book.sheets[0].find_cell(4, 5)->style;
    sheet::insert_rows(book, 0, 5, 3);
    sheet::apply_pending_inserts(book);
    for (std::int32_t r = 5; r <= 7; ++r) {
        const auto* c = book.sheets[0].find_cell(r, 5);
        ASSERT_NE(c, nullptr) << r;
        EXPECT_EQ(c->style, marker_style) << r;
        EXPECT_EQ(c->type, sheet::value_type::empty) << r;
        EXPECT_EQ(book.sheets[0].find_row(r)->props.height, 18) << r;
    }
    EXPECT_EQ(book.sheets[0].find_cell(5, 1), nullptr) << "the marker's unstyled cell is not copied";
    // A merge that spans the insertion point grows; one below it moves.
    sheet::workbook merged = sheet::new_workbook_from_template(fixture("table_template.xlsx"));
    merged.sheets[0].merges.push_back(range("H3:H6"));
    sheet::insert_rows(merged, 0, 5, 2);
    sheet::apply_pending_inserts(merged);
    std::vector<std::string> merges;
    for (const auto& m : merged.sheets[0].merges) merges.push_back(sheet::format_range_ref(m));
    EXPECT_EQ(merges, (std::vector<std::string>{"B1:F1", "B10:C10", "H3:H8"}));
}

TEST_F(row_insert, cells_are_never_pushed_off_the_sheet) {
    sheet::workbook book = sheet::new_workbook_from_template(fixture("values.xlsx"));
    sheet::write_cell(book, 0, sheet::max_rows - 2, 1, input_value::from_number(1));
    sheet::insert_rows(book, 0, 1, 2);
    EXPECT_THROW(sheet::insert_rows(book, 0, 1), sheet::error);
    EXPECT_THROW(sheet::insert_rows(book, 0, 0), sheet::error);
    EXPECT_THROW(sheet::insert_rows(book, 0, 5, 0), sheet::error);
    EXPECT_THROW(sheet::insert_rows(book, 3, 5), sheet::error);
    EXPECT_EQ(sheet::read_cell(book, 0, sheet::max_rows, 1).number, 1);
}

}  // namespace

namespace {

// LibreOffice opens the filled workbook without complaint and, since the workbook asks
// to be recalculated, shows the total of the grown table.
TEST_F(row_insert, libreoffice_converts_the_filled_table_and_recalculates_the_total) {
    const std::string office = sheet_test::soffice();
    if (office.empty()) GTEST_SKIP() << "LibreOffice is not installed";
    sheet::workbook book = sheet::new_workbook_from_template(fixture("table_template.xlsx"));
    fill_table(book, {10.5, 20.25, 30, 40, 50});
    const std::string out = path("filled.xlsx");
    sheet::save_workbook(book, out);
    const auto r = sheet_test::run({office, "-env:UserInstallation=file://" + path("profile"), "--headless",
                                    "--convert-to", "csv", "--outdir", path(""), out});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string csv = sheet_test::read_file(path("filled.csv"));
    EXPECT_NE(csv.find("*tblOrders,1,,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",5,,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",,,Total,150.75,301.5"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",Merged below the table"), std::string::npos) << csv;
}

}  // namespace

// A pivot table below the insertion point moves down with its cells; one above stays.
TEST_F(row_insert, pivot_tables_move_with_their_cells) {
    sheet::workbook book;
    book.sheets.resize(1);
    book.sheets[0].name = "S";
    book.sheets[0].part_name = "/xl/worksheets/sheet1.xml";
    const char* rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/pivotTable";
    const char* type = "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotTable+xml";
    const auto pivot = [](const char* ref) {
        return std::string("<pivotTableDefinition xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                           "name=\"P\"><location ref=\"") + ref + "\" firstHeaderRow=\"1\" firstDataRow=\"1\" "
                           "firstDataCol=\"1\"/></pivotTableDefinition>";
    };
    book.sheets[0].relationships = {{"rId1", rel, "/xl/pivotTables/pivotTable1.xml", false},
                                    {"rId2", rel, "/xl/pivotTables/pivotTable2.xml", false}};
    book.parts = {{"/xl/pivotTables/pivotTable1.xml", type, pivot("A20:C30")},
                  {"/xl/pivotTables/pivotTable2.xml", type, pivot("E1:F3")}};

    sheet::insert_rows(book, 0, 5, 3);
    sheet::apply_pending_inserts(book);

    EXPECT_NE(book.parts[0].data.find("ref=\"A23:C33\""), std::string::npos) << book.parts[0].data;
    EXPECT_NE(book.parts[1].data.find("ref=\"E1:F3\""), std::string::npos) << book.parts[1].data;
}

// The points of a colour scale, data bar or icon set that are formulas move with the
// cells they name; plain numbers and points above the insertion stay.
TEST_F(row_insert, formulas_of_colour_scale_points_move_with_their_cells) {
    sheet::workbook book;
    book.sheets.resize(1);
    book.sheets[0].name = "S";
    book.sheets[0].extra_elements.push_back(
        {"conditionalFormatting", 16,
         "<conditionalFormatting sqref=\"B4:B20\"><cfRule type=\"colorScale\" priority=\"1\"><colorScale>"
         "<cfvo type=\"formula\" val=\"$A$1\"/><cfvo type=\"num\" val=\"50\"/><cfvo type=\"formula\" "
         "val=\"$C$10*2\"/><color rgb=\"FFF8696B\"/><color rgb=\"FFFFEB84\"/><color rgb=\"FF63BE7B\"/>"
         "</colorScale></cfRule></conditionalFormatting>"});

    sheet::insert_rows(book, 0, 5, 3);
    sheet::apply_pending_inserts(book);

    const std::string& xml = book.sheets[0].extra_elements[0].xml;
    EXPECT_NE(xml.find("sqref=\"B4:B23\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("val=\"$A$1\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("val=\"50\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("val=\"$C$13*2\""), std::string::npos) << xml;
}

namespace {

// Rows that only carry formats may be pushed off the end of the sheet, as in a
// spreadsheet program; a value there still stops the insertion.
TEST_F(row_insert, formats_alone_may_fall_off_the_end_of_the_sheet) {
    sheet::workbook book = sheet::new_workbook_from_template(fixture("values.xlsx"));
    auto& ws = book.sheets[0];
    ws.get_row(sheet::max_rows).props.custom_format = true;
    ws.get_row(sheet::max_rows).props.style = 1;
    ws.get_cell(sheet::max_rows - 1, 2).style = 1;  // a blank cell with a format
    sheet::insert_rows(book, 0, 2, 3);
    sheet::apply_pending_inserts(book);
    EXPECT_EQ(ws.find_row(sheet::max_rows), nullptr);
    EXPECT_EQ(ws.find_cell(sheet::max_rows - 1, 2), nullptr);
    EXPECT_EQ(ws.find_cell(sheet::max_rows - 2, 2), nullptr);

    sheet::write_cell(book, 0, sheet::max_rows, 1, input_value::from_text("last"));
    EXPECT_THROW(sheet::insert_rows(book, 0, 2), sheet::error);
}

// The selection stays on the cells it was on; where the sheet is scrolled to, and where
// frozen panes begin, stay as the template had them.
TEST_F(row_insert, the_selection_follows_its_cells_and_the_scroll_position_stays) {
    sheet::workbook book = sheet::new_workbook_from_template(fixture("values.xlsx"));
    auto& ws = book.sheets[0];
    ws.views.resize(1);
    auto& view = ws.views[0];
    view.top_left_cell = sheet::cell_ref{3, 1};
    view.split.emplace();
    view.split->top_left_cell = sheet::cell_ref{2, 1};
    view.selections.resize(1);
    view.selections[0].active_cell = sheet::cell_ref{14, 1};
    view.selections[0].sqref = "A14 C2:C20";
    sheet::insert_rows(book, 0, 2, 3);
    sheet::apply_pending_inserts(book);
    EXPECT_EQ(sheet::format_cell_ref(*view.top_left_cell), "A3");
    EXPECT_EQ(sheet::format_cell_ref(*view.split->top_left_cell), "A2");
    EXPECT_EQ(sheet::format_cell_ref(*view.selections[0].active_cell), "A17");
    EXPECT_EQ(view.selections[0].sqref, "A17 C5:C23");
}

}  // namespace
