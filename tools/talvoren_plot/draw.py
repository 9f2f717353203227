"""Drawing: the throughput surface, the stride-1 and stride-8 curves with
the cache levels, the scaling with threads, and heat maps of ratios and
spreads. matplotlib and numpy are imported only here."""

import io
import math
import os
import textwrap

from .output import WriteError
from .errors import PROG
from .latency import LATENCY_UNIT
from .kernels import stride_unit
from .levels import main_stride, shown_strides, wanted_strides
from .log_axis import plain_log_axis
from .model import UNIT_LABELS, figure_text
from .summary import (format_size, found_surface_levels, level_median,
                      level_notes, scaling)
from .table import (CYCLE_UNIT, MB_UNIT, kernel_text, row_label, stride_label,
                    surface_text)

MATPLOTLIB_PACKAGE = "python3-matplotlib"
PANELS_PER_ROW = 3
# The curves of stride 1 and of stride 8 (or of the strides standing in).
CURVE_STYLES = (("o", "tab:blue"), ("s", "tab:orange"))
DPI = 100
AXIS_TICKS = {MB_UNIT: "%.0f", CYCLE_UNIT: "%.1f"}
# Past this many strides or rows an axis names every other one.
NAMED_STRIDES = 8
NAMED_ROWS = 7
# The least reach of a colour scale, so that near-equal cells stay pale:
# ratios to 1.05 (compared) or 1.1 (the fleet) either way, spreads to 5 %.
RATIO_REACH = 1.05
FLEET_REACH = 1.1
FLEET_BINS = 40  # of a level's ratios: fine enough to part 0.9 from 0.95
# The foot of a histogram's log count axis: below one machine, so that a
# bar of one stands out (left to itself the axis began at the least bar,
# which all but vanished).
FLEET_COUNT_FOOT = 0.5
SPREAD_REACH = 0.05
DARK_SHARE = 0.6  # of a scale's reach, past which a cell's text is white
# Footnotes under a panel: wrapped to fit its width, a line this many
# points high; the legend above the curves, between them and the title.
FOOTNOTE_CHARACTERS = 130
FOOTNOTE_FONT = 7
FOOTNOTE_LINE_POINTS = 9
FOOTNOTE_GAP_POINTS = 3
LEGEND_ROOM_POINTS = 22
# Between rows of panels, a share of a panel's height: room for the
# working sets, the label and the footnotes of the row above.
ROW_GAP = 0.3
# A cache's name over any level's box that reaches its line.
LABEL_ZORDER = 4
KERNEL_ROW_INCHES = 7
PAIR_ROW_INCHES = 13.5  # a surface and its curves over a heat map
# Below the lowest panels' working sets, label and footnotes, and above the
# highest panels' titles and legend.
BOTTOM_INCHES = 1.2
TOP_INCHES = 0.5  # a kernel's surface and curves, as one kernel's


