#!/bin/sh
# Writes the help2man include sections of tarvel-cli's manual page that come from each
# command's own help: [SYNOPSIS], one line a command, and [COMMANDS], each command with its
# arguments and options. Usage: cli-sections.sh TARVEL-CLI > FILE
set -eu
cli=$1

commands=$("$cli" --help | awk '
    /^[A-Za-z][A-Za-z ]*:$/ { on = ($0 == "Subcommands:"); next }
    on && /^  [^ ]/ { print $1 }')
[ -n "$commands" ] || {
    echo "cli-sections.sh: $cli --help lists no commands" >&2
    exit 1
}

# roff from one command's help on stdin. Section "synopsis" prints the usage line alone.
to_roff() {
    awk -v part="$1" '
        function esc(s) {
            gsub(/\\/, "\\e", s)
            gsub(/-/, "\\-", s)
            return s
        }
        # A word of a usage line or of an entry name: options bold, placeholders italic.
        function word(w) {
            if (w ~ /^\[OPTIONS\]$/) return "[\\fIOPTIONS\\fR]"
            if (w ~ /^-/) return "\\fB" esc(w) "\\fR"
            if (w ~ /^[A-Z]/ || w ~ /^[0-9]/ || w ~ /[|:]/) return "\\fI" esc(w) "\\fR"
            return "\\fB" esc(w) "\\fR"
        }
        NR == 1 { summary = $0; next }
        /^Usage: / {
            n = split(substr($0, 8), u, " ")
            line = word(u[2])
            for (i = 3; i <= n; i++) line = line " " word(u[i])
            if (part == "synopsis") { print ".B " esc(u[1]); print line; print ".br"; exit }
            print ".SS \"" esc(u[2]) "\""
            print "\\&" toupper(substr(summary, 1, 1)) esc(substr(summary, 2)) "."
            print ".PP"
            print ".B " esc(u[1]); print line
            next
        }
        /^[A-Za-z][A-Za-z ]*:$/ { next }
        /^  [^ ]/ {
            line = substr($0, 3)
            cut = match(line, /  +/)
            text = cut ? substr(line, cut + RLENGTH) : ""
            name = cut ? substr(line, 1, cut - 1) : line
            if (name ~ /^-h,--help/) next
            n = split(name, t, " ")
            head = ""; required = 0; repeat = 0
            for (i = 1; i <= n; i++) {
                if (t[i] == "REQUIRED") required = 1
                else if (t[i] == "...") repeat = 1
                else head = head (head == "" ? "" : " ") word(t[i])
            }
            if (repeat) head = head " .\\|.\\|."
            pending = head
            note = required && t[1] ~ /^-/ ? " (required)" : ""
            if (text != "") { print ".TP"; print pending; print "\\&" esc(text) note; pending = "" }
            next
        }
        /^ +[^ ]/ && pending != "" {
            sub(/^ +/, "")
            print ".TP"; print pending; print "\\&" esc($0) note; pending = ""
        }'
}

echo "[SYNOPSIS]"
for c in $commands; do
    "$cli" "$c" --help | to_roff synopsis
done
printf '.B tarvel\\-cli\n\\fICOMMAND\\fR \\fB\\-\\-help\\fR\n.br\n'
printf '.B tarvel\\-cli\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n'
echo
echo "[COMMANDS]"
for c in $commands; do
    "$cli" "$c" --help | to_roff command
done
