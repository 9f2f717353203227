"""The panels of a throughput picture: the throughput surface, the stride-1
and line-stride curves with the cache levels, the scaling with threads,
and heat maps of ratios and spreads. Each panel keeps its texts inside its
room: titles wrapped to its width, the caches named above the curves,
each level's figure lifted clear of every curve drawn. matplotlib and numpy
are loaded by draw before any panel is drawn."""

import math

from . import layout, scales
from .kernels import stride_unit
from .levels import main_stride, shown_strides, wanted_strides
from .log_axis import plain_log_axis
from .model import UNIT_LABELS, figure_text, interrupted_mark
from .summary import (format_size, found_surface_levels, level_median,
                      level_notes, scaling)
from .table import CYCLE_UNIT, MB_UNIT, kernel_text, row_label, stride_label

TITLE_POINTS = 11
# The curves of stride 1 and of stride 8 (or of the strides standing in).
CURVE_STYLES = (("o", "tab:blue"), ("s", "tab:orange"))
AXIS_TICKS = {MB_UNIT: "%.0f", CYCLE_UNIT: "%.1f"}
# How many strides and working sets a surface's axes name per inch of its
# panel: past that, every other one (or every third, ...).
STRIDES_NAMED_PER_INCH = 1.7
ROWS_NAMED_PER_INCH = 1.0
LEAST_NAMED = 3
Z_TICKS = 5  # figures named up the surface's height axis, at most
# Between the height axis's figures and its unit, in points: room for six
# digits.
Z_LABEL_PAD = 16
# The colour bar at the surface's left, clear of the height axis and its
# unit at the right.
BAR_SHRINK, BAR_PAD = 0.6, 0.02
# The curves' legend above the axes, over the caches' names; the title
# over the legend.
LEGEND_ROOM_POINTS = 22
TITLE_PAD_POINTS = LEGEND_ROOM_POINTS + layout.CACHE_NAMES_POINTS
# The figures span the lower part of the curves panel: above them room for
# each level's figure.
CURVE_HEADROOM = 1.2
LEVEL_POINTS = 9
LEVEL_BOX = dict(boxstyle="round", fc="white", ec="tab:blue", alpha=0.8)
LEVEL_GAP_SHARE = 0.03  # of the highest figure, between a curve and a box
LEVEL_BOX_PAD_POINTS = 0.3 * LEVEL_POINTS + 1  # the round box around it
MOST_BOX_SHARE = 0.5  # of the panel's height, that a box is given
CELL_POINTS = 8


def _ticks(unit):
    """Tick labels for figures in the unit: whole MB/s, tenths of bytes
    per cycle."""
    from matplotlib import ticker
    return ticker.FuncFormatter(lambda v, _: AXIS_TICKS[unit] % v)


def slot_inches(fig, ax):
    """The width in inches of the slot the axes were given (a surface's
    own box is narrowed to its aspect)."""
    return ax.get_subplotspec().get_position(fig).width * fig.get_figwidth()


def draw_surface(fig, slot, surface, title):
    """The throughput surface, working sets one step apart (a log axis). The
    largest working sets and strides, the lowest plateaus, face the viewer
    and the highest lie at the back, so no plateau hides another. Returns
    what its colour bar shows."""
    import numpy as np
    ax = fig.add_subplot(slot, projection="3d")
    width = slot_inches(fig, ax)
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
    _surface_axes(ax, surface, width)
    # At the panel's top, where its row leaves room: left to itself, a
    # surface's title rose over its axes' labels, past the room.
    ax.set_title(layout.wrapped(title, width, TITLE_POINTS),
                 fontsize=TITLE_POINTS, y=1.0)
    fig.colorbar(art, ax=ax, shrink=BAR_SHRINK, pad=BAR_PAD,
                 location="left", label=UNIT_LABELS[surface.unit])
    return art


def _named(items, width_inches, per_inch):
    """Every item, or every other (third, ...) where the panel is too
    narrow to name them all."""
    most = max(LEAST_NAMED, int(width_inches * per_inch))
    return items[::math.ceil(len(items) / most)] if items else items


