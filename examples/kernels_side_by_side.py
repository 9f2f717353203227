#!/usr/bin/python3
"""Every kernel of a talvoren-sweep result at one stride, side by side: one
line per kernel and thread count, MB/s against the working set.

    examples/kernels_side_by_side.py RESULT PICTURE [STRIDE]
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tools"))

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from talvoren_plot.errors import InputError  # noqa: E402
from talvoren_plot.latency import is_latency  # noqa: E402
from talvoren_plot.reading import read_result  # noqa: E402
from talvoren_plot.table import threads_text  # noqa: E402

NAME = "kernels_side_by_side.py"
USAGE = "usage: %s RESULT PICTURE [STRIDE]" % NAME
# Line style by access width in bytes: scalar dotted, 256-bit dashed,
# 512-bit solid.
WIDTH_STYLES = {8: ":", 32: "--", 64: "-"}


def draw(surfaces, picture, stride):
    """One line per surface, at stride; raises OSError where the picture
    cannot be written."""
    fig, ax = plt.subplots(figsize=(10, 6), dpi=100)
    # A colour of its own for each of up to twenty lines, and the line's
    # style by the kernel's access width, so that twins of two widths
    # read apart.
    colours = plt.get_cmap("tab20").colors
    for k, s in enumerate(surfaces):
        ax.plot(range(len(s.sizes)), s.column(stride), marker="o",
                color=colours[k % len(colours)],
                linestyle=WIDTH_STYLES.get(s.access_bytes, "-"),
                label="%s, %s" % (s.kernel, threads_text(s.threads)))
        ax.set_xticks(range(len(s.sizes)), s.labels)
    ax.set_xlabel("working set")
    ax.set_ylabel(surfaces[0].unit)
    ax.set_title("every kernel at stride %d" % stride)
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize="small", ncol=2)
    fig.savefig(picture, bbox_inches="tight")


def surfaces_at(argv, stride):
    """The result's surfaces measured at stride; raises InputError for a
    result without one, or a latency result."""
    result = read_result(argv[1])
    if is_latency(result):
        raise InputError("%s: %s: expected a throughput result, found a "
                         "latency result (draw it with talvoren-plot)"
                         % (NAME, argv[1]))
    surfaces = [s for s in result.surfaces if stride in s.strides]
    if not surfaces:
        measured = sorted({t for s in result.surfaces for t in s.strides})
        raise InputError("%s: %s: expected a surface measured at stride %d, "
                         "found strides %s" % (NAME, argv[1], stride,
                                               ", ".join(map(str, measured))))
    return surfaces


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and not argv[3].isdigit()):
        print(USAGE, file=sys.stderr)
        return 2
    stride = int(argv[3]) if len(argv) == 4 else 1
    try:
        surfaces = surfaces_at(argv, stride)
    except InputError as e:
        print(e, file=sys.stderr)
        return 2
    try:
        draw(surfaces, argv[2], stride)
    except (OSError, ValueError) as e:
        print("%s: %s: cannot write the picture: %s"
              % (NAME, argv[2], getattr(e, "strerror", None) or e),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