def _plt():
    """matplotlib and its pyplot, drawing to files; without matplotlib or
    numpy, a WriteError that names the package to install."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError as e:
        raise WriteError("%s: cannot draw without %s: install %s (apt-get "
                         "install %s)" % (PROG, e.name or "matplotlib",
                                          MATPLOTLIB_PACKAGE,
                                          MATPLOTLIB_PACKAGE))
    plt.rcParams["svg.fonttype"] = "none"  # labels stay text in SVG
    return matplotlib, plt


def draw_surface(fig, slot, surface, title):
    """The throughput surface, working sets one step apart (a log axis). The
    largest working sets and strides, the lowest plateaus, face the viewer
    and the highest lie at the back, so no plateau hides another. Returns
    what its colour bar shows."""
    import numpy as np
    ax = fig.add_subplot(slot, projection="3d")
    X, Y = np.meshgrid(np.array(surface.strides, dtype=float),
                       np.arange(len(surface.sizes), dtype=float))
    z = np.array(surface.values, dtype=float)
    # The colour scale spans every cell: a face is coloured by the mean of
    # its corners, so a scale left to the faces would stop short of the
    # highest and lowest cells.
    finite = z[np.isfinite(z)]
    scale = dict(cmap="viridis", vmin=float(finite.min()),
                 vmax=float(finite.max())) if finite.size \
        else dict(cmap="viridis")
    if len(surface.sizes) > 1 and len(surface.strides) > 1:
        art = ax.plot_surface(X, Y, z, edgecolor="k", linewidth=0.2,
                              antialiased=True, rstride=1, cstride=1,
                              **scale)
    else:
        art = ax.scatter(X.ravel(), Y.ravel(), z.ravel(), c=z.ravel(),
                         **scale)
    ax.view_init(elev=28, azim=-55)
    _surface_axes(ax, surface)
    ax.set_title(title, fontsize=11)
    fig.colorbar(art, ax=ax, shrink=0.6, pad=0.16,
                 label=UNIT_LABELS[surface.unit])
    return art


def _figure_ticks(unit):
    """Tick labels for figures in the unit: whole MB/s, tenths of bytes
    per cycle."""
    matplotlib, _ = _plt()
    return matplotlib.ticker.FuncFormatter(
        lambda v, _: AXIS_TICKS[unit] % v)


def _surface_axes(ax, surface):
    """The surface's axes named, every other stride and row where there are
    many."""
    ax.set_xlabel("stride (%s)" % stride_unit(surface.kernel,
                                              surface.access_bytes),
                  labelpad=8)
    strides = surface.strides[::2] if len(surface.strides) > NAMED_STRIDES \
        else surface.strides
    ax.set_xticks(strides)
    ax.set_xticklabels([stride_label(s) for s in strides])
    ax.set_ylabel("working set", labelpad=10)
    rows = range(len(surface.sizes))
    rows = rows[::2] if len(rows) > NAMED_ROWS else rows
    ax.set_yticks([float(i) for i in rows])
    ax.set_yticklabels([surface.labels[i] for i in rows])
    ax.set_zlabel(UNIT_LABELS[surface.unit], labelpad=10)
    ax.zaxis.set_major_formatter(_figure_ticks(surface.unit))


def _curve_lines(ax, surfaces, tags):
    """Plots strides 1 and 8 of the surfaces, or the strides standing in;
    returns the highest figure drawn."""
    highest = None
    for t, tag, style in zip(surfaces, tags, ["-", "--"]):
        for stride, (marker, colour) in zip(shown_strides(t),
                                            CURVE_STYLES):
            column = t.column(stride)
            ax.plot(t.sizes, column, style, marker=marker,
                    color=colour, label="stride %d%s" % (stride, tag))
            highest = max(column + ([highest] if highest is not None
                                    else []))
    return highest or 1.0


def _stride_notes(surface):
    """The lines naming stride 1 and the stride of one line where not
    measured, and the strides drawn in their place."""
    wanted = wanted_strides(surface)
    missing = [s for s in wanted if s not in surface.strides]
    if not missing:
        return []
    shown = shown_strides(surface)
    stand_in = {wanted[0]: shown[0], wanted[-1]: shown[-1]}
    instead = ["stride %d for stride %d" % (stand_in[s], s) for s in missing
               if stand_in[s] != s]
    return [(line, "tab:red") for line in
            ["not measured: %s" % ", ".join("stride %d" % s for s in missing)]
            + (["drawn instead: %s" % ", ".join(instead)] if instead else [])]


def _level_marks(ax, first, caches, sharing, highest):
    """The caches as vertical lines, their effective sizes as dashed ones,
    each level's stride-1 median on its plateau; returns the lines under
    the levels (see level_notes)."""
    groups = found_surface_levels(first, caches, sharing)
    for name, size, indices, effective in groups:
        if effective:
            ax.axvline(effective, color="tab:green", linestyle="--",
                       alpha=0.6)
        if size:
            ax.axvline(size, color="grey", linestyle=":")
            ax.text(size, highest * 1.17, " %s %s%s"
                    % (name, format_size(size),
                       ", effective %s" % row_label(effective)
                       if effective else ""), rotation=90, va="top",
                    ha="right", fontsize=9, color="dimgrey",
                    zorder=LABEL_ZORDER, clip_on=True)  # past the rows
        stride = main_stride(first)
        median = level_median(first, indices, stride)
        if median is not None:
            # Midway along the plateau on the log axis, just above it.
            mid = math.sqrt(first.sizes[min(indices)] *
                            first.sizes[max(indices)])
            above = max(first.column(stride)[i] for i in indices)
            ax.text(mid, above + highest * 0.04, "%s\n%s"
                    % (name, figure_text(first.unit, median)),
                    ha="center", va="bottom", fontsize=9,
                    bbox=dict(boxstyle="round", fc="white", ec="tab:blue",
                              alpha=0.8))
    return level_notes(first, groups, caches, sharing)


def footnotes(ax, lines):
    """Lines of (text, colour) one under another below the axis's label,
    outside the data and apart from each other however long they are."""
    below = 0
    for text, colour in lines:
        wrapped = textwrap.wrap(text, FOOTNOTE_CHARACTERS)
        ax.annotate("\n".join(wrapped), (0.5, 0), xycoords=ax.xaxis.label,
                    xytext=(0, -FOOTNOTE_GAP_POINTS - below),
                    textcoords="offset points", ha="center", va="top",
                    fontsize=FOOTNOTE_FONT, color=colour)
        below += FOOTNOTE_LINE_POINTS * len(wrapped)


def draw_curves(fig, slot, surfaces, tags, caches, sharing, note,
                which=""):
    """Stride 1 and stride 8 against working-set size, with the caches and
    each level's median at stride 1 written on its plateau; where the
    result lacks one, the stride standing in is drawn and named; which
    names the surface in the title where the figure has several."""
    ax = fig.add_subplot(slot)
    first = surfaces[0]
    unit = UNIT_LABELS[first.unit]
    highest = _curve_lines(ax, surfaces, tags)
    ax.set_xscale("log", base=2)
    ax.set_xticks(first.sizes)
    ax.set_xticklabels(first.labels, rotation=45)
    ax.set_xlim(first.sizes[-1] / 1.4, first.sizes[0] * 1.4)
    ax.invert_xaxis()  # largest first, as the table reads
    ax.set_xlabel("working set")
    ax.set_ylabel(unit)
    ax.set_ylim(0, highest * 1.2)
    ax.grid(True, alpha=0.3)
    notes = _stride_notes(first) + [
        (line, "dimgrey")
        for line in _level_marks(ax, first, caches, sharing, highest)]
    # Above the axes, where no curve, level or cache name lies.
    ax.legend(loc="lower center", bbox_to_anchor=(0.5, 1.0),
              ncol=4, fontsize=9, frameon=False)
    ax.set_title("%s%s; median %s at stride %d per level%s"
                 % (" and ".join("stride %d" % s
                                 for s in shown_strides(first)),
                    ", " + which if which else "", unit,
                    main_stride(first),
                    " of A" if len(surfaces) > 1 else ""),
                 fontsize=11, pad=LEGEND_ROOM_POINTS)
    footnotes(ax, notes + ([(note, "dimgrey")] if note else []))
    return ax


def draw_scaling(fig, slot, surfaces, caches, sharing):
    """Aggregate MB/s at stride 1 against threads, per level, beside the
    ideal: the one-thread figure times the threads; the surfaces are one
    kernel's."""
    ax = fig.add_subplot(slot)
    counts = [t.threads for t in surfaces]
    lines = scaling(surfaces, caches, sharing)
    kernel = kernel_text(surfaces[0].kernel)
    if not lines:
        ax.text(0.5, 0.5, "not measured: no level has a figure", ha="center",
                va="center", transform=ax.transAxes, color="tab:red")
        ax.set_title("scaling" + kernel, fontsize=11)
        return
    for name, points in lines.items():
        xs, ys = zip(*points)
        line, = ax.plot(xs, ys, marker="o", label=name)
        base = dict(points).get(1)
        if base:
            ax.plot(counts, [base * n for n in counts], ":",
                    color=line.get_color(), alpha=0.7)
    ax.plot([], [], ":", color="grey", label="ideal (1 thread x threads)")
    _scaling_axes(ax, counts, surfaces[0].unit,
                  main_stride(surfaces[0]))
    ax.legend(fontsize=9)
    ax.set_title("scaling%s: median %s per level against threads"
                 % (kernel, UNIT_LABELS[surfaces[0].unit]), fontsize=11)


