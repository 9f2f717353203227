#!/usr/bin/env bash
# The man pages render without a single warning; with a sweep program
# given (TALVOREN_SWEEP), its man page describes every kernel it lists.
# Usage: [TALVOREN_SWEEP=path] man_check.sh PAGE...
set -euo pipefail
for page in "$@"; do
    warnings=$(groff -t -man -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "$page:"; echo "$warnings"; exit 1
    fi
    MANWIDTH=80 man -l "$page" | grep -q '^NAME' || { echo "$page: no NAME section"; exit 1; }
done
[ -n "${TALVOREN_SWEEP:-}" ] || exit 0
sweep_page=
for page in "$@"; do
    [[ $(basename "$page") == talvoren-sweep.1 ]] && sweep_page=$page
done
[ -n "$sweep_page" ] || { echo "no talvoren-sweep.1 among $*"; exit 1; }
# Each kernel as a tagged paragraph of its own: ".B name" on its line
# (the page writes - as \-).
names=$("$TALVOREN_SWEEP" --list-kernels --format csv | tail -n +2 | cut -d, -f1)
[ -n "$names" ] || { echo "$TALVOREN_SWEEP lists no kernels"; exit 1; }
for name in $names; do
    grep -qxF ".B ${name//-/\\-}" "$sweep_page" ||
        { echo "$sweep_page: no paragraph for the kernel $name"; exit 1; }
done
