#!/usr/bin/python3
"""Compares the .xlsx our host made from an .xls with LibreOffice's conversion of it.

    lo_check.py OURS.xlsx REFERENCE.xlsx ELEMENT...

REFERENCE.xlsx is LibreOffice's own conversion of the same .xls (the fixtures keep it
as NAME_lo.xlsx). Both are read with python3-openpyxl and compared element by
element; the elements named are compared:

    formulas   every formula cell's text (and every cell LibreOffice has a formula in)
    fonts      each cell's font name and family class
    sheet_ids  the sheet ids of ours are unique (openpyxl does not check it)
    comments   each comment's cell, text and author; from the legacy drawing, whether
               it is shown, and the cells its box is anchored to
    conditional  each format by condition: ranges, rule type, operator, formulas, and
               the font, fill and border of its differential format
    validation each validation: ranges, type, operator, formulas, blanks, drop-down,
               input prompt and error alert
    pictures   each picture's anchor cells (and offsets to within a few pixels), its
               kind of anchor and its bytes, or its pixels where the bytes differ
    charts     each chart's type (with bar direction and grouping), title, axis titles,
               legend position, series references and the cell of its anchor
    shapes     each drawing object on the sheet (pictures, shapes, text boxes,
               groups) in order: its anchor cells, its kind, and for shapes their
               preset geometry (where LibreOffice writes one), text, fill colour and
               name; for groups the same of each child, in order
    page       page setup, margins, header and footer, print options, page breaks,
               sheet protection, the autofilter, tab colour and outline settings

Prints each difference; exits 1 when there is one.
"""
import posixpath
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

import openpyxl

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
PKG = "{http://schemas.openxmlformats.org/package/2006/relationships}"
VML_X = "{urn:schemas-microsoft-com:office:excel}"
VML_V = "{urn:schemas-microsoft-com:vml}"


def relationships(z, part):
    """The relationships of a part: id -> (type, target part name)."""
    folder, name = posixpath.split(part)
    rels_name = posixpath.join(folder, "_rels", name + ".rels")
    if rels_name not in z.namelist():
        return {}
    out = {}
    for r in ET.fromstring(z.read(rels_name)).iter(PKG + "Relationship"):
        target = r.get("Target")
        target = target[1:] if target.startswith("/") else posixpath.normpath(posixpath.join(folder, target))
        out[r.get("Id")] = (r.get("Type").rsplit("/", 1)[-1], target)
    return out


def sheet_parts(z):
    """Sheet name -> its part name."""
    rels = relationships(z, "xl/workbook.xml")
    root = ET.fromstring(z.read("xl/workbook.xml"))
    return {s.get("name"): rels[s.get(REL + "id")][1] for s in root.iter(MAIN + "sheet")}


def related(z, part, kind):
    return [target for t, target in relationships(z, part).values() if t == kind]


def note_shapes(path):
    """(sheet, row, column) -> (shown, anchor numbers) of each comment's box."""
    out = {}
    with zipfile.ZipFile(path) as z:
        for sheet, part in sheet_parts(z).items():
            for vml in related(z, part, "vmlDrawing"):
                root = ET.fromstring(z.read(vml))
                for shape in root.iter(VML_V + "shape"):
                    data = shape.find(VML_X + "ClientData")
                    if data is None or data.get("ObjectType") != "Note":
                        continue
                    row, col = int(data.findtext(VML_X + "Row")), int(data.findtext(VML_X + "Column"))
                    style = shape.get("style", "").replace(" ", "")
                    shown = data.find(VML_X + "Visible") is not None and "visibility:hidden" not in style
                    anchor = [int(v) for v in re.findall(r"\d+", data.findtext(VML_X + "Anchor") or "")]
                    out[(sheet, row, col)] = (shown, anchor)
    return out


def formula_text(value):
    if isinstance(value, str) and value.startswith("="):
        return value[1:].replace(" ", "")
    return None