def _scaling_axes(ax, counts, unit, stride):
    """Both axes logarithmic, so that ideal scaling is a straight line; the
    thread counts named, the figures plain (see log_axis)."""
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    plain_log_axis(ax.yaxis, _figure_ticks(unit))
    ax.set_xticks(counts)
    ax.set_xticklabels([str(n) for n in counts])
    ax.set_xlabel("threads")
    ax.set_ylabel("aggregate %s at stride %d" % (UNIT_LABELS[unit], stride))
    ax.grid(True, alpha=0.3, which="both")


def draw_heatmap(fig, slot, matrix, surface, title, label, centred):
    """Cells as a heat map with their figures written in: ratios centred on
    1.0 (symmetric in the log), or spreads from 0."""
    import numpy as np
    ax = fig.add_subplot(slot)
    m = np.array(matrix, dtype=float)
    norm, cmap, text_of, dark = (_ratio_scale if centred
                                 else _spread_scale)(m)
    image = ax.imshow(m, cmap=cmap, norm=norm, aspect="auto")
    for (i, j), v in np.ndenumerate(m):
        ax.text(j, i, text_of(v) if np.isfinite(v) else "-", ha="center",
                va="center", fontsize=8,
                color="white" if np.isfinite(v) and dark(v) else "black")
    ax.set_xticks(range(len(surface.strides)))
    ax.set_xticklabels([stride_label(s) for s in surface.strides])
    ax.set_yticks(range(m.shape[0]))
    ax.set_yticklabels(surface.labels[:m.shape[0]])
    ax.set_xlabel("stride")
    ax.set_ylabel("working set")
    ax.set_title(title, fontsize=11)
    fig.colorbar(image, ax=ax, label=label, shrink=0.9)
    return ax


