#!/usr/bin/env bash
# Each program measures the kernel as written: scalar 64-bit loads, four per
# unrolled pass into separate registers, and no vector instructions; and
# test() is nothing but a call of that kernel.
# Usage: kernel_codegen.sh PROGRAM...
set -euo pipefail
for program in "$@"; do
asm=$(objdump -d --no-show-raw-insn "$program" | awk '/<_Z11read_kernelPKlll>:/,/ret/')
[ -n "$asm" ] || { echo "no out-of-line read_kernel() in $program" >&2; exit 1; }
if grep -Eq '%[xyz]mm' <<< "$asm"; then
    echo "read_kernel() uses vector registers:" >&2; echo "$asm" >&2; exit 1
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
echo "$(basename "$program"): read_kernel(): $loads scalar load-adds into $accumulators accumulators"
wrapper=$(objdump -d --no-show-raw-insn "$program" | awk '/<_Z4testii>:/,/ret|jmp/')
if [ -n "$wrapper" ] && ! grep -Eq '(jmp|call) +[0-9a-f]+ <_Z11read_kernelPKlll>' <<< "$wrapper"; then
    echo "test() does not hand over to read_kernel():" >&2; echo "$wrapper" >&2; exit 1
fi
done
