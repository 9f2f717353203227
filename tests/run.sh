#!/usr/bin/env bash
# Builds everything and runs every test: the optimized build (unit tests,
# the C check, the real program end to end, the plot tool, installing and
# using the toolkit from outside), the same with a shared toolkit, then the
# unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The plot tool's tests draw with Debian's matplotlib.
if ! /usr/bin/python3 -c 'import matplotlib, numpy' 2>/dev/null; then
    if [ "$(id -u)" = 0 ]; then
        apt-get update -q
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q python3-matplotlib python3-numpy
    else
        echo "tests/run.sh: the plot tests need matplotlib: install python3-matplotlib (sudo apt-get install python3-matplotlib)" >&2
        exit 1
    fi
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
