#!/usr/bin/env bash
# One check of the packaging data a call: check.sh NAME ARGUMENTS... (see CMakeLists.txt).
# Exit 0 passed, 1 failed, 77 skipped because a tool is missing.
set -uo pipefail

skip() {
    echo "skipped: $*"
    exit 77
}
fail() {
    echo "FAIL: $*"
    exit 1
}
need() {
    command -v "$1" >/dev/null || skip "$1 is not installed (Debian package $2)"
}

# The validator must pass without a single error, warning or hint.
desktop_entry() {
    need desktop-file-validate desktop-file-utils
    local out
    out=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate: $out"
    grep -qx 'Exec=tarvel %f' "$1" || fail "Exec is not 'tarvel %f'"
}

# The AppStream metadata validates (without the network: the home page does not exist yet),
# names the desktop entry, and its release is the version both programs print.
metainfo() {
    local file=$1 app_id=$2 cli=$3 gui=$4
    need appstreamcli appstream
    local out
    out=$(appstreamcli validate --no-net "$file" 2>&1) || fail "appstreamcli: $out"
    if grep -E '^[EW]: ' <<<"$out"; then
        fail "appstreamcli reports errors or warnings"
    fi
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$file" ||
        fail "the launchable is not $app_id.desktop"
    local version release
    version=$("$cli" --version) || fail "tarvel-cli --version"
    release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$file")
    [ "$release" = "$version" ] || fail "release '$release', tarvel-cli --version '$version'"
    [ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$gui" --version)" = "$version" ] ||
        fail "tarvel --version differs from tarvel-cli --version '$version'"
}

# The pages render without a warning, and the page of tarvel-cli describes every command.
man_pages() {
    local cli=$1
    shift
    need man man-db
    local page out
    for page in "$@"; do
        out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page"
        [ -z "$out" ] || fail "man warns on $page: $out"
    done
    local cli_page commands command
    cli_page=$(printf '%s\n' "$@" | grep '/tarvel-cli\.1$') || fail "no page of tarvel-cli"
    commands=$("$cli" --help | awk '/^Subcommands:$/ {on = 1; next} on && /^  [^ ]/ {print $1}')
    [ -n "$commands" ] || fail "tarvel-cli --help lists no commands"
    for command in $commands; do
        grep -qx ".SS \"${command//-/\\\\-}\"" "$cli_page" || fail "no section for $command"
    done
}

# Completion of typed lines (the cursor at the end) against what must be offered.
completion() {
    local script=$1 cli=$2
    [ -f /usr/share/bash-completion/bash_completion ] ||
        skip "bash-completion is not installed (Debian package bash-completion)"
    local work
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/movies"
    touch "$work/card.img" "$work/clip.mp4"
    cd "$work" || fail "cd $work"
    local cases=(
        # typed line | the offers, sorted, one space apart
        "se|settings"
        "--v|--version"
        "info --j|--json"
        "settings card.img --quality |high low medium"
        "settings card.img --vox 1|1"
        "convert card.img --out |movies"
        "convert card.img --record |"
        "info |card.img clip.mp4 movies"
        "info card.img --json |--help --json -h"
        "verify c|card.img clip.mp4"
        "info /dev/nul|"
    )
    local entry line want got
    for entry in "${cases[@]}"; do
        line=${entry%%|*}
        want=${entry#*|}
        got=$(CLI="$cli" LINE="$line" SCRIPT="$script" bash -c '
            source /usr/share/bash-completion/bash_completion
            source "$SCRIPT"
            read -ra COMP_WORDS <<<"$CLI $LINE"
            [[ $LINE == *" " || -z $LINE ]] && COMP_WORDS+=("")
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            COMP_LINE="$CLI $LINE"
            COMP_POINT=${#COMP_LINE}
            _tarvel_cli
            printf "%s\n" "${COMPREPLY[@]}"' 2>&1 | grep -v '^$' | sort | tr '\n' ' ')
        got=${got% }
        # Removable devices of the machine may be offered beside the files.
        [[ $line == "info " ]] && got=$(tr ' ' '\n' <<<"$got" | grep -v '^/dev/' | tr '\n' ' ')
        got=${got% }
        [ "$got" = "$want" ] || fail "'tarvel-cli $line': offered '$got', expected '$want'"
    done
}

name=$1
shift
"$name" "$@"
