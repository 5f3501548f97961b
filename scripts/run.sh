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

sample=build/sample-card.img
if [ ! -f "$sample" ]; then
    truncate -s 256M "$sample"
    mkfs.fat -F 32 -n TARVEL "$sample" >/dev/null
fi
echo "== tarvel-cli info $sample"
build/tarvel-cli info "$sample"