def _outline_two_speeds(ax, surface):
    """An outline around each cell that reads at two speeds."""
    from matplotlib import patches
    for i, j in surface.modes:
        ax.add_patch(patches.Rectangle((j - 0.5, i - 0.5), 1, 1, fill=False,
                                       edgecolor="black", linewidth=2))


def _centred_norm(m, least):
    """(a colour scale centred on 1.0 that reaches as far below as above in
    the log, to the farthest finite ratio of m or to least; its reach)."""
    import numpy as np
    from matplotlib import colors
    finite = m[np.isfinite(m) & (m > 0)]
    reach = max([least] + ([float(finite.max()), float(1 / finite.min())]
                           if finite.size else []))
    return colors.TwoSlopeNorm(vmin=1 / reach, vcenter=1.0,
                               vmax=reach), reach


def _dark_ratio(v, reach):
    return v > 0 and abs(math.log(v)) > DARK_SHARE * math.log(reach)


def _ratio_scale(m):
    """(norm, colour map, text of a cell, whether a cell is dark) for
    ratios."""
    norm, reach = _centred_norm(m, RATIO_REACH)
    return norm, "RdBu", lambda v: "%.2f" % v, \
        lambda v: _dark_ratio(v, reach)


def _spread_scale(m):
    """The same for spreads, from 0 to the widest, in per cent."""
    import numpy as np
    from matplotlib import colors
    finite = m[np.isfinite(m) & (m > 0)]
    top = max(SPREAD_REACH, float(finite.max()) if finite.size
              else SPREAD_REACH)
    return colors.Normalize(vmin=0, vmax=top), "magma_r", \
        lambda v: "%.1f%%" % (100 * v), lambda v: v > DARK_SHARE * top


def ratio_matrix(a, b):
    """B / A per cell of two surfaces on one grid."""
    return [[(y / x if x > 0 else float("nan")) for x, y in zip(ra, rb)]
            for ra, rb in zip(a.values, b.values)]


def picture(fig, picture_format):
    """The figure's file in the format (png, svg or pdf)."""
    _, plt = _plt()
    data = io.BytesIO()
    fig.savefig(data, format=picture_format, dpi=DPI)
    plt.close(fig)
    return data.getvalue()


