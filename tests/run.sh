#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the
# optimized build (unit tests, shuffled and repeated too; the C checks; both
# programs end to end; the plot tool; the fleet on a Slurm started for the
# test; installing and using the toolkit from outside), the same with a
# shared toolkit, then the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer; last the 64-bit ARM tree, cross-built and
# run under qemu (docs/aarch64.md).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Debian's packages the parts beyond the core need: GoogleTest for the
# tests (without it configure builds none), matplotlib for the plot tool,
# hwloc, CLI11 and nlohmann-json for talvoren-sweep, and Slurm with munge
# for the fleet test (which is skipped where they are missing).
packages="libgtest-dev python3-matplotlib python3-numpy libhwloc-dev
libcli11-dev nlohmann-json3-dev slurmctld slurmd slurm-client munge"
# The 64-bit ARM tree: the cross compiler, qemu's user mode, and the arm64
# libraries through multiarch (CLI11 and nlohmann-json are headers; the
# benchmarks are built there too, so they build on ARM). Not what qemu
# recommends: registering it with the kernel for every arm64 binary would
# change what this machine runs.
cross_packages="g++-aarch64-linux-gnu qemu-user libhwloc-dev:arm64
libgtest-dev:arm64 libbenchmark-dev:arm64"
not_installed() {
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'ok installed' || echo "$p"
    done
}
# shellcheck disable=SC2086
missing=$(not_installed $packages)
# shellcheck disable=SC2086
missing_cross=$(not_installed $cross_packages)
if [ -n "$missing$missing_cross" ]; then
    if [ "$(id -u)" = 0 ]; then
        dpkg --print-foreign-architectures | grep -qx arm64 ||
            dpkg --add-architecture arm64
        apt-get update -q
        # Another apt on this machine may hold the lock for a while.
        install="apt-get install -y -q -o DPkg::Lock::Timeout=600"
        # shellcheck disable=SC2086
        [ -z "$missing" ] || DEBIAN_FRONTEND=noninteractive $install $missing
        # shellcheck disable=SC2086
        [ -z "$missing_cross" ] || DEBIAN_FRONTEND=noninteractive \
            $install --no-install-recommends $missing_cross
    else
        echo "tests/run.sh: missing Debian packages: install them with:" \
            "sudo dpkg --add-architecture arm64 && sudo apt-get update &&" \
            "sudo apt-get install --no-install-recommends" $missing $missing_cross >&2
        exit 1
    fi
fi
if ! /usr/bin/python3 -c 'import matplotlib, numpy' 2>/dev/null; then
    echo "tests/run.sh: /usr/bin/python3 cannot import matplotlib: reinstall python3-matplotlib" >&2
    exit 1
fi

cmake -S . -B build -DTALVOREN_BENCHMARKS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

# The toolkit as a shared library, installed and used from outside.
cmake -S . -B build-shared -DBUILD_SHARED_LIBS=ON
cmake --build build-shared -j "$jobs"
ctest --test-dir build-shared --output-on-failure --no-tests=error -j "$jobs" -L "install|unit"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTALVOREN_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j "$jobs" -L "unit|slow"

# The same sources for 64-bit ARM: built with the cross toolchain, every
# test run under qemu, the kernels on each SVE vector length and without
# SVE too. No test judges a figure there: emulated time is no machine's.
cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake \
    -DTALVOREN_BENCHMARKS=ON
cmake --build build-aarch64 -j "$jobs"
ctest --test-dir build-aarch64 --output-on-failure --no-tests=error -j "$jobs"
