#!/usr/bin/env bash
# Aggregate stride-1 read throughput of every core, each thread with its own
# working set well past the last-level cache: talvoren-sweep, likwid-bench's
# scalar load kernel (Debian's likwid) with the same threads and total size,
# and a plain multi-threaded scalar loop (team_bench); interleaved, medians
# of RUNS. Also the private-cache scaling, all cores against one, of the
# sweep and of the plain loop: where the plain loop does not scale either,
# the machine's cores share more than the topology shows (a guest's vCPUs
# on one physical core, say).
# Usage: bench/all_cores.sh [RUNS] [SIZE_PER_THREAD] [BUILD_DIR]
set -euo pipefail
runs=${1:-3}
size=${2:-256m}
build=${3:-build}
threads=$("$build/talvoren-sweep" --threads all --sizes 16k --strides 1 \
    --format json --quiet | /usr/bin/python3 -c \
    'import json,sys; print(json.load(sys.stdin)["surfaces"][0]["threads"])')
bytes=$(/usr/bin/python3 -c "print(int('$size'[:-1]) << {'k':10,'m':20,'g':30}['$size'[-1]])")
sweep=() likwid=() plain=()
for _ in $(seq "$runs"); do
    sweep+=("$("$build/talvoren-sweep" --threads all --sizes "$size" --strides 1 \
        --format csv --quiet 2>/dev/null | /usr/bin/python3 -c \
        'import csv,sys; print(next(csv.DictReader(sys.stdin))["mb_s"])')")
    if command -v likwid-bench > /dev/null; then
        likwid+=("$(likwid-bench -t load -w "N:$((bytes * threads / 1024))kB:$threads" 2>/dev/null |
            awk '/^MByte\/s:/ {print $2}')")
    fi
    plain+=("$("$build/bench/team_bench" --benchmark_filter="PlainThreadedRead/$threads/$bytes/" \
        --benchmark_format=csv 2>/dev/null | awk -F, '/PlainThreadedRead/ {print $(NF)}')")
done
/usr/bin/python3 - "$threads" "${sweep[*]}" "${likwid[*]:-}" "${plain[*]}" <<'PY'
import statistics, sys
threads, sweep, likwid, plain = sys.argv[1:5]
med = lambda s: statistics.median(float(x) for x in s.split()) if s.split() else None
s, l, p = med(sweep), med(likwid), med(plain)
print("%s threads, stride 1, past the L3 (MB/s, median):" % threads)
print("  talvoren-sweep   %.0f   (runs: %s)" % (s, sweep))
if l:
    print("  likwid-bench load %.0f  (runs: %s)  sweep / likwid %.3f" % (l, likwid, s / l))
if p:
    print("  plain scalar loop %.0f  (runs: %s)  sweep / plain %.3f" % (p, plain, s / p))
else:
    print("  plain scalar loop: measured at 256m per thread only")
PY
# Private-cache scaling: lines "WHO THREADS SIZE MB/S" from both, runs
# interleaved.
for _ in $(seq "$runs"); do
    "$build/talvoren-sweep" --threads "1,$threads" --sizes 16k-256k --strides 1 \
        --format csv --quiet 2>/dev/null |
        /usr/bin/python3 -c 'import csv, sys
for r in csv.DictReader(sys.stdin): print("sweep", r["threads"], r["size_bytes"], r["mb_s"])'
    "$build/bench/team_bench" --benchmark_format=csv \
        --benchmark_filter="PlainThreadedRead/(1|$threads)/(16384|32768|65536|131072|262144)/" 2>/dev/null |
        awk -F, '/PlainThreadedRead/ {gsub(/"/, "", $1); split($1, f, "/"); print "plain", f[2], f[3], $(NF)}'
done | /usr/bin/python3 -c '
import statistics, sys
by = {}
for line in sys.stdin:
    who, t, size, mb_s = line.split()
    by.setdefault((who, int(t), int(size)), []).append(float(mb_s))
for (who, t, size), values in sorted(by.items(), key=lambda kv: (kv[0][0] != "sweep", -kv[0][2])):
    if t == 1:
        continue
    one = statistics.median(by[(who, 1, size)])
    many = statistics.median(values)
    print("  %s, %d KiB per thread: %d threads %.0f MB/s = %.2f x threads x one thread (%.0f), medians of %d"
          % ("talvoren-sweep" if who == "sweep" else "plain loop", size // 1024, t, many, many / (t * one), one, len(values)))'
