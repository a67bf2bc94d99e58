#!/bin/sh
# Installs what is missing, builds everything and starts the demo program.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"

demo=build/apps/SheetcastDemo/SheetcastDemo
if [ ! -x "$demo" ]; then
    echo "Built the libraries; the demo program is not there yet." >&2
    exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "There is no display here, so the demo window cannot be shown." >&2
    echo "Run it under a virtual X server instead:" >&2
    echo "    xvfb-run -a -s '-screen 0 1280x800x24' $demo" >&2
    exit 1
fi
exec "$demo"
