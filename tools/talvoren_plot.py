"""talvoren-plot: turns the tables that talvoren prints into a picture of the
throughput surface, a per-cache-level summary, and a before/after ratio.

The parser and the summary need only the standard library; matplotlib and
numpy are imported when a picture is drawn.
"""

import argparse
import math
import os
import re
import statistics
import sys

PROG = "talvoren-plot"

CLOCK_RE = re.compile(r"Clock frequency is approx\. (\d+(?:\.\d+)?) MHz")
TITLE = "Memory talvoren (MB/sec)"
STRIDES = list(range(1, 16))
HEADER = "\t" + "".join("s%d\t" % s for s in STRIDES)
ROW_LABELS = ["128m", "64m", "32m", "16m", "8m", "4m", "2m",
              "1024k", "512k", "256k", "128k", "64k", "32k", "16k"]
ROW_BYTES = [(1 << 27) >> i for i in range(len(ROW_LABELS))]
SUMMARY_STRIDES = (1, 8)

SYS_CACHE_DIR = "/sys/devices/system/cpu/cpu0/cache"
OUTPUT_FORMATS = (".png", ".svg", ".pdf")
DEFAULT_OUTPUT = "talvoren.png"
MATPLOTLIB_PACKAGE = "python3-matplotlib"

EXIT_WRITE = 1
EXIT_INPUT = 2

SIZE_UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}


class InputError(Exception):
    """Malformed input: the message is the whole line to print."""


class Table:
    """One parsed table: its name, clock line and whole rows."""

    def __init__(self, name, clock_line, rows):
        self.name = name
        self.clock_line = clock_line
        self.rows = rows  # [(label, bytes, [15 floats])]

    def cells(self, stride):
        return [row[2][stride - 1] for row in self.rows]


def _show(text):
    return repr(text) if text else "an empty line"


def parse_table(text, name):
    """Parses one table. Returns (Table, warning or None); raises InputError
    naming FILE:LINE for anything malformed."""
    lines = text.split("\n")
    ends_with_newline = text.endswith("\n")
    if ends_with_newline:
        lines.pop()
    # Blank lines after the table are harmless; anything else is not.
    while lines and lines[-1].strip() == "" and len(lines) > 3:
        lines.pop()
        ends_with_newline = True

    def fail(lineno, expected, found):
        raise InputError("%s: %s:%d: expected %s, found %s"
                         % (PROG, name, lineno, expected, found))

    def line(i):
        return lines[i].rstrip("\r") if i < len(lines) else None

    if not text:
        fail(1, "the clock-rate line 'Clock frequency is approx. N MHz'",
             "empty input")
    first = line(0)
    if not CLOCK_RE.fullmatch(first):
        fail(1, "the clock-rate line 'Clock frequency is approx. N MHz'",
             _show(first))
    title = line(1)
    if title != TITLE:
        fail(2, "the title %r" % TITLE,
             "end of input" if title is None else _show(title))
    header = line(2)
    if header != HEADER:
        fail(3, "the header of strides s1 to s15, each followed by a tab",
             "end of input" if header is None else _show(header))

    rows = []
    for i in range(3, len(lines)):
        lineno = i + 1
        index = i - 3
        raw = line(i)
        if index >= len(ROW_LABELS):
            fail(lineno, "end of table after the 16k row", _show(raw))
        fields = raw.split("\t")
        label = fields[0]
        if label != ROW_LABELS[index]:
            fail(lineno, "the row label %r" % ROW_LABELS[index], _show(label))
        if fields[-1] == "":
            fields.pop()  # the tab that ends every row
        cells = fields[1:]
        last = i == len(lines) - 1
        if len(cells) != len(STRIDES):
            if last and not ends_with_newline:
                fail(lineno, "a whole row of 15 cells ending in a newline",
                     "a ragged last line with %d cells" % len(cells))
            fail(lineno, "15 cells in the %s row" % label,
                 "%d" % len(cells))
        values = []
        for stride, cell in zip(STRIDES, cells):
            try:
                value = float(cell)
            except ValueError:
                value = None
            if value is None or not math.isfinite(value) or value < 0:
                fail(lineno, "a non-negative number in column s%d" % stride,
                     _show(cell))
            values.append(value)
        rows.append((label, ROW_BYTES[index], values))

    if not rows:
        fail(len(lines) + 1, "the 128m row", "end of input")
    warning = None
    if len(rows) < len(ROW_LABELS):
        warning = ("%s: %s: warning: the table ends after the %s row "
                   "(%d of %d rows); plotting what is there"
                   % (PROG, name, rows[-1][0], len(rows), len(ROW_LABELS)))
    return Table(name, first, rows), warning


