"""Drawing: the throughput surface, the stride-1 and stride-8 curves with
the cache levels, the scaling with threads, and heat maps of ratios and
spreads. matplotlib and numpy are imported only here."""

import io
import math
import os

from .results import PROG, UNIT_LABELS, figure_text
from .summary import (format_size, level_median, scaling, surface_levels,
                      threads_text)
from .table import MB_UNIT, stride_label

MATPLOTLIB_PACKAGE = "python3-matplotlib"
PANELS_PER_ROW = 3
CURVE_STRIDES = ((1, "o", "tab:blue"), (8, "s", "tab:orange"))
DPI = 100


def missing_matplotlib(error):
    """The line for an ImportError of matplotlib or numpy."""
    return ("%s: cannot draw without %s: install %s (apt-get install %s)"
            % (PROG, error.name or "matplotlib", MATPLOTLIB_PACKAGE,
               MATPLOTLIB_PACKAGE))


def _plt():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    plt.rcParams["svg.fonttype"] = "none"  # labels stay text in SVG
    return matplotlib, plt


def draw_surface(fig, slot, surface, title):
    """The throughput surface, working sets one step apart (a log axis). The
    largest working sets and strides, the lowest plateaus, face the viewer
    and the highest lie at the back, so no plateau hides another."""
    import numpy as np
    matplotlib, _ = _plt()
    ax = fig.add_subplot(slot, projection="3d")
    x = np.array(surface.strides, dtype=float)
    y = np.arange(len(surface.sizes), dtype=float)
    z = np.array(surface.values)
    X, Y = np.meshgrid(x, y)
    if len(surface.sizes) > 1 and len(surface.strides) > 1:
        art = ax.plot_surface(X, Y, z, cmap="viridis", edgecolor="k",
                              linewidth=0.2, antialiased=True,
                              rstride=1, cstride=1)
    else:
        art = ax.scatter(X.ravel(), Y.ravel(), z.ravel(), c=z.ravel(),
                         cmap="viridis")
    ax.view_init(elev=28, azim=-55)
    ax.set_xlabel("stride (8-byte elements)", labelpad=8)
    shown_strides = surface.strides[::2] if len(surface.strides) > 8 \
        else surface.strides
    ax.set_xticks(shown_strides)
    ax.set_xticklabels([stride_label(s) for s in shown_strides])
    ax.set_ylabel("working set", labelpad=10)
    n = len(surface.sizes)
    shown = list(range(0, n, 2)) if n > 7 else list(range(n))
    ax.set_yticks([y[i] for i in shown])
    ax.set_yticklabels([surface.labels[i] for i in shown])
    unit = UNIT_LABELS[surface.unit]
    ax.set_zlabel(unit, labelpad=10)
    tick = "%.0f" if surface.unit == MB_UNIT else "%.1f"
    ax.zaxis.set_major_formatter(
        matplotlib.ticker.FuncFormatter(lambda v, _: tick % v))
    ax.set_title(title, fontsize=11)
    fig.colorbar(art, ax=ax, shrink=0.6, pad=0.16, label=unit)


def _curve_lines(ax, surfaces, tags):
    """Plots the strides 1 and 8 the surfaces have; returns the highest
    figure drawn (1.0 for none) and the strides missing from the first."""
    top = None
    for t, tag, style in zip(surfaces, tags, ["-", "--"]):
        for stride, marker, colour in CURVE_STRIDES:
            if stride in t.strides:
                column = t.column(stride)
                ax.plot(t.sizes, column, style, marker=marker,
                        color=colour, label="stride %d%s" % (stride, tag))
                top = max(column + ([top] if top is not None else []))
    missing = [s for s, _, _ in CURVE_STRIDES if s not in surfaces[0].strides]
    return (top or 1.0), missing


def _level_marks(ax, first, caches, sharing, top):
    """The caches as vertical lines, each level's stride-1 median on its
    plateau."""
    for name, size, indices in surface_levels(first, caches, sharing):
        if size:
            ax.axvline(size, color="grey", linestyle=":")
            ax.text(size, top * 1.17, " %s %s" % (name, format_size(size)),
                    rotation=90, va="top", ha="right", fontsize=9,
                    color="dimgrey")
        median = level_median(first, indices, 1)
        if median is not None:
            mid = math.sqrt(first.sizes[min(indices)] *
                            first.sizes[max(indices)])
            above = max(first.column(1)[i] for i in indices)
            ax.text(mid, above + top * 0.04, "%s\n%s"
                    % (name, figure_text(first.unit, median)),
                    ha="center", va="bottom", fontsize=9,
                    bbox=dict(boxstyle="round", fc="white", ec="tab:blue",
                              alpha=0.8))


