#!/usr/bin/python3
"""Counts, per element beyond the cells, how many .xls samples have it and how many
of our workbooks made from them carry it as LibreOffice's conversion does.

    element_counts.py NAME.xls OURS.xlsx REFERENCE.xlsx [NAME.xls OURS.xlsx REFERENCE.xlsx ...]

REFERENCE.xlsx is LibreOffice's conversion of NAME.xls. A sample "has" an element when
the reference holds one; ours "carries" it when our workbook holds it too, and
"agrees" when lo_check.py finds no difference for that element. Prints the table for
docs/fidelity.md.
"""
import os
import sys

import openpyxl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lo_check  # noqa: E402


def present(element, wb, path):
    if element == "comments":
        return any(c.comment for _, c in lo_check.each_cell(wb))
    if element == "conditional":
        return bool(lo_check.conditional_rules(wb))
    if element == "validation":
        return bool(lo_check.validations(wb))
    if element == "pictures":
        return bool(lo_check.pictures(path))
    if element == "shapes":
        return any(summary["kind"] != "picture" for objects in lo_check.drawing_shapes(path).values()
                   for _, summary in objects)
    if element == "groups":
        return any(summary["kind"] == "group" for objects in lo_check.drawing_shapes(path).values()
                   for _, summary in objects)
    if element == "charts":
        return any(ws._charts for ws in wb.worksheets) or bool(wb.chartsheets)
    if element == "page":
        return any(ws.page_setup.orientation or ws.page_setup.paperSize or ws.print_options.gridLines
                   or ws.oddHeader.center.text or ws.oddHeader.left.text or ws.row_breaks.brk
                   for ws in wb.worksheets)
    if element == "protection":
        return any(ws.protection.sheet for ws in wb.worksheets)
    if element == "autofilter":
        return any(ws.auto_filter.ref for ws in wb.worksheets)
    raise ValueError(element)


COMPARE = {
    "comments": lambda o, r, op, rp, n: lo_check.compare_comments(o, r, op, rp, n),
    "conditional": lambda o, r, op, rp, n: lo_check.compare_conditional(o, r, n),
    "validation": lambda o, r, op, rp, n: lo_check.compare_validation(o, r, n),
    "pictures": lambda o, r, op, rp, n: lo_check.compare_pictures(op, rp, n),
    "page": lambda o, r, op, rp, n: lo_check.compare_page(o, r, n),
    "protection": lambda o, r, op, rp, n: lo_check.compare_page(o, r, n),
    "autofilter": lambda o, r, op, rp, n: lo_check.compare_page(o, r, n),
    "shapes": lambda o, r, op, rp, n: lo_check.compare_shapes(op, rp, n),
    "groups": lambda o, r, op, rp, n: lo_check.compare_shapes(op, rp, n),
    "charts": lambda o, r, op, rp, n: lo_check.compare_charts(o, r, n),
}
NAMES = {"comments": "cell comments", "conditional": "formats by condition", "validation": "data validation",
         "pictures": "pictures", "shapes": "shapes and text boxes", "groups": "groups of drawing objects",
         "charts": "charts", "page": "page setup and print settings",
         "protection": "sheet protection", "autofilter": "autofilter"}


def main():
    args = sys.argv[1:]
    counts = {e: [0, 0, 0] for e in NAMES}
    for i in range(0, len(args), 3):
        _, ours_path, ref_path = args[i:i + 3]
        ours, ref = openpyxl.load_workbook(ours_path), openpyxl.load_workbook(ref_path)
        for element in NAMES:
            if not present(element, ref, ref_path):
                continue
            counts[element][0] += 1
            if present(element, ours, ours_path):
                counts[element][1] += 1
                problems = []
                if COMPARE[element]:
                    COMPARE[element](ours, ref, ours_path, ref_path, lambda *a: problems.append(a))
                    if not problems:
                        counts[element][2] += 1
    print("| element | samples that have it | ours carry it | ours agree with LibreOffice |")
    print("|---|---|---|---|")
    for element, (have, carry, agree) in counts.items():
        print("| %s | %d | %d | %s |" % (NAMES[element], have, carry, agree if COMPARE[element] else "not compared"))


if __name__ == "__main__":
    main()
