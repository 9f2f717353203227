#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the
# optimized build (unit tests, shuffled and repeated too; the C checks; both
# programs end to end; the plot tool; the fleet on a Slurm started for the
# test; installing and using the toolkit from outside), the same with a
# shared toolkit, then the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Debian's packages the parts beyond the core need: matplotlib for the plot
# tool, hwloc, CLI11 and nlohmann-json for talvoren-sweep, and Slurm with
# munge for the fleet test (which is skipped where they are missing).
packages="python3-matplotlib python3-numpy libhwloc-dev libcli11-dev
nlohmann-json3-dev slurmctld slurmd slurm-client munge"
missing=$(for p in $packages; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'ok installed' || echo "$p"
done)
if [ -n "$missing" ]; then
    if [ "$(id -u)" = 0 ]; then
        apt-get update -q
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
    else
        echo "tests/run.sh: missing Debian packages: install them with: sudo apt-get install" $missing >&2
        exit 1
    fi
fi
if ! /usr/bin/python3 -c 'import matplotlib, numpy' 2>/dev/null; then
    echo "tests/run.sh: /usr/bin/python3 cannot import matplotlib: reinstall python3-matplotlib" >&2
    exit 1
fi

cmake -S . -B build -DTALVOREN_BENCHMARKS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The toolkit as a shared library, installed and used from outside.
cmake -S . -B build-shared -DBUILD_SHARED_LIBS=ON
cmake --build build-shared -j "$jobs"
ctest --test-dir build-shared --output-on-failure -j "$jobs" -L "install|unit"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTALVOREN_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -L "unit|slow"
