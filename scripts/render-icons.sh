#!/usr/bin/env bash
# Renders the application icon (data/icons/tarvel.svg) into the PNG sizes of the icon theme,
# data/icons/NxN/tarvel.png. Run it after changing the SVG and commit the PNGs with it.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || {
    echo "render-icons: rsvg-convert is missing (Debian package librsvg2-bin)" >&2
    exit 1
}
for size in 16 22 24 32 48 64 128 256 512; do
    mkdir -p "data/icons/${size}x${size}"
    rsvg-convert -w "$size" -h "$size" data/icons/tarvel.svg -o "data/icons/${size}x${size}/tarvel.png"
done
