#!/usr/bin/env bash
# Builds the libFuzzer targets of the movie finishing with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time on a seed corpus made here.
# Any crash, leak or failed check exits non-zero. TARVEL_FUZZ_SECONDS sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${TARVEL_FUZZ_SECONDS:-60}
build=build-fuzz
targets=(fuzz_finish fuzz_tag_reader)

CC=clang CXX=clang++ cmake -S . -B "$build" -DTARVEL_FUZZ=ON -DTARVEL_SANITIZE=ON -DTARVEL_WERROR=ON \
    -DTARVEL_TESTS=OFF -DTARVEL_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/finish" "$work/reader" "$work/artifacts"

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

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in "${targets[@]}"; do
    case $target in
        fuzz_finish) corpus=$work/finish ;;
        fuzz_tag_reader) corpus=$work/reader ;;
    esac
    echo "fuzzing $target for ${seconds}s" >&2
    if ! "$build/tests/fuzz/$target" "$corpus" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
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
