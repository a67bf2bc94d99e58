#!/usr/bin/python3
"""Makes the seed corpus of fuzz_xls in corpus/xls from the .xls fixtures.

Each small fixture is taken whole, and its workbook stream alone (which the
target wraps in a container itself). conditional_extended.stream is the stream of
conditional.xls with the formats by condition of later writers added to its sheet
(LibreOffice writes none of them), built here record by record.
Run with Debian's python3: /usr/bin/python3 tests/fuzz/make_seeds.py
"""
import os
import struct

from xlrd import compdoc

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "xls")
OUT = os.path.join(HERE, "corpus", "xls")

for name in ["formulas.xls", "layout.xls", "dates1904.xls", "lo_converted.xls", "styles.xls", "faults.xls",
             "fonts.xls", "comments.xls", "conditional.xls", "conditional_extended.xls", "validation.xls",
             "page_setup.xls", "pictures.xls", "shapes.xls", "metafiles.xls", "charts.xls",
             "dataset_elements.xls", "values.xls", "encrypted_default.xls", "encrypted_password.xls"]:
    data = open(os.path.join(FIXTURES, name), "rb").read()
    base = name.rsplit(".", 1)[0]
    with open(os.path.join(OUT, base + ".xls"), "wb") as f:
        f.write(data)
    # The encrypted workbooks' streams are taken as they are: their records after the
    # FILEPASS record are still encrypted, which is what the decryption must cope with.
    stream = bytes(compdoc.CompDoc(data).get_named_stream("Workbook"))
    with open(os.path.join(OUT, base + ".stream"), "wb") as f:
        f.write(stream)


def record(rid, data):
    return struct.pack("<HH", rid, len(data)) + data


def frt(rid):
    return struct.pack("<HH", rid, 1) + bytes(8)


def ranges(r1, r2, c1, c2):
    ref = struct.pack("<4H", r1, r2, c1, c2)
    return ref + struct.pack("<H", 1) + ref


def cfvo(kind, value=0.0, tokens=b""):
    # The minimum and the maximum have no value.
    number = b"" if tokens or kind in (2, 3) else struct.pack("<d", value)
    return struct.pack("<BH", kind, len(tokens)) + tokens + number


def colour(rgb):
    return struct.pack("<II", 2, ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16) | 0xFF000000) + bytes(8)


def dxfn12_fill(rgb):
    dxfn = struct.pack("<IH", 0x2038FFFF, 0) + struct.pack("<HH", 1 << 10, 64 | (10 << 7))
    dxfn += struct.pack("<4H", 0, 0, 0, 1) + struct.pack("<HHHH", 0x05, 20, 2, 0) + colour(rgb)[4:8] + bytes(8)
    return struct.pack("<I", len(dxfn)) + dxfn


def cf12(kind, template, tail=b"", formula=b"", op=0, dxf=None, params=bytes(16), priority=1, flags=0):
    dxf = dxf if dxf is not None else struct.pack("<IH", 0, 0)
    body = frt(0x087A) + struct.pack("<BBHH", kind, op, len(formula), 0) + dxf + formula + struct.pack("<H", 0)
    body += struct.pack("<BHHB", flags, priority, template, len(params)) + params + tail
    return record(0x087A, body)


def extended_rules():
    tint = b"\x1e\x05\x00"
    out = b""
    scale = struct.pack("<HBBBB", 0, 0, 3, 3, 0)
    for point in (cfvo(2), cfvo(5, 50), cfvo(7, tokens=tint)):
        scale += point + bytes(8)
    for rgb in (0xF8696B, 0xFFEB84, 0x63BE7B):
        scale += bytes(8) + colour(rgb)
    bar = struct.pack("<HBBBB", 0, 0, 2, 10, 90) + colour(0x638EC6) + cfvo(2) + cfvo(3)
    icons = struct.pack("<HBBBB", 0, 0, 3, 0, 0x04)
    for i, value in enumerate((0, 33, 67)):
        icons += cfvo(4, value) + struct.pack("<BI", i % 2, 0)
    top = struct.pack("<HBBH", 6, 0, 0x03, 10)
    rules = [cf12(3, 2, scale, priority=2), cf12(4, 3, bar, priority=3), cf12(6, 4, icons, priority=4),
             cf12(5, 5, top, dxf=dxfn12_fill(0xFFC7CE), priority=5),
             cf12(2, 0x1A, params=struct.pack("<H", 1) + bytes(14), dxf=dxfn12_fill(0x00B050), priority=6),
             cf12(2, 0x08, formula=b"\x17\x02\x00ab", params=struct.pack("<H", 2) + bytes(14), priority=7),
             cf12(1, 0, formula=tint, op=3, priority=8, flags=0x02)]
    out += record(0x0879, frt(0x0879) + struct.pack("<HH", len(rules), 1) + ranges(1, 19, 5, 5)) + b"".join(rules)
    # A CONDFMT with one CF rule, made the bottom 3 with its priority by a CFEX.
    cell_rule = struct.pack("<BBHHIH", 1, 6, len(tint), 0, 0x003FFFFF, 0) + tint
    out += record(0x01B0, struct.pack("<HH", 1, (40 << 1) | 1) + ranges(1, 19, 6, 6)) + record(0x01B1, cell_rule)
    cfex = frt(0x087B) + struct.pack("<IHHBBHBB", 0, 40, 0, 0, 5, 1, 0x02, 1) + dxfn12_fill(0x9C0006)
    out += record(0x087B, cfex + struct.pack("<B", 16) + struct.pack("<BH", 0, 3) + bytes(13))
    # A CFEX that gives the same CONDFMT the CF12 rule after it: a data bar.
    out += record(0x087B, frt(0x087B) + struct.pack("<IH", 1, 40)) + cf12(4, 3, bar, priority=9)
    return out


stream = bytes(compdoc.CompDoc(open(os.path.join(FIXTURES, "conditional.xls"), "rb").read())
               .get_named_stream("Workbook"))
assert stream[-4:] == b"\x0a\x00\x00\x00", "the last record of the stream is the sheet's EOF"
with open(os.path.join(OUT, "conditional_extended.stream"), "wb") as f:
    f.write(stream[:-4] + extended_rules() + stream[-4:])