def each_cell(wb):
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for c in row:
                yield ws.title, c


def compare_formulas(ours, ref, note):
    mine = {(s, c.coordinate): formula_text(c.value) for s, c in each_cell(ours)}
    for sheet, c in each_cell(ref):
        want = formula_text(c.value)
        if want is None:
            continue
        got = mine.get((sheet, c.coordinate))
        if got != want:
            note("%s!%s formula" % (sheet, c.coordinate), want, got)


def compare_fonts(ours, ref, note):
    mine = {(s, c.coordinate): c for s, c in each_cell(ours)}
    for sheet, c in each_cell(ref):
        if c.value is None:
            continue
        other = mine.get((sheet, c.coordinate))
        if other is None:
            note("%s!%s" % (sheet, c.coordinate), "a cell", None)
            continue
        want = (c.font.name, int(c.font.family or 0))
        got = (other.font.name, int(other.font.family or 0))
        if want != got:
            note("%s!%s font (name, family)" % (sheet, c.coordinate), want, got)


def compare_sheet_ids(ours_path, note):
    with zipfile.ZipFile(ours_path) as z:
        root = ET.fromstring(z.read("xl/workbook.xml"))
    ids = [s.get("sheetId") for s in root.iter(MAIN + "sheet")]
    if len(set(ids)) != len(ids) or "0" in ids:
        note("sheetId values", "unique and positive", ids)


def compare_comments(ours, ref, ours_path, ref_path, note):
    mine = {(s, c.coordinate): c.comment for s, c in each_cell(ours) if c.comment}
    theirs = {(s, c.coordinate): c.comment for s, c in each_cell(ref) if c.comment}
    for key in sorted(set(mine) | set(theirs)):
        a, b = theirs.get(key), mine.get(key)
        want = (a.text, a.author) if a else None
        got = (b.text, b.author) if b else None
        if want != got:
            note("%s!%s comment (text, author)" % key, want, got)
    shapes_mine, shapes_theirs = note_shapes(ours_path), note_shapes(ref_path)
    for key, (shown, anchor) in shapes_theirs.items():
        if key not in shapes_mine:
            note("%s row %d column %d comment box" % key, "a box", None)
            continue
        got_shown, got_anchor = shapes_mine[key]
        if got_shown != shown:
            note("%s row %d column %d comment shown" % key, shown, got_shown)
        # The cells of the box's corners; the offsets in pixels depend on how each
        # program measures a column.
        if anchor[0::2] != got_anchor[0::2]:
            note("%s row %d column %d comment anchor cells" % key, anchor[0::2], got_anchor[0::2])


def colour(c):
    return None if c is None or c.rgb is None or not isinstance(c.rgb, str) else c.rgb[-6:]


def dxf_summary(dxf):
    if dxf is None:
        return None
    out = {}
    f = dxf.font
    if f is not None:
        out["font"] = (bool(f.b), bool(f.i), bool(f.strike), f.u or None, colour(f.color))
    fl = dxf.fill
    if fl is not None and getattr(fl, "patternType", None) != "none":
        # The colour a solid fill shows is its background in a differential format.
        out["fill"] = colour(fl.bgColor) or colour(fl.fgColor)
    b = dxf.border
    if b is not None:
        sides = {n: (getattr(b, n).style, colour(getattr(b, n).color)) for n in ("left", "right", "top", "bottom")
                 if getattr(b, n) is not None and getattr(b, n).style}
        if sides:
            out["border"] = sides
    return out


def formula_list(values):
    return [v.replace(" ", "").replace("$", "") for v in (values or [])]


def conditional_rules(wb):
    out = {}
    for ws in wb.worksheets:
        for cf in ws.conditional_formatting:
            for rule in cf.rules:
                key = (ws.title, " ".join(sorted(str(cf.sqref).split())), rule.type, rule.operator,
                       tuple(formula_list(rule.formula)))
                out.setdefault(key, []).append(dxf_summary(rule.dxf))
    return out


