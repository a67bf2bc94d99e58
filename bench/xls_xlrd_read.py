#!/usr/bin/python3
"""Times python3-xlrd reading a workbook and touching every cell's value, as the
reference for the .xls reader benchmark. Prints the processor seconds taken, the
wall-clock seconds and the number of cells.

    /usr/bin/python3 bench/xls_xlrd_read.py FILE.xls [formatting]
"""
import sys
import time

import xlrd

path = sys.argv[1]
formatting = len(sys.argv) > 2 and sys.argv[2] == "formatting"
t0, c0 = time.perf_counter(), time.process_time()
book = xlrd.open_workbook(path, formatting_info=formatting)
cells = 0
for sh in book.sheets():
    for r in range(sh.nrows):
        for v in sh.row_values(r):
            cells += 1
t1, c1 = time.perf_counter(), time.process_time()
print("%.6f %.6f %d" % (c1 - c0, t1 - t0, cells))
