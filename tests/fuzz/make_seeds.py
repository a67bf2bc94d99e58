#!/usr/bin/python3
"""Makes the seed corpus of fuzz_xls in corpus/xls from the .xls fixtures.

Each small fixture is taken whole, and its workbook stream alone (which the
target wraps in a container itself).
Run with Debian's python3: /usr/bin/python3 tests/fuzz/make_seeds.py
"""
import os

from xlrd import compdoc

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "xls")
OUT = os.path.join(HERE, "corpus", "xls")

for name in ["formulas.xls", "layout.xls", "dates1904.xls", "lo_converted.xls", "styles.xls", "faults.xls",
             "fonts.xls", "comments.xls", "conditional.xls", "validation.xls", "page_setup.xls", "pictures.xls",
             "shapes.xls", "metafiles.xls"]:
    data = open(os.path.join(FIXTURES, name), "rb").read()
    base = name.rsplit(".", 1)[0]
    with open(os.path.join(OUT, base + ".xls"), "wb") as f:
        f.write(data)
    stream = bytes(compdoc.CompDoc(data).get_named_stream("Workbook"))
    with open(os.path.join(OUT, base + ".stream"), "wb") as f:
        f.write(stream)