def _surface_axes(ax, surface, width_inches):
    """The surface's axes named, as many strides and rows as the panel's
    width holds."""
    from matplotlib import ticker
    ax.set_xlabel("stride (%s)" % stride_unit(surface.kernel,
                                              surface.access_bytes),
                  labelpad=8)
    strides = _named(surface.strides, width_inches, STRIDES_NAMED_PER_INCH)
    ax.set_xticks(strides)
    ax.set_xticklabels([stride_label(s) for s in strides])
    ax.set_ylabel("working set", labelpad=10)
    rows = _named(list(range(len(surface.sizes))), width_inches,
                  ROWS_NAMED_PER_INCH)
    ax.set_yticks([float(i) for i in rows])
    ax.set_yticklabels([surface.labels[i] for i in rows])
    ax.zaxis.set_major_locator(ticker.MaxNLocator(Z_TICKS))
    ax.set_zlabel(UNIT_LABELS[surface.unit], labelpad=Z_LABEL_PAD)
    ax.zaxis.set_major_formatter(_ticks(surface.unit))


class CurveLevels:
    """What the curves of a surface show of its levels: the levels found
    and the lines under the curves, [(text, colour)], the stopped lines
    (see stopped_notes) first."""

    def __init__(self, first, caches, sharing, note, stopped=()):
        self.groups = found_surface_levels(first, caches, sharing)
        self.notes = list(stopped) + _stride_notes(first) + [
            (line, "dimgrey")
            for line in level_notes(first, self.groups, caches, sharing)] \
            + ([(note, "dimgrey")] if note else [])


def stopped_notes(results, tags):
    """A red line for each gap a result drawn has warned of ('the run was
    interrupted (3 of 195 cells measured)', 'the table ends after the 2m
    row'), or a merge of interrupted runs as its table ends, tagged with
    whose it is where several are drawn."""
    return [(line + tag, "tab:red") for r, tag in zip(results, tags)
            for line in r.gaps or
            ([interrupted_mark(r).strip("#\n ")] if r.interrupted else [])]


def curves_title(first, compared, which=""):
    """The curves' title: the strides drawn, which names the surface where
    the figure has several."""
    return "%s%s; median %s at stride %d per level%s" % (
        " and ".join("stride %d" % s for s in shown_strides(first)),
        ", " + which if which else "", UNIT_LABELS[first.unit],
        main_stride(first), " of A" if compared else "")


def _curve_lines(ax, surfaces, tags):
    """Plots strides 1 and 8 of the surfaces, or the strides standing in;
    returns [(sizes, figures)] of every curve drawn."""
    curves = []
    for t, tag, style in zip(surfaces, tags, ["-", "--"]):
        for stride, (marker, colour) in zip(shown_strides(t),
                                            CURVE_STYLES):
            column = t.column(stride)
            ax.plot(t.sizes, column, style, marker=marker,
                    color=colour, label="stride %d%s" % (stride, tag))
            curves.append((t.sizes, column))
    return curves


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


def _cache_lines(ax, groups):
    """The caches as dotted lines, named above the panel with their
    effective sizes, which are dashed lines."""
    names = []
    for name, size, _, effective in groups:
        if effective:
            ax.axvline(effective, color="tab:green", linestyle="--",
                       alpha=0.6)
        if size:
            ax.axvline(size, color="grey", linestyle=":")
            names.append((size, "%s %s%s" % (
                name, format_size(size),
                "\neffective %s" % row_label(effective) if effective
                else "")))
    layout.cache_names(ax, names)


def _highest_between(curves, low, high):
    """The highest any curve reaches between two working sets, its lines
    straight on the log axis: at a point between them or where a line
    crosses either; None where no curve passes."""
    a, b = math.log2(low), math.log2(high)
    tops = []
    for sizes, figures in curves:
        points = sorted((math.log2(s), v) for s, v in zip(sizes, figures)
                        if v is not None and math.isfinite(v))
        tops += [y for x, y in points if a <= x <= b]
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            tops += [y0 + (y1 - y0) * (x - x0) / (x1 - x0)
                     for x in (a, b) if x0 < x < x1]
    return max(tops) if tops else None


