#!/usr/bin/env bash
# talvoren-sweep with its defaults against talvoren, interleaved, pinned to
# one core: per pair of runs the geometric mean of the stride-1 cells'
# ratio (sweep / talvoren) and of the run times; then the medians.
# Usage: bench/sweep_vs_talvoren.sh [RUNS] [CPU] [BUILD_DIR]
set -euo pipefail
runs=${1:-3}
cpu=${2:-2}
build=${3:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for i in $(seq "$runs"); do
    for program in talvoren talvoren-sweep; do
        start=$(date +%s.%N)
        taskset -c "$cpu" "$build/$program" > "$work/$program.$i.tsv" 2>/dev/null
        end=$(date +%s.%N)
        echo "$end - $start" | bc > "$work/$program.$i.seconds"
    done
done
/usr/bin/python3 - "$work" "$runs" <<'PY'
import math, os, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
def column(path):
    rows = open(path).read().split("\n\n")[0].splitlines()[3:]
    return {r.split("\t")[0]: float(r.split("\t")[1]) for r in rows if r}
def seconds(program, i):
    return float(open(os.path.join(work, "%s.%d.seconds" % (program, i))).read())
ratios, times = [], []
for i in range(1, runs + 1):
    a = column(os.path.join(work, "talvoren.%d.tsv" % i))
    b = column(os.path.join(work, "talvoren-sweep.%d.tsv" % i))
    common = [k for k in a if k in b]
    g = math.exp(statistics.mean(math.log(b[k] / a[k]) for k in common))
    t = seconds("talvoren-sweep", i) / seconds("talvoren", i)
    ratios.append(g)
    times.append(t)
    print("run %d: stride-1 geometric-mean ratio %.3f over %d rows; "
          "run time %.1f s against %.1f s (%.2fx)"
          % (i, g, len(common), seconds("talvoren-sweep", i),
             seconds("talvoren", i), t))
print("median: stride-1 ratio %.3f, run-time ratio %.2f"
      % (statistics.median(ratios), statistics.median(times)))
PY