def same_dxf(ref, ours):
    """LibreOffice writes a full font into every differential format, black where the
    file leaves the colour unset (a rule that sets none keeps the cell's colour), and
    reads border colours of differential formats as automatic: a font without
    properties or colour, and a border colour it lost, are not counted."""
    ref, ours = dict(ref or {}), dict(ours or {})
    if "font" in ref:
        b, i, strike, u, c = ref["font"]
        mine = ours.get("font", (False, False, False, None, None))
        if mine[4] is None and c == "000000":
            c = None
        ref["font"] = (b, i, strike, u, c)
        if ref["font"] == (False, False, False, None, None):
            del ref["font"]
    if "border" in ref and "border" in ours:
        ref["border"] = {n: (st, c if c is not None else ours["border"].get(n, (None, None))[1])
                         for n, (st, c) in ref["border"].items()}
    return ref == ours


def compare_conditional(ours, ref, note):
    mine, theirs = conditional_rules(ours), conditional_rules(ref)
    for key in sorted(set(mine) | set(theirs), key=str):
        a, b = theirs.get(key), mine.get(key)
        if a is None or b is None or len(a) != len(b) or not all(same_dxf(x, y) for x, y in zip(a, b)):
            note("format by condition %r" % (key,), a, b)


def validations(wb):
    out = {}
    for ws in wb.worksheets:
        for dv in ws.data_validations.dataValidation:
            key = (ws.title, " ".join(sorted(str(dv.sqref).split())))
            compares = dv.type not in (None, "list", "custom")
            out[key] = (dv.type, (dv.operator or "between") if compares else None,
                        formula_list([dv.formula1]), formula_list([dv.formula2]) if dv.formula2 else [],
                        bool(dv.allow_blank), bool(dv.showDropDown), bool(dv.showInputMessage),
                        bool(dv.showErrorMessage), dv.errorStyle or "stop", dv.errorTitle or None,
                        dv.error or None, dv.promptTitle or None, dv.prompt or None)
    return out


def compare_validation(ours, ref, note):
    mine, theirs = validations(ours), validations(ref)
    for key in sorted(set(mine) | set(theirs)):
        if mine.get(key) != theirs.get(key):
            note("validation %r (type, operator, formulas, blanks, hidden drop-down, prompt shown, alert shown, "
                 "alert style, titles and texts)" % (key,), theirs.get(key), mine.get(key))


def page_settings(ws):
    ps, pr, po = ws.page_setup, ws.sheet_properties, ws.print_options
    m = ws.page_margins
    out = {
        "setup": (ps.orientation, int(ps.paperSize or 0) or None, int(ps.scale or 100),
                  int(ps.fitToWidth if ps.fitToWidth is not None else 1),
                  int(ps.fitToHeight if ps.fitToHeight is not None else 1)),
        "fit to page": bool(pr.pageSetUpPr is not None and pr.pageSetUpPr.fitToPage),
        # To a hundredth of an inch: LibreOffice keeps margins in its own units.
        "margins": tuple(round(float(v), 2) for v in (m.left, m.right, m.top, m.bottom, m.header, m.footer)),
        "header": tuple(getattr(ws.oddHeader, part).text for part in ("left", "center", "right")),
        "footer": tuple(getattr(ws.oddFooter, part).text for part in ("left", "center", "right")),
        "print options": (bool(po.gridLines), bool(po.headings), bool(po.horizontalCentered),
                          bool(po.verticalCentered)),
        "row breaks": [b.id for b in ws.row_breaks.brk],
        "column breaks": [b.id for b in ws.col_breaks.brk],
        "protection": (bool(ws.protection.sheet), (ws.protection.password or "").upper() or None),
        "autofilter": (ws.auto_filter.ref,
                       [(fc.colId, sorted(fc.filters.filter) if fc.filters else None,
                         (bool(fc.customFilters._and), [(c.operator or "equal", str(c.val))
                                                        for c in fc.customFilters.customFilter])
                         if fc.customFilters else None)
                        for fc in ws.auto_filter.filterColumn]),
        "outline": (pr.outlinePr is None or pr.outlinePr.summaryBelow is not False,
                    pr.outlinePr is None or pr.outlinePr.summaryRight is not False),
    }
    if pr.tabColor is not None:
        out["tab colour"] = pr.tabColor.rgb
    return out