def _level_boxes(ax, first, groups, curves, tag):
    """Each level's median at the main stride in a box over its plateau,
    clear of every curve beneath the box and inside the panel, tagged with
    whose it is where several results are drawn; the figures' axis raised
    where a box needs the room."""
    stride = main_stride(first)
    highest = max((v for _, figures in curves for v in figures
                   if v is not None and math.isfinite(v)), default=0.0) or 1.0
    boxes = []
    for name, _, indices, _ in groups:
        median = level_median(first, indices, stride)
        if median is None:
            continue
        # Midway along the plateau on the log axis.
        mid = math.sqrt(first.sizes[min(indices)] * first.sizes[max(indices)])
        boxes.append(ax.text(mid, 0, "%s%s\n%s" % (
            name, tag, figure_text(first.unit, median)), ha="center",
            va="bottom", fontsize=LEVEL_POINTS, bbox=LEVEL_BOX))
    top = highest * CURVE_HEADROOM
    renderer = ax.figure.canvas.get_renderer()
    pad = LEVEL_BOX_PAD_POINTS * ax.figure.dpi / layout.POINTS_PER_INCH
    for box in boxes:
        low, high = _box_span(ax, box, renderer, pad)
        bottom = (_highest_between(curves, low, high) or 0.0) + \
            highest * LEVEL_GAP_SHARE
        box.set_y(bottom)
        room = min(MOST_BOX_SHARE, (box.get_window_extent(renderer).height
                                    + 2 * pad) / ax.bbox.height)
        top = max(top, bottom / (1 - room))
    ax.set_ylim(0, top)


def _box_span(ax, box, renderer, pad):
    """(the working sets a box spans, least and most), the box moved
    inside the panel where it reached past a side."""
    extent = box.get_window_extent(renderer)
    frame = ax.bbox
    shift = max(0.0, frame.x0 + pad - extent.x0) - \
        max(0.0, extent.x1 + pad - frame.x1)
    if shift:
        x, _ = ax.transData.transform((box.get_position()[0], 1.0))
        box.set_x(ax.transData.inverted().transform((x + shift, 1.0))[0])
        extent = box.get_window_extent(renderer)
    ends = ax.transData.inverted().transform(
        [(extent.x0 - pad, 0), (extent.x1 + pad, 0)])[:, 0]
    return min(ends), max(ends)


def draw_curves(fig, slot, surfaces, tags, levels, title):
    """Stride 1 and stride 8 against working-set size, with the caches and
    each level's median at stride 1 written on its plateau; where the
    result lacks one, the stride standing in is drawn and named; levels
    (CurveLevels) as of the first surface, its notes wrapped to the
    panel."""
    ax = fig.add_subplot(slot)
    first = surfaces[0]
    curves = _curve_lines(ax, surfaces, tags)
    ax.set_xscale("log", base=2)
    ax.set_xticks(first.sizes)
    ax.set_xticklabels(first.labels, rotation=45)
    ax.set_xlim(first.sizes[-1] / 1.4, first.sizes[0] * 1.4)
    ax.invert_xaxis()  # largest first, as the table reads
    ax.set_xlabel("working set")
    ax.set_ylabel(UNIT_LABELS[first.unit])
    ax.grid(True, alpha=0.3)
    _cache_lines(ax, levels.groups)
    _level_boxes(ax, first, levels.groups, curves,
                 tags[0] if len(surfaces) > 1 else "")
    _curves_legend(fig, ax)
    width = slot_inches(fig, ax)
    ax.set_title(layout.wrapped(title, width, TITLE_POINTS),
                 fontsize=TITLE_POINTS, pad=TITLE_PAD_POINTS)
    layout.footnotes(ax, layout.footnote_texts(levels.notes, width))
    return ax


def _curves_legend(fig, ax):
    """Above the axes and the caches' names, where no curve or level
    lies."""
    from matplotlib import transforms
    ax.legend(loc="lower center", bbox_to_anchor=(0.5, 1.0),
              bbox_transform=transforms.offset_copy(
                  ax.transAxes, fig=fig, y=layout.CACHE_NAMES_POINTS,
                  units="points"),
              ncol=4, fontsize=9, frameon=False)


