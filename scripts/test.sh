#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole
# test suite (and the fuzz targets for a bounded time), installing what is missing first.
# Besides, the whole tree is built (not run) in Release with GCC and with Clang, so that
# neither compiler finds a warning; TARVEL_EXTRA_BUILDS=0 leaves those two builds out. Last,
# the Debian package is built, installed, run and removed again (scripts/package-test.sh).
# Warnings are errors in every build made here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
# Repeated runs on one machine rebuild only what changed.
# CMake takes the launcher from the environment for every build made here, the fuzz
# build included. Paths below the checkout count relative to it, so a clone in another
# folder (as CI makes) is served from the same cache.
if command -v ccache >/dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
fi

cmake -S . -B build-test -DTARVEL_SANITIZE=ON -DTARVEL_WERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test -j"$jobs"

if [ "${TARVEL_EXTRA_BUILDS:-1}" != 0 ]; then
    # GCC at -O3 warns about things the sanitizer build never sees.
    echo "building in Release with GCC" >&2
    CC=gcc CXX=g++ cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTARVEL_WERROR=ON \
        >/dev/null
    cmake --build build-release -j"$jobs" >/dev/null
    # Clang's warnings come from its front end: an unoptimised build finds them all. Without
    # debug information it builds faster, and ccache serves it to a clone anywhere.
    echo "building with Clang" >&2
    CC=clang CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Debug -DTARVEL_WERROR=ON \
        -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 >/dev/null
    cmake --build build-clang -j"$jobs" >/dev/null
fi

# The package's round trip and the fuzz targets run before the suite, so that the test summary
# closes the output. The round trip uses the Release tree above when it was built (else a tree
# of its own); it is skipped with a reason where there is no dpkg.
if [ "${TARVEL_EXTRA_BUILDS:-1}" != 0 ]; then
    scripts/package-test.sh build-release
else
    scripts/package-test.sh
fi

if [ -f tests/fuzz/CMakeLists.txt ]; then
    scripts/fuzz.sh
fi

export QT_QPA_PLATFORM=offscreen

# ThreadSanitizer over the threaded work: the jobs, every test that runs them, the windows
# that start them and the program itself (the smoke test). Clang, since GCC 12 reports false
# array bounds in code that ThreadSanitizer instruments. Its suppressions name only reports
# wholly inside system libraries that are not instrumented.
if [ "${TARVEL_TSAN:-1}" != 0 ]; then
    echo "ThreadSanitizer build" >&2
    CC=clang CXX=clang++ cmake -S . -B build-tsan -DTARVEL_TSAN=ON -DTARVEL_WERROR=ON \
        -DTARVEL_GUI=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build-tsan -j"$jobs" --target tarvel_test_programs >/dev/null
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
        ctest --test-dir build-tsan -E '^packaging[.]' -j"$jobs" --timeout 900 \
        --output-on-failure >build-tsan/ctest.log 2>&1 || {
        tail -n 200 build-tsan/ctest.log
        echo "ThreadSanitizer run failed (whole output in build-tsan/ctest.log)" >&2
        exit 1
    }
    grep -E '^[0-9]+% tests passed' build-tsan/ctest.log >&2
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-test --output-on-failure -j"$jobs" --timeout 600
