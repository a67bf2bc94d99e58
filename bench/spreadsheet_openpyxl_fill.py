#!/usr/bin/python3
"""The table fill done with openpyxl, as a reference for the engine's benchmark.

Reads the same styled template, inserts the rows below the marker row (in one call: a
call per row would make openpyxl quadratic), copies the marker row's styles down, sets
wrapping and top alignment, writes the same values, moves the total's formula (openpyxl
does not adjust formulas) and saves.

    spreadsheet_openpyxl_fill.py <template.xlsx> <records> <output.xlsx>

Prints the elapsed wall time in milliseconds.
"""
import copy
import sys
import time

from openpyxl import load_workbook
from openpyxl.styles import Alignment


def main(template, n, out):
    start = time.monotonic()
    wb = load_workbook(template)
    ws = wb["Orders"]
    ws.insert_rows(5, n - 1)
    marker = [ws.cell(row=4, column=c) for c in range(2, 6)]
    styles = [copy.copy(c._style) for c in marker]
    for i in range(n):
        r = 4 + i
        values = (i + 1, "Product %d / lot %d" % (i % 5000, i), 45292 + i % 3650, i * 1.25 + 0.5)
        for j, c in enumerate(range(2, 6)):
            cell = ws.cell(row=r, column=c)
            cell._style = copy.copy(styles[j])
            cell.alignment = Alignment(horizontal=cell.alignment.horizontal, vertical="top", wrap_text=True)
            cell.value = values[j]
    ws.cell(row=4 + n + 1, column=5).value = "=SUM(E4:E%d)" % (4 + n)
    wb.save(out)
    print("%.1f" % ((time.monotonic() - start) * 1000))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3])
