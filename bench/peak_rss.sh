#!/usr/bin/env bash
# Prints the peak resident memory of one whole run of the program.
# Usage: bench/peak_rss.sh [path/to/talvoren]
set -euo pipefail
bin=${1:-build/talvoren}
/usr/bin/python3 - "$bin" <<'PY'
import resource, subprocess, sys
subprocess.run([sys.argv[1]], stdout=subprocess.DEVNULL, check=True)
kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(f"peak resident memory: {kib / 1024:.1f} MiB")
PY