def draw_curves(fig, slot, surfaces, tags, caches, sharing, note):
    """Stride 1 and stride 8 against working-set size, with the caches and
    each level's median at stride 1 written on its plateau; a stride the
    result lacks is named instead."""
    ax = fig.add_subplot(slot)
    first = surfaces[0]
    unit = UNIT_LABELS[first.unit]
    top, missing = _curve_lines(ax, surfaces, tags)
    ax.set_xscale("log", base=2)
    ax.set_xticks(first.sizes)
    ax.set_xticklabels(first.labels, rotation=45)
    ax.set_xlim(first.sizes[-1] / 1.4, first.sizes[0] * 1.4)
    ax.invert_xaxis()  # largest first, as the table reads
    ax.set_xlabel("working set")
    ax.set_ylabel(unit)
    ax.set_ylim(0, top * 1.2)
    ax.grid(True, alpha=0.3)
    _level_marks(ax, first, caches, sharing, top)
    if len(missing) < len(CURVE_STRIDES):
        # Between the two curves, where the L3 and memory rows leave room.
        ax.legend(loc="center", bbox_to_anchor=(0.4, 0.42), fontsize=9)
    if missing:
        ax.annotate("not measured: %s" % ", ".join("stride %d" % s
                                                   for s in missing),
                    (0.01, 0.99), xycoords="axes fraction", ha="left",
                    va="top", fontsize=9, color="tab:red")
    ax.set_title("stride 1 and stride 8; median %s at stride 1 per level%s"
                 % (unit, " of A" if len(surfaces) > 1 else ""), fontsize=11)
    if note:
        ax.annotate(note, (0.99, 0.01), xycoords="axes fraction",
                    ha="right", va="bottom", fontsize=8, color="dimgrey")


def draw_scaling(fig, slot, surfaces, caches, sharing):
    """Aggregate MB/s at stride 1 against threads, per level, beside the
    ideal: the one-thread figure times the threads."""
    ax = fig.add_subplot(slot)
    counts = [t.threads for t in surfaces]
    unit = UNIT_LABELS[surfaces[0].unit]
    lines = scaling(surfaces, caches, sharing)
    if not lines:
        ax.text(0.5, 0.5, "not measured: stride 1", ha="center",
                va="center", transform=ax.transAxes, color="tab:red")
        ax.set_title("scaling", fontsize=11)
        return
    for name, points in lines.items():
        xs, ys = zip(*points)
        line, = ax.plot(xs, ys, marker="o", label=name)
        base = dict(points).get(1)
        if base:
            ax.plot(counts, [base * n for n in counts], ":",
                    color=line.get_color(), alpha=0.7)
    ax.plot([], [], ":", color="grey", label="ideal (1 thread x threads)")
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    matplotlib, _ = _plt()
    ticker = matplotlib.ticker
    ax.yaxis.set_major_locator(ticker.LogLocator(subs=(1.0, 2.0, 5.0)))
    tick = "%.0f" if surfaces[0].unit == MB_UNIT else "%.1f"
    ax.yaxis.set_major_formatter(ticker.FuncFormatter(lambda v, _: tick % v))
    ax.yaxis.set_minor_formatter(ticker.NullFormatter())
    ax.set_xticks(counts)
    ax.set_xticklabels([str(n) for n in counts])
    ax.set_xlabel("threads")
    ax.set_ylabel("aggregate %s at stride 1" % unit)
    ax.grid(True, alpha=0.3, which="both")
    ax.legend(fontsize=9)
    ax.set_title("scaling: median %s per level against threads" % unit,
                 fontsize=11)


