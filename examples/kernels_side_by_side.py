#!/usr/bin/python3
"""Every kernel of a talvoren-sweep result at one stride, side by side: one
line per kernel and thread count, MB/s against the working set.

A result of another kind (latency, latency under load, CPU pairs) is
refused in one line; a result cut short is drawn as far as it goes, with
the reader's warning. The picture is written whole or not at all: an old
one stays where the new one cannot be written. Exit status: 0 the picture
is written; 1 it could not be written, or matplotlib is missing; 2 a bad
command line, a result that cannot be read, or one with nothing to draw
here.

    examples/kernels_side_by_side.py RESULT PICTURE [STRIDE]
"""
import io
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tools"))

from talvoren_plot.bounds import MAX_STRIDE  # noqa: E402
from talvoren_plot.errors import PROG, InputError, one_line  # noqa: E402
from talvoren_plot.latency import is_latency  # noqa: E402
from talvoren_plot.output import WriteError, write_file  # noqa: E402
from talvoren_plot.pair_model import is_pairs  # noqa: E402
from talvoren_plot.reading import read_result  # noqa: E402
from talvoren_plot.table import threads_text  # noqa: E402
from talvoren_plot.whole_numbers import whole_or_none  # noqa: E402

NAME = "kernels_side_by_side.py"
USAGE = "usage: %s RESULT PICTURE [STRIDE from 1 to %d]" % (NAME, MAX_STRIDE)
EXIT_WRITE, EXIT_INPUT = 1, 2
# Line style by access width in bytes: scalar dotted, 256-bit dashed,
# 512-bit solid.
WIDTH_STYLES = {8: ":", 32: "--", 64: "-"}
# What a result that is no throughput result is, as a refusal names it.
LATENCY_KINDS = {"latency": "a latency result",
                 "load": "a latency-under-load result"}
PAIRS_KIND = "a CPU-pair result"


def draw(surfaces, picture, stride):
    """One line per surface, at stride, written whole or not at all (an
    old picture stays where the new one cannot be written); raises
    WriteError where the picture cannot be written, ValueError for a
    format matplotlib lacks, ImportError without matplotlib."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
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
    # Drawn in memory, in the format of the name's extension (PNG without
    # one): savefig onto the name truncates the old picture before the
    # first byte, and a PNG onto a full device reports nothing.
    data = io.BytesIO()
    fig.savefig(data, format=os.path.splitext(picture)[1][1:].lower() or None,
                bbox_inches="tight")
    write_file(picture, data.getvalue())


def say(line):
    """One line on standard error, a line of the plot package's as this
    program's."""
    if line.startswith(PROG + ": "):
        line = NAME + line[len(PROG):]
    print(one_line(line), file=sys.stderr)


def kind_refused(result):
    """What a result is when it is no throughput result, else None."""
    if is_pairs(result):
        return PAIRS_KIND
    if is_latency(result):
        return LATENCY_KINDS[result.kind]
    return None


def surfaces_at(path, stride):
    """The result's surfaces measured at stride; raises InputError for a
    result without one, or one of another kind."""
    result = read_result(path)
    kind = kind_refused(result)
    if kind:
        raise InputError("%s: %s: expected a throughput result, found %s "
                         "(draw it with talvoren-plot)" % (NAME, path, kind))
    for warning in result.warnings:
        say(warning)
    surfaces = [s for s in result.surfaces if stride in s.strides]
    if not surfaces:
        measured = sorted({t for s in result.surfaces for t in s.strides})
        raise InputError("%s: %s: expected a surface measured at stride %d, "
                         "found strides %s" % (NAME, path, stride,
                                               ", ".join(map(str, measured))))
    return surfaces


def main(argv):
    stride = whole_or_none(argv[3], MAX_STRIDE) if len(argv) == 4 else 1
    if len(argv) not in (3, 4) or not stride:
        say(USAGE)
        return EXIT_INPUT
    try:
        surfaces = surfaces_at(argv[1], stride)
    except InputError as e:
        say(str(e))
        return EXIT_INPUT
    try:
        draw(surfaces, argv[2], stride)
    except ImportError:
        say("%s: matplotlib is missing, expected it to draw (Debian: "
            "python3-matplotlib)" % NAME)
        return EXIT_WRITE
    except WriteError as e:
        say(str(e))
        return EXIT_WRITE
    except ValueError as e:
        say("%s: %s: cannot write the picture: %s" % (NAME, argv[2], e))
        return EXIT_WRITE
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
