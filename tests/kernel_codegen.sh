#!/usr/bin/env bash
# The table measures the kernel as written: scalar 64-bit loads, four per
# unrolled pass into separate registers, and no vector instructions.
# Usage: kernel_codegen.sh PATH/TO/talvoren
set -euo pipefail
asm=$(objdump -d --no-show-raw-insn "$1" | awk '/<_Z4testii>:/,/ret/')
[ -n "$asm" ] || { echo "no out-of-line test() in $1" >&2; exit 1; }
if grep -Eq '%[xyz]mm' <<< "$asm"; then
    echo "test() uses vector registers:" >&2; echo "$asm" >&2; exit 1
fi
# Loads added straight into 64-bit accumulators: four in the unrolled loop,
# one in the remainder loop.
loads=$(grep -Ec 'add +(0x[0-9a-f]+)?\(%[a-z0-9]+(,%[a-z0-9]+,8)?\),%r' <<< "$asm")
accumulators=$(grep -Eo 'add +(0x[0-9a-f]+)?\(%[a-z0-9]+(,%[a-z0-9]+,8)?\),%r[a-z0-9]+' <<< "$asm" |
    sed 's/.*,//' | sort -u | wc -l)
if [ "$loads" -ne 5 ] || [ "$accumulators" -lt 4 ]; then
    echo "expected 5 load-adds into 4 accumulators, found $loads into $accumulators:" >&2
    echo "$asm" >&2; exit 1
fi
echo "test(): $loads scalar load-adds into $accumulators accumulators"