def _surface_slots(teams, kernels):
    """([(surface, row, column)], rows): each kernel's surfaces from a row
    of their own."""
    slots, upper = [], 0
    for kernel in kernels:
        mine = [t for t in teams if t.kernel == kernel]
        slots += [(t, upper + k // PANELS_PER_ROW, k % PANELS_PER_ROW)
                  for k, t in enumerate(mine)]
        upper += math.ceil(len(mine) / PANELS_PER_ROW)
    return slots, upper


def _teams_figure(plt, first, caches, sharing, note):
    """A surface per kernel and thread count, three to a row, each kernel's
    from a row of its own; below them a row per kernel with the curves of
    its first surface and, measured at several thread counts, its
    scaling."""
    teams = first.surfaces
    kernels = first.kernels()
    if len(kernels) == len(teams):
        return _kernels_figure(plt, first, caches, sharing, note)
    slots, upper = _surface_slots(teams, kernels)
    lower = len(kernels)
    height = 5.5 * upper + 6.5 * lower
    fig = plt.figure(figsize=(16, height))
    grid = fig.add_gridspec(upper + lower, 2 * PANELS_PER_ROW, left=0.05,
                            right=0.97, bottom=BOTTOM_INCHES / height,
                            top=1 - TOP_INCHES / height, wspace=0.6,
                            hspace=ROW_GAP)
    for t, r, c in slots:
        draw_surface(fig, grid[r, 2 * c:2 * c + 2], t,
                     _surface_title(first, t))
    for k, kernel in enumerate(kernels):
        mine = [t for t in teams if t.kernel == kernel]
        row = upper + k
        draw_curves(fig, grid[row, :PANELS_PER_ROW], mine[:1], [""], caches,
                    sharing, note, surface_text(kernel, mine[0].threads))
        if len(mine) > 1:
            draw_scaling(fig, grid[row, PANELS_PER_ROW:], mine, caches,
                         sharing)
    return fig


def _kernels_figure(plt, first, caches, sharing, note):
    """Kernels of one surface each: a row per kernel, its surface and its
    curves, as one kernel's picture has them."""
    teams = first.surfaces
    height = KERNEL_ROW_INCHES * len(teams)
    fig = plt.figure(figsize=(16, height))
    grid = fig.add_gridspec(len(teams), 2, width_ratios=[1.15, 1],
                            left=0.05, right=0.97,
                            bottom=BOTTOM_INCHES / height,
                            top=1 - TOP_INCHES / height, wspace=0.12,
                            hspace=ROW_GAP)
    for k, t in enumerate(teams):
        draw_surface(fig, grid[k, 0], t, _surface_title(first, t))
        draw_curves(fig, grid[k, 1], [t], [""], caches, sharing, note,
                    surface_text(t.kernel, t.threads))
    return fig


def _surface_title(result, surface):
    return "%s, %s\n%s" % (result.title(),
                           surface_text(surface.kernel, surface.threads),
                           os.path.basename(result.name))


def _passes_title(result, top):
    """What a cell of the surface is: the median of the runs a merge
    pooled (of their passes, where they had several), or the figure of a
    run's passes (by the sweep's rule: a median, a fifth's figure, the
    speed most passes read at)."""
    counts = sorted({len(c) for r in top.passes for c in r})
    passes = "%d" % counts[0] if len(counts) == 1 \
        else "%d to %d" % (counts[0], counts[-1])
    if not result.runs:
        return "the figure of %s passes a cell" % passes
    if counts == [result.runs]:
        return "median of %d runs" % result.runs
    return "median of %s passes of %d runs" % (passes, result.runs)


def _compared_figure(plt, results, caches, sharing, note, apart):
    """Per thread count both results have: A's surface, the curves of A and
    B, and below them B / A per cell."""
    pairs = list(zip(results[0].surfaces, results[1].surfaces))
    fig = plt.figure(figsize=(16, PAIR_ROW_INCHES * len(pairs)))
    grid = fig.add_gridspec(2 * len(pairs), 2, width_ratios=[1.15, 1],
                            height_ratios=[1, 1.05] * len(pairs), left=0.05,
                            right=0.97,
                            bottom=BOTTOM_INCHES / PAIR_ROW_INCHES /
                            len(pairs),
                            top=1 - 0.05 / len(pairs), wspace=0.12,
                            hspace=ROW_GAP)
    first = results[0]
    for k, (a, b) in enumerate(pairs):
        draw_surface(fig, grid[2 * k, 0], a, _surface_title(first, a))
        draw_curves(fig, grid[2 * k, 1], [a, b], [" (A)", " (B)"], caches,
                    sharing, note, surface_text(a.kernel, a.threads)
                    if len(pairs) > 1 else "")
        _ratio_panel(fig, grid[2 * k + 1, :], results, (a, b), apart)
    return fig


def _one_figure(plt, results, caches, sharing, note, apart):
    """One surface and its curves; under them the ratio of a second result
    per cell, or the spread of the passes."""
    first = results[0]
    surface = first.surfaces[0]
    compared = len(results) == 2
    spreads = None if compared else surface.spreads()
    below = compared or spreads is not None
    fig = plt.figure(figsize=(16, PAIR_ROW_INCHES if below else 7))
    grid = fig.add_gridspec(2 if below else 1, 2, width_ratios=[1.15, 1],
                            height_ratios=[1, 1.05] if below else [1],
                            left=0.05, right=0.97,
                            bottom=BOTTOM_INCHES / PAIR_ROW_INCHES
                            if below else 0.17,
                            top=0.95 if below else 0.92,
                            wspace=0.12, hspace=ROW_GAP)
    title = "%s%s\n%s" % (first.title(), kernel_text(surface.kernel),
                          os.path.basename(first.name))
    if spreads is not None:
        title = "%s\n%s" % (_passes_title(first, surface), title)
    draw_surface(fig, grid[0, 0], surface, title)
    surfaces = [r.surfaces[0] for r in results[:2]]
    draw_curves(fig, grid[0, 1], surfaces,
                [" (A)", " (B)"] if compared else [""], caches, sharing, note)
    if compared:
        _ratio_panel(fig, grid[1, :], results, surfaces, apart)
    elif spreads is not None:
        ax = draw_heatmap(
            fig, grid[1, :], spreads, surface,
            "spread per cell: (max - min) / median of its %s"
            % ("runs" if first.runs else "passes") +
            ("; outlined: two speeds" if surface.modes else ""),
            "spread", False)
        _outline_two_speeds(ax, surface)
    return fig


def _ratio_panel(fig, slot, results, pair, apart):
    """B / A per cell, what the comparison left out in its title and what
    else sets the results apart under it."""
    a, b = pair
    left_out, differs = apart
    ax = draw_heatmap(fig, slot, ratio_matrix(a, b), a,
                      "B / A per cell   (A: %s, B: %s)%s"
                      % (os.path.basename(results[0].name),
                         os.path.basename(results[1].name),
                         "\nleft out: " + left_out if left_out else ""),
                      "B / A", True)
    footnotes(ax, [(line, "black") for line in differs])


def build_figure(results, caches, sharing, note, left_out="", differs=()):
    """The figure of the results: one result, two compared on the cells
    both have (left_out says what they do not share, differs what else
    sets them apart), several surfaces with their curves and scaling, or a
    median of runs with its spread."""
    _, plt = _plt()
    first = results[0]
    if len(first.surfaces) > 1 and len(results) != 2:
        return _teams_figure(plt, first, caches, sharing, note)
    apart = (left_out, differs)
    if len(first.surfaces) > 1:
        return _compared_figure(plt, results, caches, sharing, note, apart)
    return _one_figure(plt, results, caches, sharing, note, apart)


def render(results, caches, sharing, note, picture_format, left_out="",
           differs=()):
    """The picture of the results (see build_figure) in the format."""
    return picture(build_figure(results, caches, sharing, note, left_out,
                                differs), picture_format)


def _fleet_cells(fig, ax, shown, levels, latency):
    """The ratios of the machines shown as a heat map centred on 1.0,
    written in, outliers outlined; red is slower, which for a latency is
    a ratio above 1."""
    import numpy as np
    from matplotlib import patches
    m = np.array([[n.ratios.get(x, np.nan) for x in levels] for n in shown])
    norm, reach = _centred_norm(m, FLEET_REACH)
    image = ax.imshow(m, cmap="RdBu_r" if latency else "RdBu", norm=norm,
                      aspect="auto")
    for i, n in enumerate(shown):
        for j, x in enumerate(levels):
            if np.isfinite(m[i, j]):
                ax.text(j, i, "%.2f" % m[i, j], ha="center", va="center",
                        fontsize=7, color="white"
                        if _dark_ratio(m[i, j], reach) else "black")
            if x in n.outliers:
                ax.add_patch(patches.Rectangle((j - 0.5, i - 0.5), 1, 1,
                                               fill=False, ec="black",
                                               lw=2))
    fig.colorbar(image, ax=ax, label="ratio to the median%s"
                 % (" (ns: above 1 is slower)" if latency else ""),
                 shrink=0.8)


def _fleet_histograms(fig, slot, nodes, levels):
    """Each level's ratios over every machine, the outliers' in red, on a
    log count scale: a few hundred outliers among 100,000 machines still
    show as a bar of their own."""
    sub = slot.subgridspec(len(levels), 1, hspace=0.6)
    for j, x in enumerate(levels):
        h = fig.add_subplot(sub[j, 0])
        ratios = [[n.ratios[x] for n in nodes
                   if x in n.ratios and (x in n.outliers) == out]
                  for out in (False, True)]
        h.hist(ratios, bins=FLEET_BINS, stacked=True,
               color=["tab:blue", "tab:red"])
        h.set_yscale("log")
        h.set_ylim(bottom=FLEET_COUNT_FOOT)
        h.axvline(1.0, color="black", lw=0.8)
        h.set_title("%s: ratio to the median, %d outlying (red)"
                    % (x, len(ratios[1])), fontsize=8)
        h.set_ylabel("machines", fontsize=7)
        h.tick_params(labelsize=7)


def render_fleet(groups, picture_format, detail_limit, worst_shown):
    """Machines by levels as a heat map of ratios to their group's median,
    centred on 1.0, outliers outlined, worst first; past detail_limit
    machines only the worst_shown worst, beside a histogram per level."""
    _, plt = _plt()
    nodes = sorted((n for _, members, _ in groups for n in members),
                   key=lambda n: (n.worst(), n.name))
    levels = list(dict.fromkeys(x for _, _, names in groups for x in names))
    many = len(nodes) > detail_limit
    shown = nodes[:worst_shown] if many else nodes
    height = max(4.0, 0.28 * len(shown) + 2)
    fig = plt.figure(figsize=(14 if many else 9, height))
    grid = fig.add_gridspec(1, 2 if many else 1, left=0.2 if not many
                            else 0.12, right=0.95, top=0.92, bottom=0.08,
                            wspace=0.35)
    ax = fig.add_subplot(grid[0, 0])
    _fleet_cells(fig, ax, shown, levels, nodes[0].unit == LATENCY_UNIT)
    ax.set_xticks(range(len(levels)))
    ax.set_xticklabels(levels)
    ax.set_yticks(range(len(shown)))
    # A name as it is: '$' in a file name is no mathematics.
    ax.set_yticklabels([n.name for n in shown], fontsize=7,
                       parse_math=False)
    flagged = sum(1 for n in nodes if n.outliers)
    ax.set_title("%s%d machines, %d outlying: ratio to the median per level"
                 % ("the %d worst of " % len(shown) if many else "",
                    len(nodes), flagged), fontsize=10)
    if many:
        _fleet_histograms(fig, grid[0, 1], nodes, levels)
    return picture(fig, picture_format)


def render_latency(results, caches, sharing, note, picture_format):
    """A latency result's picture (see latency.draw) in the format."""
    from . import latency
    _, plt = _plt()
    return picture(latency.draw(plt, results, caches, sharing, note),
                   picture_format)