def compare_page(ours, ref, note):
    for a, b in zip(ref.worksheets, ours.worksheets):
        theirs, mine = page_settings(a), page_settings(b)
        for key in theirs:
            # LibreOffice keeps no outline summary settings of its own in .xls files
            # (it reads and writes them as below and right); the tests check ours
            # against the file's WSBOOL record.
            if key == "outline" and theirs[key] == (True, True):
                continue
            if theirs[key] != mine.get(key):
                note("%s %s" % (a.title, key), theirs[key], mine.get(key))


XDR = "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}"
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"


def pictures(path):
    """Sheet -> list of (from, to, edit-as, image bytes) of its pictures, in order."""
    out = {}
    with zipfile.ZipFile(path) as z:
        for sheet, part in sheet_parts(z).items():
            for drawing in related(z, part, "drawing"):
                rels = relationships(z, drawing)
                root = ET.fromstring(z.read(drawing))
                for anchor in root:
                    pic = anchor.find(XDR + "pic")
                    if pic is None:
                        continue
                    blip = pic.find(".//" + A + "blip")
                    image = z.read(rels[blip.get(REL + "embed")][1])
                    corners = []
                    for corner in ("from", "to"):
                        c = anchor.find(XDR + corner)
                        corners.append(tuple(int(c.findtext(XDR + n)) for n in ("col", "colOff", "row", "rowOff")))
                    out.setdefault(sheet, []).append((corners, anchor.get("editAs", "twoCell"), image))
    return out


def compare_pictures(ours_path, ref_path, note):
    mine, theirs = pictures(ours_path), pictures(ref_path)
    for sheet in sorted(set(mine) | set(theirs)):
        a, b = theirs.get(sheet, []), mine.get(sheet, [])
        if len(a) != len(b):
            note("%s pictures" % sheet, len(a), len(b))
            continue
        for k, ((ca, ea, ia), (cb, eb, ib)) in enumerate(zip(a, b)):
            where = "%s picture %d" % (sheet, k + 1)
            cells = lambda c: [(x[0], x[2]) for x in c]
            if cells(ca) != cells(cb):
                note(where + " anchor cells", cells(ca), cells(cb))
            # Offsets in EMU: each program measures a column's pixels in its own way
            # (LibreOffice counts a default column some 30% wider).
            elif any(not near(x[k], y[k]) for x, y in zip(ca, cb) for k in (1, 3)):
                note(where + " anchor offsets", ca, cb)
            # The file's anchor flags: 3 neither moves nor sizes with the cells, 2 moves
            # only, 0 moves and sizes; LibreOffice reads 0 as moving only.
            if ea != eb and not (ea == "oneCell" and eb == "twoCell"):
                note(where + " anchor kind", ea, eb)
            # LibreOffice writes a WMF without the placeable header that a file of its
            # own starts with (22 bytes from the key D7 CD C6 9A); ours has it.
            if ib[:4] == b"\xd7\xcd\xc6\x9a" and ia[:4] != b"\xd7\xcd\xc6\x9a":
                if ib[22:] != ia:
                    note(where + " metafile", "%d bytes" % len(ia), "%d bytes after the header" % (len(ib) - 22))
            elif ia != ib and pixels(ia) != pixels(ib):
                note(where + " pixels", "%d bytes" % len(ia), "%d bytes" % len(ib))


