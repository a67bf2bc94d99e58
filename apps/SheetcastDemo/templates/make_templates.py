#!/usr/bin/python3
"""Makes the demo's two template workbooks with python3-xlwt:

    /usr/bin/python3 apps/SheetcastDemo/templates/make_templates.py

PropertiesDemo.xls names properties of the properties demo window and of its
components in square brackets; DatasetDemo.xls has a plain marker row that shows
the order selected in the grid and a starred marker row that grows into the table
of all orders, with a total under it. Column A carries the markers; the run hides
it in the filled workbook. A1 holds a formatted blank so that the used range, and
with it the area the run scans, starts at the first cell.
"""
import os

import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))

FONT = "font: name Arial, height 200"
MARKER = "font: name Arial, height 160, italic on, colour gray50"
TITLE = "font: name Arial, height 320, bold on, colour dark_blue; align: vert centre"
SUBTITLE = "font: name Arial, height 200, italic on, colour gray50"
SECTION = "font: name Arial, height 220, bold on, colour dark_blue; borders: bottom medium, bottom_colour dark_blue"
LABEL = FONT + ", bold on; pattern: pattern solid, fore_colour ice_blue; align: vert top; " \
               "borders: left thin, right thin, top thin, bottom thin, left_colour gray25, right_colour gray25, " \
               "top_colour gray25, bottom_colour gray25"
VALUE = FONT + "; align: vert top; borders: left thin, right thin, top thin, bottom thin, left_colour gray25, " \
               "right_colour gray25, top_colour gray25, bottom_colour gray25"
HEADER = "font: name Arial, height 200, bold on, colour white; pattern: pattern solid, fore_colour dark_blue; " \
         "align: horiz centre, vert centre; borders: left thin, right thin, top thin, bottom thin"
CELL = FONT + "; align: vert top; borders: left thin, right thin, top thin, bottom thin, left_colour gray40, " \
              "right_colour gray40, top_colour gray40, bottom_colour gray40"
TOTAL = "font: name Arial, height 200, bold on; borders: top thin, bottom double"


def style(spec, num_format=None):
    return xlwt.easyxf(spec, num_format_str=num_format) if num_format else xlwt.easyxf(spec)


def make_properties():
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Properties")
    ws.write(0, 0, None, style(MARKER))
    ws.write_merge(0, 0, 1, 4, "[Caption]", style(TITLE))
    ws.row(0).height_mismatch = True
    ws.row(0).height = 560
    ws.write_merge(1, 1, 1, 4, "Filled from the window's properties at the time of the run", style(SUBTITLE))

    ws.write_merge(3, 3, 1, 4, "Window", style(SECTION))
    rows = [
        (4, "Caption", "[Caption]", style(VALUE)),
        (5, "Amount", "[Amount]", style(VALUE + "; align: horiz right", "#,##0.00")),
        (6, "Amount in a sentence", "Total: [Amount]", style(VALUE)),
        (7, "Width", "[Width]", style(VALUE + "; align: horiz right", '0 "px"')),
    ]
    for r, label, markup, value_style in rows:
        ws.write(r, 1, label, style(LABEL))
        ws.write_merge(r, r, 2, 4, markup, value_style)

    ws.write_merge(9, 9, 1, 4, "Components", style(SECTION))
    ws.write(10, 1, "Memo1 lines", style(LABEL))
    ws.write_merge(10, 10, 2, 4, "[Memo1.Lines]", style(VALUE + "; align: wrap on"))
    ws.row(10).height_mismatch = True
    ws.row(10).height = 20 * 110
    ws.write(11, 1, "Panel1 caption", style(LABEL))
    ws.write_merge(11, 11, 2, 4, "[Panel1.Caption]", style(VALUE))
    ws.write(12, 1, "Panel1 colour", style(LABEL))
    ws.write_merge(12, 12, 2, 4, "[Panel1.Color]", style(VALUE + "; align: horiz right", "0"))

    ws.col(0).width = 256 * 4
    ws.col(1).width = 256 * 24
    for c in (2, 3, 4):
        ws.col(c).width = 256 * 16
    ws.portrait = True
    ws.fit_num_pages = 1
    wb.save(os.path.join(HERE, "PropertiesDemo.xls"))


def make_dataset():
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Orders")
    ws.write(0, 0, None, style(MARKER))
    ws.write_merge(0, 0, 1, 4, "Orders", style(TITLE))
    ws.row(0).height_mismatch = True
    ws.row(0).height = 560
    ws.write_merge(1, 1, 1, 4, "Order report from the DataSet window", style(SUBTITLE))

    # The order selected in the grid: a plain marker row (row 5) under its captions.
    ws.write_merge(3, 3, 1, 4, "Selected order", style(SECTION))
    captions = ["ID", "Product", "Order date", "Amount"]
    fields = ["id", "product_name", "order_date", "amount"]
    for c, text in enumerate(captions, start=1):
        ws.write(4, c, text, style(LABEL + "; align: horiz centre"))
    ws.write(5, 0, "tblOrders", style(MARKER))
    plain = [style(VALUE + "; align: horiz centre"), style(VALUE), style(VALUE + "; align: horiz centre"),
             style(VALUE + "; align: horiz right", "#,##0.00")]
    for c, (name, st) in enumerate(zip(fields, plain), start=1):
        ws.write(5, c, name, st)

    # All orders: captions above a starred marker row (row 9), which grows into one
    # row per order; the rows are inserted below it, at row 10, so the total's range
    # E9:E10 grows over the whole table.
    ws.write_merge(7, 7, 1, 4, "All orders", style(SECTION))
    for c, text in enumerate(captions, start=1):
        ws.write(8, c, text, style(HEADER))
    ws.row(8).height_mismatch = True
    ws.row(8).height = 380
    ws.write(9, 0, "*tblOrders", style(MARKER))
    table = [style(CELL + "; align: horiz centre", "0"), style(CELL), style(CELL + "; align: horiz centre", "yyyy-mm-dd"),
             style(CELL + "; align: horiz right", "#,##0.00")]
    for c, (name, st) in enumerate(zip(fields, table), start=1):
        ws.write(9, c, name, st)
    ws.write(11, 3, "Total", style(TOTAL + "; align: horiz right"))
    ws.write(11, 4, xlwt.Formula("SUM(E10:E11)"), style(TOTAL + "; align: horiz right", "#,##0.00"))

    ws.col(0).width = 256 * 11
    ws.col(1).width = 256 * 8
    ws.col(2).width = 256 * 32
    ws.col(3).width = 256 * 14
    ws.col(4).width = 256 * 14
    wb.save(os.path.join(HERE, "DatasetDemo.xls"))


if __name__ == "__main__":
    make_properties()
    make_dataset()
