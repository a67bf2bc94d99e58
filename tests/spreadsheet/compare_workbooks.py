"""Compares two workbooks as openpyxl reads them: sheets, cell values and formulas,
number formats, fonts, fills, borders, alignment, merges, conditional formats, data
validations, column properties, panes, print areas and defined names.

Usage: compare_workbooks.py <expected.xlsx> <actual.xlsx>
Prints each difference and exits with 1 when there is any.
"""
import re
import sys

import openpyxl

ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")


def text(v):
    # Cell text as the format defines it: "_xHHHH_" stands for that character
    # (openpyxl leaves the escapes as they are written).
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), v) if isinstance(v, str) else v


def color(c):
    return None if c is None else (c.type, c.rgb if c.type == "rgb" else c.theme if c.type == "theme" else c.indexed, round(c.tint or 0, 6))


def style(cell):
    f, fill, b, a = cell.font, cell.fill, cell.border, cell.alignment
    return (
        cell.number_format,
        (f.name, f.sz, bool(f.b), bool(f.i), f.u, bool(f.strike), color(f.color)),
        (fill.fill_type, color(fill.fgColor) if fill.fill_type else None),
        tuple((s.style, color(s.color) if s.style else None) if s is not None else (None, None) for s in (b.left, b.right, b.top, b.bottom)),
        (a.horizontal, a.vertical, bool(a.wrap_text), a.text_rotation or 0, a.indent or 0),
        (cell.protection.locked, cell.protection.hidden),
    )


def main(expected_path, actual_path):
    problems = []
    a = openpyxl.load_workbook(expected_path)
    b = openpyxl.load_workbook(actual_path)
    if a.sheetnames != b.sheetnames:
        print("sheets differ:", a.sheetnames, b.sheetnames)
        return 1
    for sa, sb in zip(a.worksheets, b.worksheets):
        coords = {c.coordinate for row in sa.iter_rows() for c in row}
        coords |= {c.coordinate for row in sb.iter_rows() for c in row}
        for coord in sorted(coords):
            ca, cb = sa[coord], sb[coord]
            if (text(ca.value), ca.data_type) != (text(cb.value), cb.data_type):
                problems.append(f"{sa.title}!{coord}: value {ca.value!r}/{ca.data_type} != {cb.value!r}/{cb.data_type}")
            if style(ca) != style(cb):
                problems.append(f"{sa.title}!{coord}: style {style(ca)} != {style(cb)}")
        def merges(s):
            return sorted(str(r) for r in s.merged_cells.ranges)
        if merges(sa) != merges(sb):
            problems.append(f"{sa.title}: merges {merges(sa)} != {merges(sb)}")
        def cfs(s):
            return sorted((str(r.sqref), [(x.type, x.operator, list(x.formula or [])) for x in rules])
                          for r, rules in s.conditional_formatting._cf_rules.items())
        if cfs(sa) != cfs(sb):
            problems.append(f"{sa.title}: conditional formats {cfs(sa)} != {cfs(sb)}")
        def dvs(s):
            return sorted((str(d.sqref), d.type, d.formula1) for d in s.data_validations.dataValidation)
        if dvs(sa) != dvs(sb):
            problems.append(f"{sa.title}: validations {dvs(sa)} != {dvs(sb)}")
        def cols(s):
            return sorted((k, round(d.width or 0, 4), bool(d.hidden)) for k, d in s.column_dimensions.items() if d.width or d.hidden)
        if cols(sa) != cols(sb):
            problems.append(f"{sa.title}: columns {cols(sa)} != {cols(sb)}")
        def rows(s):
            return sorted((k, d.height, bool(d.hidden)) for k, d in s.row_dimensions.items() if d.height or d.hidden)
        if rows(sa) != rows(sb):
            problems.append(f"{sa.title}: rows {rows(sa)} != {rows(sb)}")
        if sa.freeze_panes != sb.freeze_panes:
            problems.append(f"{sa.title}: panes {sa.freeze_panes} != {sb.freeze_panes}")
        if (sa.print_area or None) != (sb.print_area or None):
            problems.append(f"{sa.title}: print area {sa.print_area} != {sb.print_area}")
        if len(sa._images) + len(sa._charts) != len(sb._images) + len(sb._charts):
            problems.append(f"{sa.title}: pictures and charts {len(sa._images)}+{len(sa._charts)} != {len(sb._images)}+{len(sb._charts)}")
    def names(w):
        return sorted((d.name, d.attr_text, d.localSheetId) for d in w.defined_names.definedName)
    if names(a) != names(b):
        problems.append(f"defined names {names(a)} != {names(b)}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