def shape_summary(element):
    """The kind of a drawing element with what the comparison looks at."""
    kind = element.tag[len(XDR):]
    if kind == "grpSp":
        children = [shape_summary(c) for c in element if c.tag[len(XDR):] in ("sp", "grpSp", "pic", "cxnSp")]
        return {"kind": "group", "children": children}
    out = {"kind": "picture" if kind == "pic" else "shape"}
    nv = element.find(".//" + XDR + "cNvPr")
    out["name"] = nv.get("name") if nv is not None else None
    if kind == "pic":
        return out
    sppr = element.find(XDR + "spPr")
    geometry = sppr.find(A + "prstGeom")
    out["preset"] = geometry.get("prst") if geometry is not None else None
    fill = sppr.find(A + "solidFill")
    colour_element = fill.find(A + "srgbClr") if fill is not None else None
    out["fill"] = colour_element.get("val").upper() if colour_element is not None else None
    paragraphs = element.findall(XDR + "txBody/" + A + "p")
    out["text"] = "\n".join("".join(t.text or "" for t in p.iter(A + "t")) for p in paragraphs) or None
    return out


def drawing_shapes(path):
    """Sheet -> list of (anchor cells, summary) of its drawing objects other than charts."""
    out = {}
    with zipfile.ZipFile(path) as z:
        for sheet, part in sheet_parts(z).items():
            for drawing in related(z, part, "drawing"):
                for anchor in ET.fromstring(z.read(drawing)):
                    element = next((c for c in anchor if c.tag[len(XDR):] in ("sp", "grpSp", "pic", "cxnSp")), None)
                    if element is None:
                        continue
                    corners = []
                    for corner in ("from", "to"):
                        c = anchor.find(XDR + corner)
                        corners.append(tuple(int(c.findtext(XDR + n)) for n in ("col", "row")))
                    # LibreOffice anchors a shape turned by about a quarter by its turned
                    # outline, as the .xls file stores it; the format's anchor is the
                    # shape's own box (the tests check ours), so those are not compared.
                    frame = element.find(".//" + A + "xfrm")
                    turn = (int(frame.get("rot", "0")) // 60000) % 360 if frame is not None else 0
                    if 45 <= turn < 135 or 225 <= turn < 315:
                        corners = None
                    out.setdefault(sheet, []).append((corners, shape_summary(element)))
    return out


def same_shape(ref, ours, where, note):
    if ref["kind"] != ours["kind"]:
        note(where + " kind", ref["kind"], ours["kind"])
        return
    if ref["kind"] == "group":
        if len(ref["children"]) != len(ours["children"]):
            note(where + " children", len(ref["children"]), len(ours["children"]))
            return
        for k, (a, b) in enumerate(zip(ref["children"], ours["children"])):
            same_shape(a, b, "%s child %d" % (where, k + 1), note)
        return
    if ref["name"] != ours["name"]:
        note(where + " name", ref["name"], ours["name"])
    if ref["kind"] == "picture":
        return
    # LibreOffice writes the shapes it keeps as freeforms with their outline instead
    # of a preset: only presets on both sides are compared.
    if ref["preset"] and ours["preset"] and ref["preset"] != ours["preset"]:
        note(where + " preset", ref["preset"], ours["preset"])
    for field in ("fill", "text"):
        if ref[field] != ours[field]:
            note(where + " " + field, ref[field], ours[field])


def compare_shapes(ours_path, ref_path, note):
    mine, theirs = drawing_shapes(ours_path), drawing_shapes(ref_path)
    for sheet in sorted(set(mine) | set(theirs)):
        a, b = theirs.get(sheet, []), mine.get(sheet, [])
        if len(a) != len(b):
            note("%s drawing objects" % sheet, [s["kind"] for _, s in a], [s["kind"] for _, s in b])
            continue
        for k, ((ca, sa), (cb, sb)) in enumerate(zip(a, b)):
            where = "%s object %d" % (sheet, k + 1)
            if ca is not None and cb is not None and ca != cb:
                note(where + " anchor cells", ca, cb)
            same_shape(sa, sb, where, note)


def chart_title(title):
    """The plain text of a chart or axis title, or None."""
    if title is None or title.tx is None or title.tx.rich is None:
        return None
    return "".join(r.t or "" for p in title.tx.rich.p for r in (p.r or []))


def series_refs(s):
    def ref(holder):
        if holder is None:
            return None
        for kind in ("numRef", "strRef"):
            r = getattr(holder, kind, None)
            if r is not None:
                return r.f.replace("$", "")
        return "literal"
    name = s.tx.strRef.f.replace("$", "") if s.tx is not None and s.tx.strRef is not None else None
    return (name, ref(s.cat or s.xVal), ref(s.val or s.yVal))


def chart_summary(chart):
    """Type, grouping and direction, titles, legend position and series references."""
    kinds = [chart.tagname]
    if chart.tagname == "barChart":
        kinds += [chart.barDir, chart.grouping]
    elif chart.tagname in ("lineChart", "areaChart"):
        kinds.append(chart.grouping)
    axes = []
    if chart.tagname not in ("pieChart", "doughnutChart"):
        axes = [chart_title(chart.x_axis.title), chart_title(chart.y_axis.title)]
    return {"type": kinds, "title": chart_title(chart.title), "axis titles": axes,
            "legend": chart.legend.position if chart.legend is not None else None,
            "series": [series_refs(s) for s in chart.series]}


def compare_charts(ours, ref, note):
    for wa, wb in zip(ref.worksheets, ours.worksheets):
        a, b = wa._charts, wb._charts
        if len(a) != len(b):
            note("%s charts" % wa.title, len(a), len(b))
            continue
        for k, (ca, cb) in enumerate(zip(a, b)):
            where = "%s chart %d" % (wa.title, k + 1)
            sa, sb = chart_summary(ca), chart_summary(cb)
            for key in sa:
                if sa[key] != sb[key]:
                    note(where + " " + key, sa[key], sb[key])
            fa, fb = ca.anchor._from, cb.anchor._from
            if (fa.col, fa.row) != (fb.col, fb.row):
                note(where + " anchor", (fa.col, fa.row), (fb.col, fb.row))


def near(a, b):
    return abs(a - b) <= max(4 * 9525, 0.35 * max(abs(a), abs(b)))


def pixels(data):
    """The size and pixels of an image (LibreOffice reads some pictures of .xls files
    with bytes of the next record after them, which the decoder does not mind)."""
    import io
    from PIL import Image
    try:
        im = Image.open(io.BytesIO(data)).convert("RGB")
        return im.size, im.tobytes()
    except Exception:
        return None


def main():
    ours_path, ref_path = sys.argv[1:3]
    elements = sys.argv[3:]
    ours = openpyxl.load_workbook(ours_path)
    ref = openpyxl.load_workbook(ref_path)
    problems = []

    def note(where, want, got):
        problems.append("%s: LibreOffice has %r, ours %r" % (where, want, got))

    if [ws.title for ws in ours.worksheets] != [ws.title for ws in ref.worksheets]:
        note("sheets", [ws.title for ws in ref.worksheets], [ws.title for ws in ours.worksheets])
    for element in elements:
        if element == "formulas":
            compare_formulas(ours, ref, note)
        elif element == "fonts":
            compare_fonts(ours, ref, note)
        elif element == "sheet_ids":
            compare_sheet_ids(ours_path, note)
        elif element == "comments":
            compare_comments(ours, ref, ours_path, ref_path, note)
        elif element == "conditional":
            compare_conditional(ours, ref, note)
        elif element == "validation":
            compare_validation(ours, ref, note)
        elif element == "pictures":
            compare_pictures(ours_path, ref_path, note)
        elif element == "shapes":
            compare_shapes(ours_path, ref_path, note)
        elif element == "charts":
            compare_charts(ours, ref, note)
        elif element == "page":
            compare_page(ours, ref, note)
        else:
            raise SystemExit("unknown element " + element)
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