def parse_size(text):
    """'48K', '1M', '32768K' or a number of bytes -> bytes, or None."""
    m = re.fullmatch(r"(\d+)\s*([KMG]?)(?:i?B)?", text.strip(), re.IGNORECASE)
    if not m or int(m.group(1)) == 0:
        return None
    return int(m.group(1)) * SIZE_UNITS[m.group(2).upper()]


def format_size(nbytes):
    for unit in ("G", "M", "K"):
        if nbytes % SIZE_UNITS[unit] == 0:
            return "%d%s" % (nbytes // SIZE_UNITS[unit], unit)
    return "%d" % nbytes


def parse_caches(listing):
    """'L1=32K,L2=512K,L3=32M' -> {1: 32768, ...}; raises InputError."""
    caches = {}
    for item in listing.split(","):
        m = re.fullmatch(r"\s*[Ll](\d)\s*=\s*(\S+)\s*", item)
        size = parse_size(m.group(2)) if m else None
        if size is None:
            raise InputError("%s: --caches: expected LEVEL=SIZE such as "
                             "L2=512K, found %r" % (PROG, item))
        caches[int(m.group(1))] = size
    return caches


def read_caches(root=SYS_CACHE_DIR):
    """This machine's data and unified cache sizes per level, in bytes."""
    caches = {}
    try:
        entries = sorted(os.listdir(root))
    except OSError:
        return caches
    for entry in entries:
        if not entry.startswith("index"):
            continue
        try:
            with open(os.path.join(root, entry, "type")) as f:
                kind = f.read().strip()
            with open(os.path.join(root, entry, "level")) as f:
                level = int(f.read().strip())
            with open(os.path.join(root, entry, "size")) as f:
                size = parse_size(f.read())
        except (OSError, ValueError):
            continue
        if kind in ("Data", "Unified") and size:
            caches[level] = max(size, caches.get(level, 0))
    return caches


def levels(caches):
    """[(name, cache bytes or None, [row indices])], smallest level first.
    A working set fits the smallest cache larger than itself: one exactly a
    cache's size shares it with everything else the program touches, and
    measures as the next level."""
    groups = []
    lower = 0
    for level in sorted(caches):
        size = caches[level]
        fits = [i for i, b in enumerate(ROW_BYTES) if lower <= b < size]
        groups.append(("L%d" % level, size, fits))
        lower = max(lower, size)
    memory = [i for i, b in enumerate(ROW_BYTES) if b >= lower]
    groups.append(("memory" if caches else "all", None, memory))
    return groups


def _rows_text(indices):
    if not indices:
        return "none"
    first, last = ROW_LABELS[min(indices)], ROW_LABELS[max(indices)]
    return first if first == last else "%s-%s" % (first, last)


def level_medians(table, indices, stride):
    values = [table.rows[i][2][stride - 1] for i in indices
              if i < len(table.rows)]
    return statistics.median(values) if values else None


def _num(value):
    return "-" if value is None else "%.0f" % value


def _ratio(a, b):
    if a is None or b is None or a == 0:
        return "-"
    return "%.2f" % (b / a)


def summary_text(tables, caches):
    """The per-level summary as aligned text, one or two tables."""
    head = ["level", "cache", "rows"]
    for s in SUMMARY_STRIDES:
        if len(tables) == 1:
            head.append("s%d MB/s" % s)
        else:
            head += ["s%d A" % s, "s%d B" % s, "s%d B/A" % s]
    body = []
    for name, size, indices in levels(caches):
        row = [name, format_size(size) if size else "-", _rows_text(indices)]
        for s in SUMMARY_STRIDES:
            meds = [level_medians(t, indices, s) for t in tables]
            row += [_num(m) for m in meds]
            if len(tables) == 2:
                row.append(_ratio(*meds))
        body.append(row)
    widths = [max(len(r[c]) for r in [head] + body) for c in range(len(head))]

    def fmt(r):
        left = ["%-*s" % (widths[c], r[c]) for c in range(3)]
        right = ["%*s" % (widths[c], r[c]) for c in range(3, len(r))]
        return "  ".join(left + right).rstrip()

    out = []
    if len(tables) == 2:
        out += ["A: %s" % tables[0].name, "B: %s" % tables[1].name]
    out += [fmt(head)] + [fmt(r) for r in body]
    return "\n".join(out) + "\n"


def render(tables, caches, caches_note, output):
    """Draws the figure into output; the format follows its extension."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib import colors
    import numpy as np

    plt.rcParams["svg.fonttype"] = "none"  # labels stay text in SVG
    first = tables[0]
    nrows = len(first.rows)
    two = len(tables) == 2
    fig = plt.figure(figsize=(16, 13.5 if two else 7))
    grid = fig.add_gridspec(2 if two else 1, 2, width_ratios=[1.15, 1],
                            height_ratios=[1, 1.05] if two else [1],
                            left=0.05, right=0.97, bottom=0.1 if not two
                            else 0.05, top=0.92 if not two else 0.95,
                            wspace=0.12, hspace=0.2)

    # The throughput surface, working sets one step apart (a log axis). The
    # largest working sets and strides, the lowest plateaus, face the viewer
    # and the highest lie at the back, so no plateau hides another.
    ax = fig.add_subplot(grid[0, 0], projection="3d")
    x = np.array(STRIDES, dtype=float)
    y = np.arange(nrows, dtype=float)
    z = np.array([row[2] for row in first.rows])
    X, Y = np.meshgrid(x, y)
    if nrows > 1:
        surf = ax.plot_surface(X, Y, z, cmap="viridis", edgecolor="k",
                               linewidth=0.2, antialiased=True,
                               rstride=1, cstride=1)
    else:
        surf = ax.scatter(X.ravel(), Y.ravel(), z.ravel(), c=z.ravel(),
                          cmap="viridis")
    ax.view_init(elev=28, azim=-55)
    ax.set_xlabel("stride (8-byte elements)", labelpad=8)
    ax.set_xticks(STRIDES[::2])
    ax.set_xticklabels(["s%d" % s for s in STRIDES[::2]])
    ax.set_ylabel("working set", labelpad=10)
    shown = list(range(0, nrows, 2)) if nrows > 7 else list(range(nrows))
    ax.set_yticks([y[i] for i in shown])
    ax.set_yticklabels([first.rows[i][0] for i in shown])
    ax.set_zlabel("MB/s", labelpad=10)
    ax.zaxis.set_major_formatter(
        matplotlib.ticker.FuncFormatter(lambda v, _: "%.0f" % v))
    ax.set_title("%s\n%s" % (first.clock_line, os.path.basename(first.name)),
                 fontsize=11)
    fig.colorbar(surf, ax=ax, shrink=0.6, pad=0.12, label="MB/s")

    # Stride 1 and stride 8 against working-set size, with the caches.
    ax2 = fig.add_subplot(grid[0, 1])
    styles = ["-", "--"]
    for t, style in zip(tables, styles):
        sizes = [row[1] for row in t.rows]
        tag = ("" if not two else " (%s)" % ("A" if t is first else "B"))
        ax2.plot(sizes, t.cells(1), style, marker="o", color="tab:blue",
                 label="stride 1" + tag)
        ax2.plot(sizes, t.cells(8), style, marker="s", color="tab:orange",
                 label="stride 8" + tag)
    ax2.set_xscale("log", base=2)
    ax2.set_xticks(ROW_BYTES)
    ax2.set_xticklabels(ROW_LABELS, rotation=45)
    ax2.set_xlim(ROW_BYTES[-1] / 1.4, ROW_BYTES[0] * 1.4)
    ax2.invert_xaxis()  # largest first, as the table reads
    ax2.set_xlabel("working set")
    ax2.set_ylabel("MB/s")
    top = max(max(t.cells(1) + t.cells(8)) for t in tables)
    ax2.set_ylim(0, top * 1.2)
    ax2.grid(True, alpha=0.3)
    for name, size, indices in levels(caches):
        if size:
            ax2.axvline(size, color="grey", linestyle=":")
            ax2.text(size, top * 1.17, " %s %s" % (name, format_size(size)),
                     rotation=90, va="top", ha="right", fontsize=9,
                     color="dimgrey")
        present = [i for i in indices if i < nrows]
        median = level_medians(first, present, 1)
        if median is not None:
            mid = math.sqrt(ROW_BYTES[min(present)] * ROW_BYTES[max(present)])
            above = max(first.rows[i][2][0] for i in present)
            ax2.text(mid, above + top * 0.04, "%s\n%.0f" % (name, median),
                     ha="center", va="bottom", fontsize=9,
                     bbox=dict(boxstyle="round", fc="white", ec="tab:blue",
                               alpha=0.8))
    # Between the two curves, where the L3 and memory rows leave room.
    ax2.legend(loc="center", bbox_to_anchor=(0.4, 0.42), fontsize=9)
    ax2.set_title("stride 1 and stride 8; median MB/s at stride 1 per level"
                  + (" of A" if two else ""), fontsize=11)
    if caches_note:
        ax2.annotate(caches_note, (0.99, 0.01), xycoords="axes fraction",
                     ha="right", va="bottom", fontsize=8, color="dimgrey")

    if two:
        second = tables[1]
        common = min(len(first.rows), len(second.rows))
        a = np.array([r[2] for r in first.rows[:common]])
        b = np.array([r[2] for r in second.rows[:common]])
        with np.errstate(divide="ignore", invalid="ignore"):
            ratio = np.where(a > 0, b / np.where(a > 0, a, 1), np.nan)
        # Ratios are symmetric in the log: 2.0 and 0.5 get equal colours.
        finite = ratio[np.isfinite(ratio) & (ratio > 0)]
        spread = max([1.05] + [float(finite.max()), float(1 / finite.min())]
                     if finite.size else [1.05])
        norm = colors.TwoSlopeNorm(vmin=1 / spread, vcenter=1.0, vmax=spread)
        ax3 = fig.add_subplot(grid[1, :])
        image = ax3.imshow(ratio, cmap="RdBu", norm=norm, aspect="auto")
        for i in range(common):
            for j in range(len(STRIDES)):
                value = ratio[i, j]
                text = "-" if not np.isfinite(value) else "%.2f" % value
                dark = np.isfinite(value) and value > 0 and \
                    abs(math.log(value)) > 0.6 * math.log(spread)
                ax3.text(j, i, text, ha="center", va="center", fontsize=8,
                         color="white" if dark else "black")
        ax3.set_xticks(range(len(STRIDES)))
        ax3.set_xticklabels(["s%d" % s for s in STRIDES])
        ax3.set_yticks(range(common))
        ax3.set_yticklabels(ROW_LABELS[:common])
        ax3.set_xlabel("stride")
        ax3.set_ylabel("working set")
        ax3.set_title("B / A per cell   (A: %s, B: %s)"
                      % (os.path.basename(first.name),
                         os.path.basename(second.name)), fontsize=11)
        fig.colorbar(image, ax=ax3, label="B / A", shrink=0.9)

    fig.savefig(output, dpi=100)
    plt.close(fig)


def _read_input(path):
    if path == "-":
        return sys.stdin.read(), "<stdin>"
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read(), path
    except OSError as e:
        raise InputError("%s: %s: cannot read: %s"
                         % (PROG, path, e.strerror or e))


def build_parser():
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Plot talvoren's throughput table as a throughput "
                    "surface, summarise it per cache level, or compare two "
                    "tables.")
    p.add_argument("tables", nargs="*", metavar="TABLE",
                   help="a table printed by talvoren; '-' or none for "
                        "standard input; a second table is compared with "
                        "the first")
    p.add_argument("-o", "--output", metavar="OUTPUT",
                   help="picture to write, .png, .svg or .pdf (default "
                        "%s; with --summary, none unless given)"
                        % DEFAULT_OUTPUT)
    p.add_argument("--summary", action="store_true",
                   help="print the median MB/s per cache level")
    p.add_argument("--caches", default="auto", metavar="auto|none|LIST",
                   help="cache sizes: auto (this machine's, the default), "
                        "none, or a list such as L1=32K,L2=512K,L3=32M")
    return p


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        paths = args.tables or ["-"]
        if len(paths) > 2:
            raise InputError("%s: expected one or two tables, found %d"
                             % (PROG, len(paths)))
        if args.caches == "auto":
            caches = read_caches()
            note = ("cache sizes: this machine's (%s)"
                    % ", ".join("L%d %s" % (k, format_size(v))
                                for k, v in sorted(caches.items()))
                    if caches else "")
        elif args.caches == "none":
            caches, note = {}, ""
        else:
            caches = parse_caches(args.caches)
            note = "cache sizes: as given"
        output = args.output
        if output is None and not args.summary:
            output = DEFAULT_OUTPUT
        if output is not None:
            ext = os.path.splitext(output)[1].lower()
            if ext not in OUTPUT_FORMATS:
                raise InputError("%s: %s: expected a .png, .svg or .pdf file "
                                 "name, found %r"
                                 % (PROG, output, ext or "no extension"))
        tables = []
        for path in paths:
            text, name = _read_input(path)
            table, warning = parse_table(text, name)
            if warning:
                print(warning, file=sys.stderr)
            tables.append(table)
    except InputError as e:
        print(e, file=sys.stderr)
        return EXIT_INPUT

    if args.summary:
        sys.stdout.write(summary_text(tables, caches))
        sys.stdout.flush()
    if output is None:
        return 0
    try:
        render(tables, caches, note, output)
    except ImportError as e:
        print("%s: cannot draw without %s: install %s (apt-get install %s)"
              % (PROG, e.name or "matplotlib", MATPLOTLIB_PACKAGE,
                 MATPLOTLIB_PACKAGE), file=sys.stderr)
        return EXIT_WRITE
    except OSError as e:
        print("%s: cannot write %s: %s" % (PROG, output, e.strerror or e),
              file=sys.stderr)
        return EXIT_WRITE
    return 0


if __name__ == "__main__":
    sys.exit(main())