def draw_heatmap(fig, slot, matrix, surface, title, label, centred):
    """Cells as a heat map with their figures written in: ratios centred on
    1.0 (symmetric in the log), or spreads from 0."""
    import numpy as np
    from matplotlib import colors
    ax = fig.add_subplot(slot)
    m = np.array(matrix, dtype=float)
    finite = m[np.isfinite(m) & (m > 0)]
    if centred:
        spread = max([1.05] + ([float(finite.max()), float(1 / finite.min())]
                               if finite.size else []))
        norm = colors.TwoSlopeNorm(vmin=1 / spread, vcenter=1.0, vmax=spread)
        cmap, fmt = "RdBu", "%.2f"
    else:
        top = max(0.05, float(finite.max()) if finite.size else 0.05)
        norm = colors.Normalize(vmin=0, vmax=top)
        cmap, fmt = "magma_r", "%.1f%%"
    image = ax.imshow(m, cmap=cmap, norm=norm, aspect="auto")
    for i in range(m.shape[0]):
        for j in range(m.shape[1]):
            v = m[i, j]
            text = "-" if not np.isfinite(v) else \
                fmt % (v if centred else 100 * v)
            if centred:
                dark = np.isfinite(v) and v > 0 and \
                    abs(math.log(v)) > 0.6 * math.log(spread)
            else:
                dark = np.isfinite(v) and v > 0.6 * top
            ax.text(j, i, text, ha="center", va="center", fontsize=8,
                    color="white" if dark else "black")
    ax.set_xticks(range(len(surface.strides)))
    ax.set_xticklabels([stride_label(s) for s in surface.strides])
    ax.set_yticks(range(m.shape[0]))
    ax.set_yticklabels(surface.labels[:m.shape[0]])
    ax.set_xlabel("stride")
    ax.set_ylabel("working set")
    ax.set_title(title, fontsize=11)
    fig.colorbar(image, ax=ax, label=label, shrink=0.9)


def ratio_matrix(a, b):
    """B / A per cell of two surfaces on one grid."""
    return [[(y / x if x > 0 else float("nan")) for x, y in zip(ra, rb)]
            for ra, rb in zip(a.values, b.values)]


def picture(fig, output):
    """The figure's file in the format output's extension names."""
    _, plt = _plt()
    data = io.BytesIO()
    fig.savefig(data, format=os.path.splitext(output)[1][1:].lower(),
                dpi=DPI)
    plt.close(fig)
    return data.getvalue()


def _teams_figure(plt, first, caches, sharing, note):
    """A surface per thread count, the curves of the first, the scaling."""
    teams = first.surfaces
    upper = math.ceil(len(teams) / PANELS_PER_ROW)
    fig = plt.figure(figsize=(16, 5.5 * upper + 6))
    grid = fig.add_gridspec(upper + 1, 2 * PANELS_PER_ROW, left=0.05,
                            right=0.97, bottom=0.05, top=0.95,
                            wspace=0.6, hspace=0.3)
    for k, t in enumerate(teams):
        r, c = divmod(k, PANELS_PER_ROW)
        title = "%s, %s\n%s" % (first.title(), threads_text(t.threads),
                                os.path.basename(first.name))
        draw_surface(fig, grid[r, 2 * c:2 * c + 2], t, title)
    draw_curves(fig, grid[upper, :PANELS_PER_ROW], [teams[0]], [""], caches,
                sharing, note)
    draw_scaling(fig, grid[upper, PANELS_PER_ROW:], teams, caches, sharing)
    return fig


def _passes_title(top):
    counts = sorted({len(c) for r in top.passes for c in r})
    return "median of %s passes" % ("%d" % counts[0] if len(counts) == 1
                                    else "%d to %d" % (counts[0], counts[-1]))


def _one_figure(plt, results, caches, sharing, note, left_out):
    """One surface and its curves; under them the ratio of a second result
    per cell, or the spread of the passes."""
    first = results[0]
    top = first.surfaces[0]
    two = len(results) == 2
    spreads = None if two else top.spreads()
    lower = two or spreads is not None
    fig = plt.figure(figsize=(16, 13.5 if lower else 7))
    grid = fig.add_gridspec(2 if lower else 1, 2, width_ratios=[1.15, 1],
                            height_ratios=[1, 1.05] if lower else [1],
                            left=0.05, right=0.97,
                            bottom=0.05 if lower else 0.1,
                            top=0.95 if lower else 0.92,
                            wspace=0.12, hspace=0.2)
    title = "%s\n%s" % (first.title(), os.path.basename(first.name))
    if spreads is not None:
        title = "%s\n%s" % (_passes_title(top), title)
    draw_surface(fig, grid[0, 0], top, title)
    surfaces = [r.surfaces[0] for r in results[:2]]
    draw_curves(fig, grid[0, 1], surfaces, [" (A)", " (B)"] if two else [""],
                caches, sharing, note)
    if two:
        draw_heatmap(fig, grid[1, :], ratio_matrix(*surfaces), top,
                     "B / A per cell   (A: %s, B: %s)%s"
                     % (os.path.basename(results[0].name),
                        os.path.basename(results[1].name),
                        "\nleft out: " + left_out if left_out else ""),
                     "B / A", True)
    elif spreads is not None:
        draw_heatmap(fig, grid[1, :], spreads, top,
                     "spread per cell: (max - min) / median of its runs",
                     "spread", False)
    return fig


