#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds and runs outside
# programs against it: C++ through find_package, C through pkg-config.
# Usage: run.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
# The sweep and the fleet launcher are there when the build made them.
sweep_files=
if [ -x "$build/talvoren-sweep" ]; then
    sweep_files="bin/talvoren-sweep bin/talvoren-fleet
        share/man/man1/talvoren-sweep.1 share/man/man1/talvoren-fleet.1"
fi
for f in bin/talvoren bin/talvoren-plot include/talvoren/clock.h \
         include/talvoren/fcyc2.h share/man/man1/talvoren.1 \
         share/man/man1/talvoren-plot.1 $sweep_files; do
    test -e "$work/prefix/$f" || { echo "not installed: $f" >&2; exit 1; }
done

if ldd "$work/prefix/bin/talvoren" | grep 'not found'; then
    echo "installed talvoren cannot find its libraries" >&2; exit 1
fi

# A shared toolkit carries its major version in its soname.
so=$(find "$work/prefix" -name 'libtalvoren-timing.so' | head -1)
if [ -n "$so" ]; then
    soname=$(objdump -p "$so" | awk '/SONAME/ {print $2}')
    [ "$soname" = libtalvoren-timing.so.0 ] || { echo "soname: $soname" >&2; exit 1; }
fi

cmake -S "$here" -B "$work/cxx" -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/cxx.log"
cmake --build "$work/cxx" > "$work/cxx-build.log"
"$work/cxx/consumer"

pc=$(dirname "$(find "$work/prefix" -name talvoren-timing.pc)")
flags=$(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs talvoren-timing)
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror "$here/consumer.c" $flags -o "$work/c-consumer"
LD_LIBRARY_PATH=$(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir talvoren-timing) \
    "$work/c-consumer"

"$work/prefix/bin/talvoren-plot" --summary --caches none \
    "$here/../plot/fixtures/pinned.tsv" > /dev/null
"$work/prefix/bin/talvoren-plot" --summary \
    "$here/../plot/fixtures/sweep-threads.json" > /dev/null
if [ -n "$sweep_files" ]; then
    "$work/prefix/bin/talvoren-sweep" --sizes 16k-32k --strides 1 --quiet \
        --format csv > "$work/sweep.csv" 2>/dev/null
    "$work/prefix/bin/talvoren-fleet" --version > /dev/null
fi
