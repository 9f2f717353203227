"""The core-to-core heat map: one-way ns of every pair, the CPUs in
topology order (package, L3, core), the package and L3 boundaries drawn,
pairs that read at two speeds hatched, the colour bar from the fastest
pair to the slowest, the title naming the machine and whether its CPUs
move; and two matrices compared, A's map beside B / A per pair."""

import os
import textwrap

from . import draw, scales
from .pair_checks import missing_text
from .pair_compare import left_out, ratios
from .pair_model import key, machine_title
from .pair_summary import motion_line

# Past this many CPUs the cells are too small for their figures.
WRITTEN_CPUS = 16
PACKAGE_LINE = dict(color="black", linewidth=3)
L3_LINE = dict(color="black", linewidth=1.2, linestyle="--")
TWO_SPEEDS = dict(fill=False, hatch="xx", edgecolor="tab:red",
                  linewidth=0)
# The legend's swatch: the same hatch, framed so it reads as a cell.
TWO_SPEEDS_KEY = dict(TWO_SPEEDS, linewidth=1)
DARK_SHARE = 0.45  # of the colour scale, below which a cell's text is white
MAP_INCHES = 0.5  # per CPU, within bounds
LEAST_INCHES, MOST_INCHES = 6.0, 14.0
TITLE_POINTS = 9
# Of a title line at TITLE_POINTS, within the map's side: a longer line
# ran past the picture's edges and was cut.
TITLE_CHARACTERS_PER_INCH = 11


def grid(matrix, value):
    """The CPU by CPU grid of value(pair) in the matrix's order, both
    triangles, NaN on the diagonal and where no pair was measured."""
    import numpy as np
    n = len(matrix.cpus)
    m = np.full((n, n), np.nan)
    for i, a in enumerate(matrix.cpus):
        for j, b in enumerate(matrix.cpus):
            pair = matrix.pairs.get(key(a, b)) if a != b else None
            if pair is not None:
                v = value(pair)
                m[i, j] = np.nan if v is None else v
    return m


def boundaries(matrix):
    """[(index, line style)] between neighbours of other packages or L3s in
    the matrix's order; [] where no place is known."""
    found = []
    for i in range(1, len(matrix.cpus)):
        a = matrix.places.get(matrix.cpus[i - 1])
        b = matrix.places.get(matrix.cpus[i])
        if a is None or b is None:
            continue
        if a.package != b.package:
            found.append((i, PACKAGE_LINE))
        elif a.l3 != b.l3:
            found.append((i, L3_LINE))
    return found


def _marks(ax, matrix, n):
    """The boundaries as lines, two-speed pairs hatched, and a legend of
    those the map has."""
    from matplotlib import patches
    for i, style in boundaries(matrix):
        ax.axhline(i - 0.5, **style)
        ax.axvline(i - 0.5, **style)
    at = {c: i for i, c in enumerate(matrix.cpus)}
    two = [p for p in matrix.pairs.values() if p.two_speeds]
    for p in two:
        for i, j in ((at[p.cpu_a], at[p.cpu_b]), (at[p.cpu_b], at[p.cpu_a])):
            ax.add_patch(patches.Rectangle((j - 0.5, i - 0.5), 1, 1,
                                           **TWO_SPEEDS))
    styles = {id(s): s for _, s in boundaries(matrix)}
    handles = [ax.plot([], [], label=label, **style)[0]
               for style, label in ((PACKAGE_LINE, "package boundary"),
                                    (L3_LINE, "L3 boundary"))
               if id(style) in styles]
    if two:
        handles.append(patches.Patch(label="two speeds", **TWO_SPEEDS_KEY))
    if handles:
        ax.legend(handles=handles, loc="upper left", bbox_to_anchor=(0, -0.08),
                  ncol=3, fontsize=8, frameon=False)


def _cells_text(ax, m, dark, form):
    """Each figure written in its cell, white where dark(figure) says."""
    import numpy as np
    if m.shape[0] > WRITTEN_CPUS:
        return
    for (i, j), v in np.ndenumerate(m):
        if np.isfinite(v):
            ax.text(j, i, form % v, ha="center", va="center", fontsize=7,
                    color="white" if dark(v) else "black")


