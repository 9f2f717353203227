#!/usr/bin/env bash
# The fleet report over many machines: COUNT result files made from a real
# one-thread result of this project's machine with small perturbations (and
# a few slow nodes), then the time of the report alone and with its
# picture, three runs each, medians.
# Usage: bench/fleet_report.sh [COUNT] [BUILD_DIR]
set -euo pipefail
count=${1:-1000}
build=${2:-build}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/results"
/usr/bin/python3 - "$here/../tests/plot/fixtures/sweep-threads.json" "$work/results" "$count" <<'PY'
import json, random, sys
source, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
doc = json.load(open(source))
doc["cells"] = [c for c in doc["cells"] if c["threads"] == 1]
doc["surfaces"] = doc["surfaces"][:1]
rng = random.Random(7)
for n in range(count):
    slow = 0.75 if n % 97 == 13 else 1.0  # about one node in a hundred
    node = json.loads(json.dumps(doc))
    for c in node["cells"]:
        c["mb_s"] *= rng.gauss(1.0, 0.01) * (slow if c["size_bytes"] >= 32 << 20 else 1.0)
        c["pass_figures"] = [c["mb_s"]]
    json.dump(node, open("%s/node%04d.json" % (work, n), "w"))
PY
for what in report picture; do
    times=()
    for _ in 1 2 3; do
        start=$(date +%s.%N)
        if [ $what = report ]; then
            "$build/talvoren-plot" --fleet "$work/results" > "$work/report.txt"
        else
            "$build/talvoren-plot" --fleet "$work/results" -o "$work/fleet.png" > /dev/null
        fi
        end=$(date +%s.%N)
        times+=("$(echo "$end - $start" | bc)")
    done
    printf '%s over %d results: %s s (runs: %s)\n' "$what" "$count" \
        "$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)" "${times[*]}"
done
tail -1 "$work/report.txt"
/usr/bin/python3 -c "import struct,sys; h=open(sys.argv[1],'rb').read(24); print('picture: %dx%d pixels' % struct.unpack('>II', h[16:24]))" "$work/fleet.png"