def scaling_title(kernel, unit):
    return "scaling%s: median %s per level against threads" % (
        kernel_text(kernel), UNIT_LABELS[unit])


def draw_scaling(fig, slot, surfaces, caches, sharing):
    """Aggregate MB/s at stride 1 against threads, per level, beside the
    ideal: the one-thread figure times the threads; the surfaces are one
    kernel's."""
    ax = fig.add_subplot(slot)
    counts = [t.threads for t in surfaces]
    lines = scaling(surfaces, caches, sharing)
    title = scaling_title(surfaces[0].kernel, surfaces[0].unit)
    ax.set_title(layout.wrapped(title, slot_inches(fig, ax), TITLE_POINTS),
                 fontsize=TITLE_POINTS)
    if not lines:
        ax.text(0.5, 0.5, "not measured: no level has a figure", ha="center",
                va="center", transform=ax.transAxes, color="tab:red")
        return
    for name, points in lines.items():
        xs, ys = zip(*points)
        line, = ax.plot(xs, ys, marker="o", label=name)
        base = dict(points).get(1)
        if base:
            ax.plot(counts, [base * n for n in counts], ":",
                    color=line.get_color(), alpha=0.7)
    ax.plot([], [], ":", color="grey", label="ideal (1 thread x threads)")
    _scaling_axes(ax, counts, surfaces[0].unit, main_stride(surfaces[0]))
    ax.legend(fontsize=9)


def _scaling_axes(ax, counts, unit, stride):
    """Both axes logarithmic, so that ideal scaling is a straight line; the
    thread counts named, the figures plain (see log_axis)."""
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    plain_log_axis(ax.yaxis, _ticks(unit))
    ax.set_xticks(counts)
    ax.set_xticklabels([str(n) for n in counts])
    ax.set_xlabel("threads")
    ax.set_ylabel("aggregate %s at stride %d" % (UNIT_LABELS[unit], stride))
    ax.grid(True, alpha=0.3, which="both")


def draw_heatmap(fig, slot, matrix, surface, title, label, centred,
                 notes=()):
    """Cells as a heat map with their figures written in: ratios centred on
    1.0 (symmetric in the log), or spreads from 0 in per cent; notes,
    [(text, colour)], under it."""
    import numpy as np
    ax = fig.add_subplot(slot)
    m = np.array(matrix, dtype=float)
    norm, cmap, text_of, dark = scales.ratio_scale(m, scales.RATIO_REACH) \
        if centred else scales.spread_scale(m)
    image = ax.imshow(np.ma.masked_invalid(m), cmap=cmap, norm=norm,
                      aspect="auto")
    for (i, j), v in np.ndenumerate(m):
        ax.text(j, i, text_of(v) if np.isfinite(v) else "-", ha="center",
                va="center", fontsize=CELL_POINTS,
                color="white" if np.isfinite(v) and dark(v) else "black")
    ax.set_xticks(range(len(surface.strides)))
    ax.set_xticklabels([stride_label(s) for s in surface.strides])
    ax.set_yticks(range(m.shape[0]))
    ax.set_yticklabels(surface.labels[:m.shape[0]])
    ax.set_xlabel("stride")
    ax.set_ylabel("working set")
    bar = fig.colorbar(image, ax=ax, label=label, shrink=0.9)
    (scales.ratio_bar if centred else scales.spread_bar)(bar)
    width = slot_inches(fig, ax)
    ax.set_title(layout.wrapped(title, width, TITLE_POINTS),
                 fontsize=TITLE_POINTS)
    layout.footnotes(ax, layout.footnote_texts(notes, width))
    return ax


def outline_two_speeds(ax, surface):
    """An outline around each cell that reads at two speeds."""
    from matplotlib import patches
    for i, j in surface.modes:
        ax.add_patch(patches.Rectangle((j - 0.5, i - 0.5), 1, 1, fill=False,
                                       edgecolor="black", linewidth=2))


def ratio_matrix(a, b):
    """B / A per cell of two surfaces on one grid."""
    return [[(y / x if x > 0 else float("nan")) for x, y in zip(ra, rb)]
            for ra, rb in zip(a.values, b.values)]
