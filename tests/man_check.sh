#!/usr/bin/env bash
# The man pages render without a single warning.
# Usage: man_check.sh PAGE...
set -euo pipefail
for page in "$@"; do
    warnings=$(groff -t -man -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "$page:"; echo "$warnings"; exit 1
    fi
    MANWIDTH=80 man -l "$page" | grep -q '^NAME' || { echo "$page: no NAME section"; exit 1; }
done
