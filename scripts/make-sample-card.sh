#!/usr/bin/env bash
# Makes the sample card once: a fresh FAT32 image, marked out, with two records from the
# recorder simulator. Usage: scripts/make-sample-card.sh BUILD_DIR IMAGE
set -euo pipefail
build=$1
sample=$2
[ -f "$sample" ] && exit 0
tmp="$sample.part"
rm -f "$tmp"
truncate -s 300M "$tmp"
mkfs.fat -F 32 -n TARVEL "$tmp" >/dev/null
"$build/tarvel-cli" mark "$tmp" --percent 80 --yes >/dev/null
"$build/recsim" record "$tmp" --slot 2 --slots 40 --video cif >/dev/null
"$build/recsim" record "$tmp" --slot 50 --slots 12 --video d1 --date 2016-05-01_12-30-00 >/dev/null
mv "$tmp" "$sample"
