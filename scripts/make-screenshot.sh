#!/usr/bin/env bash
# Takes the picture of the card window that the desktop metadata shows, with the program's
# own screenshot mode on the sample card under Xvfb, into data/screenshots/card-window.png.
# Usage: scripts/make-screenshot.sh [BUILD_DIR] (default: build; tarvel and recsim built).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# A short, fixed path: the window shows it.
work=/tmp/tarvel-screenshot
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
scripts/make-sample-card.sh "$build" "$work/card.img"
timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb \
    TARVEL_SCREENSHOTS="$work/shots" "$build/tarvel" "$work/card.img"
mkdir -p data/screenshots
cp "$work/shots/card-window.png" data/screenshots/card-window.png
