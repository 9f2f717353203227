#!/usr/bin/env bash
# The README's first command where GoogleTest is missing: configure says
# so in one line and talvoren builds. Twice: GoogleTest alone hidden, and
# every package CMake would find hidden (as on a machine with a compiler
# and CMake only), where the whole default build must pass too.
# Usage: fresh_build.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
not_built="-- tests: not built, missing libgtest-dev (apt-get install libgtest-dev)"

# configure NAME TARGET CMAKE_OPTION...: configured and TARGET built in
# $work/NAME, the one line about the tests said.
configure() {
    local name=$1 target=$2
    shift 2
    if ! cmake -S "$source" -B "$work/$name" "$@" > "$work/$name.log" 2>&1; then
        echo "$name: configure failed:"; cat "$work/$name.log"; exit 1
    fi
    if ! grep -qxF -- "$not_built" "$work/$name.log"; then
        echo "$name: configure did not say: $not_built"; cat "$work/$name.log"; exit 1
    fi
    if ! cmake --build "$work/$name" --target "$target" -j 2 > "$work/$name-build.log" 2>&1; then
        echo "$name: building $target failed:"; tail -20 "$work/$name-build.log"; exit 1
    fi
    [ -x "$work/$name/talvoren" ] || { echo "$name: no talvoren built"; exit 1; }
}

configure no-gtest talvoren -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
# "/" too: Debian's /lib is /usr/lib.
configure bare all "-DCMAKE_IGNORE_PREFIX_PATH=/usr;/"
