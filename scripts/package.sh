#!/usr/bin/env bash
# Builds the Debian package of Tarvel: a Release tree built with Debian's hardening flags, then
# cpack. Usage: scripts/package.sh [BUILD_DIR] (default build-package). An existing build folder
# is reused with its own settings (configured again, so that the build date is today's). The
# package lands in BUILD_DIR/package/tarvel_VERSION_ARCH.deb; its path is printed last.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=${1:-build-package}
if command -v ccache >/dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
fi

if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DTARVEL_MANPAGES=ON >/dev/null
else
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVEL_TESTS=OFF -DTARVEL_MANPAGES=ON \
        -DCMAKE_C_FLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)" \
        -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
fi
cmake --build "$build" -j"$(nproc)"

rm -f "$build"/package/tarvel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/package/tarvel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
    echo "package: cpack made no package in $build/package" >&2
    exit 1
}
echo "${debs[0]}"
