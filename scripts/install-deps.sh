#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, skipping those
# that are already there. Safe to run again; needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
    g++ cmake make pkg-config clang libclang-rt-14-dev ccache
    qt6-base-dev qt6-qpa-plugins qt6-charts-dev libqt6opengl6-dev fonts-dejavu-core
    libavcodec-dev libavformat-dev libavutil-dev libswresample-dev
    libudev-dev libsystemd-dev libisal-dev libgtest-dev libcli11-dev nlohmann-json3-dev
    libpugixml-dev libgeographiclib-dev
    dosfstools mtools fdisk util-linux ffmpeg gpsbabel xvfb xauth x11-apps imagemagick
    dbus python3-dbusmock e2fsprogs libxcb1-dev
    dpkg-dev file lintian desktop-file-utils appstream help2man bash-completion man-db
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
