#!/usr/bin/env bash
# Builds the program and runs it, installing what is missing first. Without a display it
# shows tarvel-cli on a small sample card image made with mkfs.fat.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEL_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"

if [ -x build/tarvel ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec build/tarvel "$@"
fi

# A sample card: a fresh FAT32 image, marked out, with two records from the recorder
# simulator; then what tarvel-cli shows of it.
sample=build/sample-card.img
if [ ! -f "$sample" ]; then
    truncate -s 300M "$sample"
    mkfs.fat -F 32 -n TARVEL "$sample" >/dev/null
    build/tarvel-cli mark "$sample" --percent 80 --yes
    build/recsim record "$sample" --slot 2 --slots 40 --video cif >/dev/null
    build/recsim record "$sample" --slot 50 --slots 12 --video d1 \
        --date 2016-05-01_12-30-00 >/dev/null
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
