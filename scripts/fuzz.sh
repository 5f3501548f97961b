#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs each for a bounded time on a seed corpus made here: the movie finishing and tag
# reader, the card volume (boot sector, geometry, directory search, FAT access), the service
# sectors and ring walk, the recorded stream with the conversion's box handling, and the
# position text of the record service sectors. Any crash, input that runs longer than its
# bound, leak or failed check exits non-zero.
# Inputs that once failed a target lie in tests/fuzz/corpus/TARGET and are run again first,
# every run. TARVEL_FUZZ_SECONDS sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${TARVEL_FUZZ_SECONDS:-40}
build=build-fuzz
targets=(fuzz_finish fuzz_tag_reader fuzz_volume fuzz_area fuzz_stream fuzz_rescue fuzz_position)

CC=clang CXX=clang++ cmake -S . -B "$build" -DTARVEL_FUZZ=ON -DTARVEL_SANITIZE=ON -DTARVEL_WERROR=ON \
    -DTARVEL_TESTS=OFF -DTARVEL_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" fuzz_seeds recsim

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/finish" "$work/reader" "$work/volume" "$work/area" "$work/position" \
    "$work/artifacts"

# Seeds: a tiny movie as the muxer writes them, one with several samples per chunk, and
# (for the reader) the first one tagged.
ffmpeg -nostdin -y -hide_banner -loglevel error -f lavfi -i testsrc=size=32x32:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.2 -frames:v 5 \
    -c:v libx264 -preset ultrafast -c:a aac -b:a 8k -video_track_timescale 25 \
    "$work/finish/movie.mp4"
ffmpeg -nostdin -y -hide_banner -loglevel error -i "$work/finish/movie.mp4" -c copy \
    -chunk_duration 100000 "$work/finish/chunky.mp4"
TARVEL_FUZZ_EMIT_TAGGED="$work/reader/tagged.mp4" \
    "$build/tests/fuzz/fuzz_finish" "$work/finish/movie.mp4" >/dev/null 2>&1
test -s "$work/reader/tagged.mp4"
printf 'qunu' >"$work/reader/text"

# Card volumes as fuzz_volume reads them (its length in sectors, then the sectors that are not
# zero): a fresh FAT32 volume, one marked out with mtools, and the marked one damaged as cards
# come back from users (info file at cluster 0 or 1, odd cluster size, looping root chain,
# huge total sector count).
to_pieces() {  # IMAGE OUT [OFFSET HEXBYTES]...
    python3 - "$@" <<'PY'
import struct, sys
image, out, patches = sys.argv[1], sys.argv[2], sys.argv[3:]
data = bytearray(open(image, 'rb').read())
for i in range(0, len(patches), 2):
    at, raw = int(patches[i], 0), bytes.fromhex(patches[i + 1])
    data[at:at + len(raw)] = raw
seed = bytearray(struct.pack('<I', len(data) // 512))
for s in range(len(data) // 512):
    sector = data[s * 512:(s + 1) * 512]
    if any(sector):
        seed += struct.pack('<I', s) + sector
open(out, 'wb').write(seed)
PY
}
vol=$work/vol.img
truncate -s 40M "$vol"
mkfs.fat -F 32 -s 1 "$vol" >/dev/null
to_pieces "$vol" "$work/volume/fresh"
head -c 1024 /dev/zero >"$work/one-k"
head -c 1048576 /dev/zero >"$work/one-m"
mcopy -i "$vol" "$work/one-k" ::/HC00INFO.HCF
mcopy -i "$vol" "$work/one-k" ::/HC01INFO.HCF
mcopy -i "$vol" "$work/one-m" ::/HCPT0000.HCF
mcopy -i "$vol" "$work/one-m" ::/HCPT0001.HCF
to_pieces "$vol" "$work/volume/marked"
root=$(python3 -c 'import struct,sys; b=open(sys.argv[1],"rb").read(512); r,n,f=struct.unpack_from("<HBxxxxxxxxxxxxxxxxxxxI",b,14); print((r+n*f)*512)' "$vol")
to_pieces "$vol" "$work/volume/info-cluster-0" $((root + 32 + 20)) 0000 $((root + 32 + 26)) 0000
to_pieces "$vol" "$work/volume/info-cluster-1" $((root + 64 + 20)) 0000 $((root + 64 + 26)) 0100
to_pieces "$vol" "$work/volume/cluster-size-3" 13 03
to_pieces "$vol" "$work/volume/huge-total" 32 ffffffff
to_pieces "$vol" "$work/volume/looping-root" $((32 * 512 + 8)) 02000000
# The marked volume with a short record, intact and then formatted over (for the rescue).
"$build/recsim" record "$vol" --slot 1 --slots 3 >/dev/null
to_pieces "$vol" "$work/volume/recorded"
mkfs.fat -F 32 -s 1 -n AGAIN "$vol" >/dev/null
to_pieces "$vol" "$work/volume/recorded-formatted-over"
# The marked volume behind an MBR, as a whole card's image, and with a partition entry that
# claims far more than the image holds.
part=$work/part.img
truncate -s $((40 * 1048576 + 2048 * 512)) "$part"
printf 'label: dos\nstart=2048, size=81920, type=c\n' | sfdisk --quiet "$part"
mkfs.fat -F 32 -s 1 --offset 2048 "$part" 40960 >/dev/null
for name in HC00INFO HC01INFO; do mcopy -i "$part@@1M" "$work/one-k" "::/$name.HCF"; done
mcopy -i "$part@@1M" "$work/one-m" ::/HCPT0000.HCF
to_pieces "$part" "$work/volume/partitioned"
to_pieces "$part" "$work/volume/partition-too-long" $((446 + 12)) 00000010
# Position texts as receivers write them: with and without a checksum, no fix, south-west.
printf ',123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A' >"$work/position/gp"
printf ',092701.00,A,5321.6802,N,00630.3372,W,0.02,31.66,031015,,,A\0' >"$work/position/plain"
printf ',225446.25,V,,,,,,,191194,,,N*7F' >"$work/position/no-fix"
printf ',000000,A,4916.45,S,12311.12,W,,,010100' >"$work/position/south-west"

# Areas with records written by the simulator, for fuzz_area and fuzz_stream.
"$build/tests/fuzz/fuzz_seeds" "$work/area"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in "${targets[@]}"; do
    case $target in
        fuzz_finish) corpus=$work/finish ;;
        fuzz_tag_reader) corpus=$work/reader ;;
        fuzz_volume | fuzz_rescue) corpus=$work/volume ;;
        fuzz_area | fuzz_stream) corpus=$work/area ;;
        fuzz_position) corpus=$work/position ;;
    esac
    max_len=65536
    case $target in
        fuzz_area | fuzz_stream) max_len=131072 ;;
        fuzz_position) max_len=64 ;;
    esac
    # New units go to the first directory only: the kept inputs stay as they are.
    kept=()
    if [ -d "tests/fuzz/corpus/$target" ]; then
        kept=("tests/fuzz/corpus/$target")
    fi
    echo "fuzzing $target for ${seconds}s" >&2
    if ! "$build/tests/fuzz/$target" "$corpus" "${kept[@]}" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" 2>"$work/$target.log"; then
        echo "$target failed:" >&2
        tail -n 60 "$work/$target.log" >&2
        mkdir -p "$build/crashes"
        cp "$work/artifacts/"* "$build/crashes/" 2>/dev/null || true
        status=1
    else
        grep -E '^stat::(number_of_executed_units|new_units_added)|cov:' "$work/$target.log" |
            tail -n 3 >&2 || true
    fi
done
exit $status
