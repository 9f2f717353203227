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
from talvoren_plot.reading import read_result  # noqa: E402
from talvoren_plot.table import threads_text  # noqa: E402

USAGE = "usage: kernels_side_by_side.py RESULT PICTURE [STRIDE]"


def draw(result, picture, stride):
    """One line per surface measured at stride; returns how many."""
    fig, ax = plt.subplots(figsize=(9, 5), dpi=100)
    drawn = 0
    for s in result.surfaces:
        if stride not in s.strides:
            continue
        ax.plot(range(len(s.sizes)), s.column(stride), marker="o",
                label="%s, %s" % (s.kernel, threads_text(s.threads)))
        ax.set_xticks(range(len(s.sizes)), s.labels)
        drawn += 1
    ax.set_xlabel("working set")
    ax.set_ylabel(result.surfaces[0].unit)
    ax.set_title("every kernel at stride %d" % stride)
    ax.grid(True, alpha=0.3)
    ax.legend()
    fig.savefig(picture, bbox_inches="tight")
    return drawn


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and not argv[3].isdigit()):
        print(USAGE, file=sys.stderr)
        return 2
    try:
        result = read_result(argv[1])
    except InputError as e:
        print(e, file=sys.stderr)
        return 2
    stride = int(argv[3]) if len(argv) == 4 else 1
    if draw(result, argv[2], stride) == 0:
        print("kernels_side_by_side.py: %s: no surface has stride %d"
              % (argv[1], stride), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
