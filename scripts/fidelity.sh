#!/bin/sh
# Rewrites docs/fidelity.md: builds the corpus driver, sends the corpus at ../shared/corpus
# (or $SHEETCAST_CORPUS_DIR) through the host and writes what the independent readers found.
set -eu
cd "$(dirname "$0")/.."
SHEETCAST_WITH_LIBREOFFICE=1 ./scripts/install-deps.sh
corpus=${SHEETCAST_CORPUS_DIR:-$(pwd)/../shared/corpus}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHEETCAST_CORPUS_DIR="$corpus"
cmake --build build --parallel "$(nproc)" --target corpus_run
/usr/bin/python3 tests/corpus/check_corpus.py --tool build/tests/corpus/corpus_run --corpus "$corpus" \
    --work build/tests/corpus/corpus-output --soffice "$(command -v soffice)" --report docs/fidelity.md
