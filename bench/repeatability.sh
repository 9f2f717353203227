#!/usr/bin/env bash
# How far two back-to-back runs differ per cell on the cache-resident rows
# (4m to 16k), pinned to one core: talvoren, talvoren-sweep, and
# talvoren-sweep --repeat 3; PAIRS pairs of each, interleaved. Prints the
# median and 90th percentile of |a - b| / mean(a, b) over every cell of
# every pair, what --repeat 3 re-measured and settled, how far the core
# clock moved, and the run time of --repeat 3 against three plain sweeps.
# Usage: bench/repeatability.sh [PAIRS] [CPU] [BUILD_DIR]
set -euo pipefail
pairs=${1:-3}
cpu=${2:-4}
build=${3:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
timed() {  # timed NAME COMMAND...: output to NAME.out, seconds to NAME.s
    local name=$1; shift
    local start end
    start=$(date +%s.%N)
    taskset -c "$cpu" "$@" > "$work/$name.out" 2>/dev/null || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc > "$work/$name.s"
}
for p in $(seq "$pairs"); do
    for r in a b; do timed "talvoren.$p.$r" "$build/talvoren"; done
    for r in a b; do timed "sweep.$p.$r" "$build/talvoren-sweep" --quiet; done
    for r in a b; do
        timed "repeat.$p.$r" "$build/talvoren-sweep" --quiet \
            --repeat 3 --format csv
    done
done
/usr/bin/python3 - "$work" "$pairs" <<'PY'
import csv, glob, os, statistics, sys
work, pairs = sys.argv[1], int(sys.argv[2])
CACHE_ROWS = ["4m", "2m", "1024k", "512k", "256k", "128k", "64k", "32k", "16k"]
def table(path):
    rows = open(path).read().split("\n\n")[0].splitlines()[3:]
    return {r.split("\t")[0]: [float(x) for x in r.split("\t")[1:-1]]
            for r in rows if r}
def label(size):
    return "%dm" % (size >> 20) if size > 1 << 20 else "%dk" % (size >> 10)
def csv_cells(path):
    cells = {}
    for r in csv.DictReader(l for l in open(path) if not l.startswith("#")):
        cells.setdefault(label(int(r["size_bytes"])), {})[int(r["stride"])] = r
    return cells
def diffs(a, b):
    return [abs(x - y) / ((x + y) / 2) for row in CACHE_ROWS
            for x, y in zip(a[row], b[row])]
def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]
def seconds(name):
    return float(open(os.path.join(work, name + ".s")).read())
report = {}
for kind in ("talvoren", "sweep", "repeat"):
    d = []
    for p in range(1, pairs + 1):
        a, b = ("%s/%s.%d.%s.out" % (work, kind, p, r) for r in "ab")
        if kind == "repeat":
            ca, cb = csv_cells(a), csv_cells(b)
            ta = {row: [float(ca[row][s]["mb_s"]) for s in sorted(ca[row])] for row in CACHE_ROWS}
            tb = {row: [float(cb[row][s]["mb_s"]) for s in sorted(cb[row])] for row in CACHE_ROWS}
            d += diffs(ta, tb)
        else:
            d += diffs(table(a), table(b))
    report[kind] = d
    print("%-22s median %.1f %%, 90th percentile %.1f %% (%d cells)"
          % ({"talvoren": "talvoren", "sweep": "talvoren-sweep",
              "repeat": "talvoren-sweep --repeat 3"}[kind],
             100 * statistics.median(d), 100 * pct(d, 0.9), len(d)))
remeasured = settled = total = 0
clocks = []
for path in glob.glob(os.path.join(work, "repeat.*.out")):
    for row in csv_cells(path).values():
        for r in row.values():
            total += 1
            remeasured += int(r["passes"]) > 3
            settled += r["settled"] == "yes"
            clocks.append(float(r["core_mhz"]))
print("--repeat 3: %d of %d cells re-measured, %d settled; core clock %.0f to %.0f MHz (%.1f %%)"
      % (remeasured, total, settled, min(clocks), max(clocks),
         100 * (max(clocks) - min(clocks)) / statistics.median(clocks)))
rep = statistics.median(seconds("repeat.%d.%s" % (p, r)) for p in range(1, pairs + 1) for r in "ab")
one = statistics.median(seconds("sweep.%d.%s" % (p, r)) for p in range(1, pairs + 1) for r in "ab")
print("run time: --repeat 3 %.1f s against three plain sweeps %.1f s (%.2fx)"
      % (rep, 3 * one, rep / (3 * one)))
PY
