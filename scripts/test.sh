#!/bin/sh
# Installs what is missing, builds everything and runs the whole test suite.
set -eu
cd "$(dirname "$0")/.."
SHEETCAST_WITH_LIBREOFFICE=1 ./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"
# The desktop tests draw offscreen; the end-to-end runs save workbooks and start no viewer.
export QT_QPA_PLATFORM=offscreen
export SHEETCAST_VIEWER=none
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 900
