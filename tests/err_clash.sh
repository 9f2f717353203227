#!/usr/bin/env bash
# err(3) in a program linked with the toolkit is the C library's: status 7
# and its message. Usage: err_clash.sh PATH/TO/err_clash
set -uo pipefail
msg=$("$1" 2>&1 >/dev/null)
status=$?
want="$(basename "$1"): cannot open input: No such file or directory"
if [ "$status" -ne 7 ] || [ "$msg" != "$want" ]; then
    echo "expected status 7 and '$want', got $status and '$msg'" >&2
    exit 1
fi
