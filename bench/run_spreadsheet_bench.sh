#!/bin/sh
# The spreadsheet engine's table fill side by side with its two references, in one run
# (this machine's absolute times drift; the ratios hold):
#   engine     the fill at engine level, then saved (spreadsheet_fill_bench)
#   openpyxl   the same fill with Debian's python3-openpyxl (rows inserted in one call)
#   floor      the same final sheet written from scratch by libxlsxwriter
#
#   bench/run_spreadsheet_bench.sh [build folder]      (default: build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build"}
bench="$build/bench/spreadsheet_fill_bench"
floor="$build/bench/spreadsheet_xlsxwriter_floor"
template="$here/../tests/fixtures/xlsx/table_template.xlsx"
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for f in "$bench" "$floor"; do
    [ -x "$f" ] || { echo "missing $f: build the targets spreadsheet_fill_bench and spreadsheet_xlsxwriter_floor" >&2; exit 1; }
done

# Each engine case runs in a process of its own, so that its peak memory is its own.
engine_case() {
    "$bench" --benchmark_filter="$1" --benchmark_format=json >"$work/engine.json" 2>/dev/null
    "$python" - "$work/engine.json" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
print("%.1f %.0f %s" % (b["real_time"], b.get("peak_MiB", 0), b.get("ns/cell", 0)))
PY
}

set -- $(engine_case 'table_fill/100000/')
e100=$1; m100=$2
set -- $(engine_case 'table_fill/1000000/')
e1m=$1; m1m=$2
set -- $(engine_case 'read_cells')
read_ns=$3
o100=$("$python" "$here/spreadsheet_openpyxl_fill.py" "$template" 100000 "$work/openpyxl.xlsx")
f100=$("$floor" 100000 "$work/floor.xlsx")
f1m=$("$floor" 1000000 "$work/floor1m.xlsx")

"$python" - "$e100" "$m100" "$e1m" "$m1m" "$o100" "$f100" "$f1m" "$read_ns" <<'PY'
import sys
e100, m100, e1m, m1m, o100, f100, f1m, read_ns = map(float, sys.argv[1:])
print("%-32s %12s %12s %12s" % ("table fill, 4 fields", "100,000", "1,000,000", "ratio 1M/100k"))
print("%-32s %10.0f ms %10.0f ms %12.1f" % ("engine (fill and save)", e100, e1m, e1m / e100))
print("%-32s %10.0f ms %12s" % ("python3-openpyxl", o100, "-"))
print("%-32s %10.0f ms %10.0f ms %12.1f" % ("libxlsxwriter floor", f100, f1m, f1m / f100))
print("%-32s %10.0f MiB %9.0f MiB" % ("engine peak memory", m100, m1m))
print()
print("engine vs openpyxl:      %5.1f times faster (target: at least 20)" % (o100 / e100))
print("engine vs libxlsxwriter: %5.2f times its time at 100k, %.2f at 1M (target: at most 2)" % (e100 / f100, e1m / f1m))
print("engine, cell read:       %5.1f ns per cell (1,000 x 50 cells, one call each)" % read_ns)
PY
