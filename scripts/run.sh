#!/usr/bin/env bash
# Builds the program and runs it, installing what is missing first. It makes a sample card
# image once (a FAT32 image, marked out, with two simulated records) and opens it in the
# card window; arguments go to tarvel instead (none at all: build/tarvel starts at the
# media list). Without a display it shows tarvel-cli on the sample card.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEL_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"

sample=build/sample-card.img
scripts/make-sample-card.sh build "$sample"

if [ -x build/tarvel ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    if [ $# -gt 0 ]; then
        exec build/tarvel "$@"
    fi
    exec build/tarvel "$sample"
fi

run() {
    echo "\$ tarvel-cli $*"
    build/tarvel-cli "$@"
    echo
}
run info "$sample"
run list "$sample"
run dump "$sample" --record 1 --short
echo "More: build/tarvel-cli (no arguments) lists every command; for example"
echo "  build/tarvel-cli convert $sample --out DIR"