def render(results, caches, sharing, note, output, left_out=""):
    """The picture of the results, in the format of output's extension: one
    result, two compared on the cells both have (left_out says what they
    do not share), several thread counts with their scaling, or a median of
    runs with its spread."""
    _, plt = _plt()
    first = results[0]
    if len(first.surfaces) > 1 and len(results) != 2:
        fig = _teams_figure(plt, first, caches, sharing, note)
    else:
        fig = _one_figure(plt, results, caches, sharing, note, left_out)
    return picture(fig, output)


def _fleet_cells(fig, ax, shown, levels):
    """The ratios of the machines shown as a heat map centred on 1.0,
    written in, outliers outlined."""
    import numpy as np
    from matplotlib import colors, patches
    m = np.array([[n.ratios.get(x, np.nan) for x in levels] for n in shown])
    finite = m[np.isfinite(m) & (m > 0)]
    spread = max([1.1] + ([float(finite.max()), float(1 / finite.min())]
                          if finite.size else []))
    norm = colors.TwoSlopeNorm(vmin=1 / spread, vcenter=1.0, vmax=spread)
    image = ax.imshow(m, cmap="RdBu", norm=norm, aspect="auto")
    for i, n in enumerate(shown):
        for j, x in enumerate(levels):
            if np.isfinite(m[i, j]):
                dark = m[i, j] > 0 and \
                    abs(math.log(m[i, j])) > 0.6 * math.log(spread)
                ax.text(j, i, "%.2f" % m[i, j], ha="center", va="center",
                        fontsize=7, color="white" if dark else "black")
            if x in n.outliers:
                ax.add_patch(patches.Rectangle((j - 0.5, i - 0.5), 1, 1,
                                               fill=False, ec="black",
                                               lw=2))
    fig.colorbar(image, ax=ax, label="ratio to the median", shrink=0.8)


def _fleet_histograms(fig, slot, nodes, levels):
    sub = slot.subgridspec(len(levels), 1, hspace=0.6)
    for j, x in enumerate(levels):
        h = fig.add_subplot(sub[j, 0])
        h.hist([n.ratios[x] for n in nodes if x in n.ratios], bins=40,
               color="tab:blue")
        h.axvline(1.0, color="black", lw=0.8)
        h.set_title("%s: ratio to the median" % x, fontsize=8)
        h.tick_params(labelsize=7)


def render_fleet(groups, output, detail_limit, worst_shown):
    """Machines by levels as a heat map of ratios to their group's median,
    centred on 1.0, outliers outlined, worst first; past detail_limit
    machines only the worst_shown worst, beside a histogram per level."""
    _, plt = _plt()
    nodes = sorted((n for _, members, _ in groups for n in members),
                   key=lambda n: (n.worst(), n.name))
    levels = []
    for _, _, names in groups:
        levels += [x for x in names if x not in levels]
    many = len(nodes) > detail_limit
    shown = nodes[:worst_shown] if many else nodes
    height = max(4.0, 0.28 * len(shown) + 2)
    fig = plt.figure(figsize=(14 if many else 9, height))
    grid = fig.add_gridspec(1, 2 if many else 1, left=0.2 if not many
                            else 0.12, right=0.95, top=0.92, bottom=0.08,
                            wspace=0.35)
    ax = fig.add_subplot(grid[0, 0])
    _fleet_cells(fig, ax, shown, levels)
    ax.set_xticks(range(len(levels)))
    ax.set_xticklabels(levels)
    ax.set_yticks(range(len(shown)))
    ax.set_yticklabels([n.name for n in shown], fontsize=7)
    flagged = sum(1 for n in nodes if n.outliers)
    ax.set_title("%s%d machines, %d outlying: ratio to the median per level"
                 % ("the %d worst of " % len(shown) if many else "",
                    len(nodes), flagged), fontsize=10)
    if many:
        _fleet_histograms(fig, grid[0, 1], nodes, levels)
    return picture(fig, output)