def draw_map(fig, ax, matrix, m, scale, label, form):
    """A heat map of m over the matrix's CPUs, its colour bar, its marks;
    scale is (norm, colour map, whether a figure's cell is dark)."""
    from matplotlib import colors
    norm, cmap, dark = scale
    image = ax.imshow(m, cmap=cmap, norm=norm, interpolation="nearest")
    _cells_text(ax, m, dark, form)
    ticks = range(len(matrix.cpus))
    ax.set_xticks(ticks)
    ax.set_xticklabels([str(c) for c in matrix.cpus], fontsize=8)
    ax.set_yticks(ticks)
    ax.set_yticklabels([str(c) for c in matrix.cpus], fontsize=8)
    ax.set_xlabel("CPU (topology order)")
    ax.set_ylabel("CPU")
    bar = fig.colorbar(image, ax=ax, label=label, shrink=0.85)
    if isinstance(norm, colors.LogNorm):  # a ratio's, marked plainly
        scales.ratio_bar(bar)
    _marks(ax, matrix, len(matrix.cpus))


def ns_scale(m):
    """A linear scale from the fastest pair to the slowest, the fast end
    dark."""
    import numpy as np
    from matplotlib import colors
    finite = m[np.isfinite(m)]
    low, high = float(finite.min()), float(finite.max())
    norm = colors.Normalize(vmin=low, vmax=high if high > low else low + 1)
    return norm, scales.colour_map("viridis"), lambda v: norm(v) < DARK_SHARE


def ratio_scale(m):
    """B / A centred on 1.0 as far below as above in the log, slower red;
    both ends dark."""
    norm, cmap, _, dark = scales.ratio_scale(m, scales.RATIO_REACH, True)
    return norm, cmap, dark


def title(matrix):
    """The machine, whether its CPUs move, what the run did not measure,
    and the file."""
    missing = missing_text(matrix)
    return "core to core, one-way ns: %s\n%s\n%s%s" % (
        machine_title(matrix), motion_line(matrix),
        missing + "\n" if missing else "", os.path.basename(matrix.name))


def _side(matrix):
    return min(MOST_INCHES, max(LEAST_INCHES, MAP_INCHES * len(matrix.cpus)))


def _size(matrix, panels):
    side = _side(matrix)
    return (side * 1.25 * panels, side + 1.5)


def _set_title(ax, matrix, text):
    """Each line of text wrapped to the map's side."""
    width = int(_side(matrix) * TITLE_CHARACTERS_PER_INCH)
    ax.set_title("\n".join(textwrap.fill(line, width)
                           for line in text.split("\n")),
                 fontsize=TITLE_POINTS)


def pairs_figure(matrices):
    """The figure of one matrix, or of two compared."""
    _, plt = draw._plt()
    a = matrices[0]
    fig = plt.figure(figsize=_size(a, len(matrices)))
    ax = fig.add_subplot(1, len(matrices), 1)
    m = grid(a, lambda p: p.ns)
    draw_map(fig, ax, a, m, ns_scale(m), "one-way ns", "%.0f")
    _set_title(ax, a, title(a))
    if len(matrices) == 2:
        _ratio_map(fig, fig.add_subplot(1, 2, 2), a, matrices[1])
    fig.tight_layout()
    return fig


def render_pairs(matrices, picture_format):
    """The picture of one matrix, or of two compared, in the format
    (png, svg or pdf)."""
    return draw.picture(pairs_figure(matrices), picture_format)


def _ratio_map(fig, ax, a, b):
    """B / A per pair in A's order, centred on 1.0, slower red."""
    found = ratios(a, b)
    m = grid(a, lambda p: found.get((p.cpu_a, p.cpu_b)))
    draw_map(fig, ax, a, m, ratio_scale(m), "B / A", "%.2f")
    lost = left_out(a, b)
    _set_title(ax, a, "B / A per pair   (A: %s, B: %s)\nB: %s%s"
               % (os.path.basename(a.name), os.path.basename(b.name),
                  motion_line(b), "\nleft out: " + lost if lost else ""))
