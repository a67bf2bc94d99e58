#!/usr/bin/python3
"""Writes the benchmark's table workbook with python3-xlwt: ROWS rows of 10 columns
(a header row, then integers, amounts with cents, text from a pool of names,
dates, Booleans and a formula-free total column).

    /usr/bin/python3 bench/xls_make_table.py OUT.xls [ROWS]
"""
import datetime
import sys

import xlwt

out = sys.argv[1]
rows = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
wb = xlwt.Workbook(encoding="utf-8")
ws = wb.add_sheet("Orders")
bold = xlwt.easyxf("font: bold on; pattern: pattern solid, fore_colour gray25")
money = xlwt.easyxf(num_format_str="#,##0.00")
date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
heads = ["id", "customer", "product", "quantity", "price", "amount", "ordered", "shipped", "paid", "note"]
for c, h in enumerate(heads):
    ws.write(0, c, h, bold)
products = ["Pencil", "Paper", "Ink", "Stapler", "Folder", "Marker", "Envelope", "Tape"]
start = datetime.date(2020, 1, 1)
for r in range(1, rows + 1):
    quantity = r % 17 + 1
    price = (r % 400) / 4.0 + 0.99
    ws.write(r, 0, r)
    ws.write(r, 1, "Customer %d" % (r % 2500))
    ws.write(r, 2, products[r % len(products)])
    ws.write(r, 3, quantity)
    ws.write(r, 4, price, money)
    ws.write(r, 5, quantity * price, money)
    ws.write(r, 6, start + datetime.timedelta(days=r % 1500), date)
    ws.write(r, 7, start + datetime.timedelta(days=r % 1500 + 3), date)
    ws.write(r, 8, r % 3 != 0)
    ws.write(r, 9, "note %d" % r if r % 10 == 0 else "")
wb.save(out)
