#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks what it declares
# and holds, without installing it.
# Usage: deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" > cpack.log) ||
    { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
sweep=$([ -x "$build/talvoren-sweep" ] && echo yes || true)
for dep in libc6 python3-matplotlib python3-numpy ${sweep:+libhwloc15}; do
    case "$depends" in *"$dep"*) ;; *) echo "Depends lacks $dep: $depends" >&2; exit 1 ;; esac
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/talvoren ./usr/bin/talvoren-plot \
         ./usr/include/talvoren/clock.h ./usr/share/man/man1/talvoren.1 \
         ./usr/share/talvoren/talvoren_plot/cli.py \
         ${sweep:+./usr/bin/talvoren-sweep ./usr/bin/talvoren-fleet} \
         ${sweep:+./usr/share/man/man1/talvoren-sweep.1 ./usr/share/man/man1/talvoren-fleet.1}; do
    grep -q " $f\$" <<< "$contents" || { echo "package lacks $f" >&2; exit 1; }
done
echo "$(basename "$deb"): Depends: $depends"
