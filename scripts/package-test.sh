#!/usr/bin/env bash
# The Debian package's round trip: builds the package (scripts/package.sh), checks it with
# lintian and against the table of the files it must hold, installs it with apt-get, runs the
# installed programs, removes it and checks that nothing it installed is left. The machine is
# left as it was found, even when a step fails: the package and the dependencies that apt-get
# brought for it are removed again. It refuses to run (and says why) where the removal could
# take something it did not install: a tarvel package already installed, or a file of the
# package already present.
# Usage: scripts/package-test.sh [BUILD_DIR] (default build-package; test.sh passes its
# Release tree). Needs root or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v dpkg >/dev/null; then
    echo "package test skipped: dpkg is not installed (not a Debian system)"
    exit 0
fi
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive

build=${1:-build-package}
if dpkg-query -W -f='${Status}\n' tarvel 2>/dev/null | grep -qv '^unknown\|not-installed'; then
    echo "package test skipped: a tarvel package is installed already; it would be replaced"
    exit 0
fi

deb=$(scripts/package.sh "$build" | tail -n 1)
version=$("$build/tarvel-cli" --version)
app_id=$(sed -n 's/^TARVEL_APP_ID:[A-Z]*=//p' "$build/CMakeCache.txt")
echo "package test: $deb"

failures=0
fail() {
    echo "package test: FAIL: $*" >&2
    failures=$((failures + 1))
}

# The package and its fields.
lintian --fail-on error "$deb" || fail "lintian reports errors"
[ "$(dpkg-deb -f "$deb" Package)" = tarvel ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not '$version'"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in dosfstools libc6 libqt6widgets6 libavformat; do
    [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
[[ $(dpkg-deb -f "$deb" Recommends) == *udisks2* ]] || fail "udisks2 is not recommended"

# Every file the package holds, and no other.
expected=(
    /usr/bin/tarvel
    /usr/bin/tarvel-cli
    "/usr/share/applications/$app_id.desktop"
    "/usr/share/metainfo/$app_id.metainfo.xml"
    /usr/share/icons/hicolor/scalable/apps/tarvel.svg
    /usr/share/man/man1/tarvel.1.gz
    /usr/share/man/man1/tarvel-cli.1.gz
    /usr/share/bash-completion/completions/tarvel-cli
    /usr/share/doc/tarvel/copyright
    /usr/share/doc/tarvel/changelog.gz
)
for size in 16 22 24 32 48 64 128 256 512; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/tarvel.png")
done
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p' | sort)
diff <(printf '%s\n' "${expected[@]}" | sort) <(echo "$files") ||
    fail "the package's files differ from the table (< missing, > unexpected)"
paths=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||; /^$/d' | sort)

while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        [ -d "$path" ] && [ ! -L "$path" ] && continue
        echo "package test skipped: $path exists already; removing the package would take it"
        exit "$((failures > 0))"
    fi
done <<<"$paths"
# What existed before (directories such as /usr/share) stays after the removal.
existed=$(while read -r path; do [ ! -e "$path" ] || echo "$path"; done <<<"$paths")

work=$(mktemp -d)
packages_before="$work/packages-before"
dpkg-query -W -f='${Package}\n' | sort >"$packages_before"
installed=0  # the package may be on the machine
brought_deps=0  # apt-get may have brought dependencies for it
cleanup() {
    local status=$?
    if [ "$installed" = 1 ]; then
        "${as_root[@]}" apt-get purge -y -qq tarvel >/dev/null || status=1
    fi
    if [ "$brought_deps" = 1 ]; then
        # The dependencies that came with the package, and nothing else.
        local brought
        brought=$(comm -13 "$packages_before" <(dpkg-query -W -f='${Package}\n' | sort) |
            grep -Fxf - <(apt-get -s autoremove | awk '/^Remv / {print $2}') || true)
        if [ -n "$brought" ]; then
            # shellcheck disable=SC2086
            "${as_root[@]}" apt-get purge -y -qq $brought >/dev/null || status=1
        fi
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

# apt-get reads the file as its own unprivileged user.
chmod 755 "$work"
cp "$deb" "$work/"
installed=1
brought_deps=1
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "$work/$(basename "$deb")" >/dev/null

dpkg -L tarvel | sort >"$work/listed"
while read -r path; do
    [ -e "$path" ] || fail "$path is listed by dpkg but missing"
done < <(grep -Fxf <(echo "$files") "$work/listed")

[ "$(/usr/bin/tarvel-cli --version)" = "$version" ] || fail "installed tarvel-cli --version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/tarvel --version)" = "$version" ] ||
    fail "installed tarvel --version"
scripts/make-sample-card.sh "$build" "$work/card.img"
info=$(/usr/bin/tarvel-cli info "$work/card.img") || fail "installed tarvel-cli info"
[[ $info == *"is marked out"* ]] || fail "tarvel-cli info: $info"
MANWIDTH=80 man --warnings tarvel-cli 2>&1 >/dev/null | grep . && fail "man tarvel-cli warns"
completion=$(bash -c 'source /usr/share/bash-completion/bash_completion
    source /usr/share/bash-completion/completions/tarvel-cli
    COMP_WORDS=(tarvel-cli inf); COMP_CWORD=1; COMP_LINE="tarvel-cli inf"; COMP_POINT=14
    _tarvel_cli; echo "${COMPREPLY[*]}"')
[ "$completion" = info ] || fail "installed completion of 'tarvel-cli inf': '$completion'"

"${as_root[@]}" apt-get purge -y -qq tarvel >/dev/null
installed=0
# Everything dpkg listed for the package is gone, but for what was there before.
while read -r path; do
    [ -n "$path" ] && [ "$path" != /. ] || continue
    if [ -e "$path" ] || [ -L "$path" ]; then
        fail "$path is left behind"
    fi
done < <(grep -Fxvf <(echo "$existed") "$work/listed")

if [ "$failures" -gt 0 ]; then
    echo "package test: $failures check(s) failed" >&2
    exit 1
fi
echo "package test: passed (tarvel $version installed, run and removed)"
