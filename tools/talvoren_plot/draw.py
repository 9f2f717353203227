"""The pictures of throughput results and of a fleet, laid out in inches
(see layout): one result's surface and curves, several kernels or thread
counts with their scaling, two results compared, a median of runs with its
spread, and the fleet's machines by level. matplotlib and numpy are
imported only by the drawing modules, this one first."""

import atexit
import io
import math
import os
import shutil
import statistics
import tempfile

from . import layout, panels, scales
from .errors import PROG
from .latency import LATENCY_UNIT
from .log_axis import plain_log_axis
from .output import WriteError
from .panels import (draw_curves, draw_heatmap, draw_scaling, draw_surface,
                     outline_two_speeds, ratio_matrix)
from .table import kernel_text, surface_text, threads_text

MATPLOTLIB_PACKAGE = "python3-matplotlib"
# Where matplotlib keeps its config and font cache, when its own folders
# under the home cannot be written.
MPL_CONFIG_VARIABLE = "MPLCONFIGDIR"
MPL_TEMP_PREFIX = "talvoren-plot-matplotlib-"
# Two surfaces to a row: three left each too narrow for its axes' labels
# beside its neighbour's colour bar.
PANELS_PER_ROW = 2
DPI = 100
FIGURE_INCHES = 16.0  # wide, every throughput picture
TAGS = [" (A)", " (B)"]  # of two results compared
# The rows' panels: a surface beside its curves, a heat map under them,
# the surfaces of a kernel's thread counts.
PANEL_INCHES = 5.2
HEATMAP_INCHES = 5.5
SURFACES_INCHES = 4.6
# Beside the panels: the colour bar of a surface at the left edge, its
# figures and unit; a curves panel's figures and unit there instead.
LEFT_INCHES, RIGHT_INCHES = 1.1, 0.3
SURFACE_RIGHT_INCHES = 1.0  # a surface at the right edge: its height axis
# Under a row of curves: the working sets (turned) and the axis's label;
# under a heat map, the strides and theirs; under a row of surfaces,
# nothing but a gap; and the gap between a title and its panel.
CURVE_LABELS_INCHES = 0.8
HEATMAP_LABELS_INCHES = 0.6
SURFACES_GAP_INCHES = 0.3
TITLE_GAP_POINTS = 8
ROW_GAP_INCHES = 0.25  # under each row, between its notes and what follows
# The fleet's heat map: a row per machine.
FLEET_ROW_INCHES = 0.28
FLEET_BINS = 40  # of a level's ratios: fine enough to part 0.9 from 0.95
# The foot of a histogram's log count axis: below one machine, so that a
# bar of one stands out (left to itself the axis began at the least bar,
# which all but vanished).
FLEET_COUNT_FOOT = 0.5
FLEET_POINTS = 7
FLEET_MARGIN_INCHES = 0.3  # left of the machines' names
# The heat map's one column where no machine records a level (pair
# results read from a table or CSV): its cells '-', its axis not empty.
NO_LEVELS = "no level recorded"


def _writable_folder(path):
    """Whether path is a folder this user may write, made if it can be (as
    matplotlib makes its own)."""
    try:
        os.makedirs(path, exist_ok=True)
    except OSError:
        return False
    return os.path.isdir(path) and os.access(path, os.W_OK | os.X_OK)


def _quiet_config_folder():
    """Unless MPLCONFIGDIR is set, points it at a private temporary folder
    (removed at exit) when matplotlib's own config or cache folder cannot
    be written: else matplotlib makes one itself and says so, in lines on
    standard error that are not the command's (a user without a writable
    home, such as nobody)."""
    if os.environ.get(MPL_CONFIG_VARIABLE):
        return
    home = os.path.expanduser("~")
    bases = [os.environ.get(variable) or os.path.join(home, folder)
             for variable, folder in (("XDG_CONFIG_HOME", ".config"),
                                      ("XDG_CACHE_HOME", ".cache"))]
    if all(_writable_folder(os.path.join(b, "matplotlib")) for b in bases):
        return
    folder = tempfile.mkdtemp(prefix=MPL_TEMP_PREFIX)
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    os.environ[MPL_CONFIG_VARIABLE] = folder


def _plt():
    """matplotlib and its pyplot, drawing to files; without matplotlib or
    numpy, a WriteError that names the package to install."""
    _quiet_config_folder()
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


def picture(fig, picture_format):
    """The figure's file in the format (png, svg or pdf)."""
    _, plt = _plt()
    data = io.BytesIO()
    fig.savefig(data, format=picture_format, dpi=DPI)
    plt.close(fig)
    return data.getvalue()


def _title_inches(text, width_inches, pad_points=TITLE_GAP_POINTS):
    """The room over a panel for its title wrapped to its width."""
    wrapped = layout.wrapped(text, width_inches, panels.TITLE_POINTS)
    return layout.text_inches(wrapped, panels.TITLE_POINTS) + \
        pad_points / layout.POINTS_PER_INCH


def _curves_row(lay, row, columns, levels, title, beside_titles):
    """The row of a curves panel: above, its title, legend and caches'
    names, or the titles beside it [(text, columns)] where taller; below,
    its labels and its notes wrapped to its width."""
    width = lay.slot_inches(row, columns)
    above = max([_title_inches(title, width, panels.TITLE_PAD_POINTS +
                               TITLE_GAP_POINTS)] +
                [_title_inches(text, lay.slot_inches(row, where))
                 for text, where in beside_titles])
    notes = layout.footnote_texts(levels.notes, width)
    return layout.Row(above, PANEL_INCHES, CURVE_LABELS_INCHES +
                      layout.footnotes_inches(notes) + ROW_GAP_INCHES)


def _heatmap_row(lay, row, title, notes):
    """The row of a heat map across the figure, its notes under it."""
    width = lay.slot_inches(row, slice(None))
    return layout.Row(_title_inches(title, width), HEATMAP_INCHES,
                      HEATMAP_LABELS_INCHES + layout.footnotes_inches(
                          layout.footnote_texts(notes, width)) +
                      ROW_GAP_INCHES)


def _two_columns(plt, rows):
    """A layout of a surface beside its curves, rows of them."""
    return layout.Layout(plt, FIGURE_INCHES, rows, 2, LEFT_INCHES,
                         RIGHT_INCHES, width_ratios=[1.15, 1], wspace=0.12)


def _named_kernels(result):
    """Whether the result's titles name every kernel, the scalar read too:
    where it holds several, a surface of read would read as unnamed."""
    return len(result.kernels()) > 1


def _which(result, surface):
    """'read-avx2, 1 thread': what tells the surface apart; read named
    where the result holds other kernels."""
    if _named_kernels(result) and not kernel_text(surface.kernel):
        return "%s, %s" % (surface.kernel, threads_text(surface.threads))
    return surface_text(surface.kernel, surface.threads)


def _clock_text(result, surface):
    """The result's clock line and, where recorded, the median core clock
    of the surface's cells: the counter's clock is not the core's."""
    clocks = [v for row in (surface.core_mhz or []) for v in row if v]
    return result.title() + (", core clock %.0f MHz"
                             % statistics.median(clocks) if clocks else "")


def _surface_title(result, surface, which, named=True):
    """The clock lines, what tells the surface apart, and where named the
    file (a merge's name: 'median of 3'), a line each."""
    return "\n".join([_clock_text(result, surface)] + ([which] if which
                                                       else []) +
                     ([os.path.basename(result.name)] if named else []))


def _teams_figure(plt, first, caches, sharing, note):
    """A surface per kernel and thread count, two to a row, each kernel's
    from a row of its own; below them a row per kernel with the curves of
    its first surface and, measured at several thread counts, its
    scaling."""
    teams = first.surfaces
    kernels = first.kernels()
    if len(kernels) == len(teams):
        return _kernels_figure(plt, first, caches, sharing, note)
    slots, upper = _surface_slots(teams, kernels)
    lay = layout.Layout(plt, FIGURE_INCHES, upper + len(kernels),
                        PANELS_PER_ROW, LEFT_INCHES,
                        SURFACE_RIGHT_INCHES, wspace=0.3)
    titles = {id(t): _surface_title(first, t, _which(first, t))
              for t, _, _ in slots}
    rows = [layout.Row(max(_title_inches(titles[id(t)],
                                         lay.slot_inches(r, columns))
                           for t, r, columns in slots if r == k),
                       SURFACES_INCHES, SURFACES_GAP_INCHES)
            for k in range(upper)]
    lower = []
    for k, kernel in enumerate(kernels):
        mine = [t for t in teams if t.kernel == kernel]
        levels = panels.CurveLevels(mine[0], caches, sharing, note,
                                    panels.stopped_notes([first], [""]))
        title = panels.curves_title(mine[0], False, _which(first, mine[0]))
        scaling = [(panels.scaling_title(kernel, mine[0].unit), 1)] \
            if len(mine) > 1 else []
        rows.append(_curves_row(lay, upper + k, 0, levels, title, scaling))
        lower.append((mine, levels, title))
    fig = lay.finish(rows)
    for t, r, columns in slots:
        draw_surface(fig, lay.slot(r, columns), t, titles[id(t)])
    for k, (mine, levels, title) in enumerate(lower):
        draw_curves(fig, lay.slot(upper + k, 0), mine[:1], [""], levels,
                    title)
        if len(mine) > 1:
            draw_scaling(fig, lay.slot(upper + k, 1), mine, caches,
                         sharing)
    return fig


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


def _kernels_figure(plt, first, caches, sharing, note):
    """Kernels of one surface each: a row per kernel, its surface and its
    curves, as one kernel's picture has them."""
    teams = first.surfaces
    lay = _two_columns(plt, len(teams))
    plans, rows = [], []
    for k, t in enumerate(teams):
        which = _which(first, t)
        plan = (_surface_title(first, t, which),
                panels.CurveLevels(t, caches, sharing, note,
                                   panels.stopped_notes([first], [""])),
                panels.curves_title(t, False, which))
        rows.append(_curves_row(lay, k, 1, plan[1], plan[2],
                                [(plan[0], 0)]))
        plans.append(plan)
    fig = lay.finish(rows)
    for k, (t, (title, levels, curves)) in enumerate(zip(teams, plans)):
        draw_surface(fig, lay.slot(k, 0), t, title)
        draw_curves(fig, lay.slot(k, 1), [t], [""], levels, curves)
    return fig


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


def _spread_title(result, surface):
    return ("spread per cell: (max - min) / median of its %s"
            % ("runs" if result.runs else "passes") +
            ("; outlined: two speeds" if surface.modes else ""))


def _ratio_title(results, left_out, which=""):
    """B / A, of which surfaces where the figure has several pairs."""
    return "B / A per cell%s   (A: %s, B: %s)%s" % (
        ", " + which if which else "", os.path.basename(results[0].name),
        os.path.basename(results[1].name),
        "\nleft out: " + left_out if left_out else "")


def _compared_figure(plt, results, caches, sharing, note, apart):
    """Per thread count both results have: A's surface, the curves of A and
    B, and below them B / A per cell."""
    left_out, differs = apart[0], _differs_notes(apart[1])
    pairs = list(zip(results[0].surfaces, results[1].surfaces))
    first = results[0]
    lay = _two_columns(plt, 2 * len(pairs))
    plans, rows = [], []
    for k, (a, b) in enumerate(pairs):
        which = _which(first, a)
        named = which if len(pairs) > 1 else ""
        plan = (_surface_title(first, a, which),
                panels.CurveLevels(a, caches, sharing, note,
                                   panels.stopped_notes(results, TAGS)),
                panels.curves_title(a, True, named),
                _ratio_title(results, left_out, named))
        rows += [_curves_row(lay, 2 * k, 1, plan[1], plan[2],
                             [(plan[0], 0)]),
                 _heatmap_row(lay, 2 * k + 1, plan[3], differs)]
        plans.append(plan)
    fig = lay.finish(rows)
    for k, ((a, b), (title, levels, curves, ratios)) in enumerate(
            zip(pairs, plans)):
        draw_surface(fig, lay.slot(2 * k, 0), a, title)
        draw_curves(fig, lay.slot(2 * k, 1), [a, b], TAGS, levels, curves)
        _ratio_panel(fig, lay.slot(2 * k + 1, slice(None)), (a, b), ratios,
                     differs)
    return fig


def _one_figure(plt, results, caches, sharing, note, apart):
    """One surface and its curves; under them the ratio of a second result
    per cell, or the spread of the passes."""
    first = results[0]
    surface = first.surfaces[0]
    compared = len(results) == 2
    spreads = None if compared else surface.spreads()
    below = compared or spreads is not None
    lay = _two_columns(plt, 2 if below else 1)
    # A median of runs says so over its spread: its name would repeat it.
    title = _surface_title(first, surface, kernel_text(surface.kernel, "%s"),
                           spreads is None or not first.runs)
    if spreads is not None:
        title = "%s\n%s" % (_passes_title(first, surface), title)
    tags = TAGS if compared else [""]
    levels = panels.CurveLevels(surface, caches, sharing, note,
                                panels.stopped_notes(results, tags))
    curves = panels.curves_title(surface, compared)
    rows = [_curves_row(lay, 0, 1, levels, curves, [(title, 0)])]
    heat_title, heat_notes = (_ratio_title(results, apart[0]),
                              _differs_notes(apart[1])) \
        if compared else (_spread_title(first, surface), [])
    if below:
        rows.append(_heatmap_row(lay, 1, heat_title, heat_notes))
    fig = lay.finish(rows)
    draw_surface(fig, lay.slot(0, 0), surface, title)
    draw_curves(fig, lay.slot(0, 1), [r.surfaces[0] for r in results[:2]],
                tags, levels, curves)
    if compared:
        _ratio_panel(fig, lay.slot(1, slice(None)),
                     [r.surfaces[0] for r in results], heat_title,
                     heat_notes)
    elif spreads is not None:
        ax = draw_heatmap(fig, lay.slot(1, slice(None)), spreads, surface,
                          heat_title, "spread", False)
        outline_two_speeds(ax, surface)
    return fig


def _differs_notes(differs):
    return [(line, "black") for line in differs]


def _ratio_panel(fig, slot, pair, title, notes):
    """B / A per cell, what the comparison left out in its title and what
    else sets the results apart under it."""
    a, b = pair
    draw_heatmap(fig, slot, ratio_matrix(a, b), a, title, "B / A", True,
                 notes)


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


def _fleet_rows(groups, shown):
    """The machines' names, each with its group where the fleet has
    several: a machine is compared with its group's median alone, and a
    machine alone in its group with nothing."""
    if len(groups) == 1:
        return [n.name for n in shown]
    group_of = {id(n): (k + 1, len(members))
                for k, (_, members, _) in enumerate(groups)
                for n in members}
    return ["%s, group %d%s" % (n.name, group_of[id(n)][0],
                                " (alone)" if group_of[id(n)][1] == 1
                                else "") for n in shown]


def _fleet_cells(fig, ax, shown, levels, latency):
    """The ratios of the machines shown as a heat map centred on 1.0,
    written in, outliers outlined, cells without a figure grey; red is
    slower, which for a latency is a ratio above 1."""
    import numpy as np
    from matplotlib import patches
    m = np.array([[n.ratios.get(x, np.nan) for x in levels] for n in shown])
    norm, cmap, text_of, dark = scales.ratio_scale(m, scales.FLEET_REACH,
                                                   latency)
    image = ax.imshow(np.ma.masked_invalid(m), cmap=cmap, norm=norm,
                      aspect="auto")
    for i, n in enumerate(shown):
        for j, x in enumerate(levels):
            known = np.isfinite(m[i, j])
            ax.text(j, i, text_of(m[i, j]) if known else "-", ha="center",
                    va="center", fontsize=FLEET_POINTS, color="white"
                    if known and dark(m[i, j]) else "black")
            if x in n.outliers:
                ax.add_patch(patches.Rectangle((j - 0.5, i - 0.5), 1, 1,
                                               fill=False, ec="black",
                                               lw=2))
    scales.ratio_bar(fig.colorbar(
        image, ax=ax, shrink=0.8, label="ratio to the median%s"
        % (" (ns: above 1 is slower)" if latency else "")))


def _fleet_histograms(fig, slot, nodes, levels):
    """Each level's ratios over every machine, the outliers' in red, on a
    log count scale: a few hundred outliers among 100,000 machines still
    show as a bar of their own."""
    from matplotlib import ticker
    sub = slot.subgridspec(len(levels), 1, hspace=0.6)
    for j, x in enumerate(levels):
        h = fig.add_subplot(sub[j, 0])
        ratios = [[n.ratios[x] for n in nodes
                   if x in n.ratios and (x in n.outliers) == out]
                  for out in (False, True)]
        if any(ratios):
            _fleet_counts(h, ratios)
        else:  # no machine has a figure of it: nothing to count on a log
            h.set_xticks([])
            h.set_yticks([])
        h.set_title("%s: ratio to the median, %d outlying (red)"
                    % (x, len(ratios[1])), fontsize=8)
        h.set_ylabel("machines", fontsize=FLEET_POINTS)
        h.tick_params(labelsize=FLEET_POINTS)


def _fleet_counts(h, ratios):
    """A level's histogram of [ratios not outlying, outlying]."""
    from matplotlib import ticker
    h.hist(ratios, bins=FLEET_BINS, stacked=True,
           color=["tab:blue", "tab:red"])
    h.set_yscale("log")
    h.set_ylim(bottom=FLEET_COUNT_FOOT)
    # Whole machines: no mark at the foot's half.
    plain_log_axis(h.yaxis, ticker.FuncFormatter(
        lambda v, _: "%d" % v if v >= 1 else ""))
    h.axvline(1.0, color="black", lw=0.8)


def render_fleet(groups, picture_format, detail_limit, worst_shown):
    """Machines by levels as a heat map of ratios to their group's median,
    centred on 1.0, outliers outlined, worst first; past detail_limit
    machines only the worst_shown worst, beside a histogram per level."""
    _, plt = _plt()
    nodes = sorted((n for _, members, _ in groups for n in members),
                   key=lambda n: (n.worst(), n.name))
    levels = list(dict.fromkeys(
        x for _, _, names in groups for x in names)) or [NO_LEVELS]
    many = len(nodes) > detail_limit
    shown = nodes[:worst_shown] if many else nodes
    names = _fleet_rows(groups, shown)
    # The machines' names at the left, as wide as the longest.
    left = FLEET_MARGIN_INCHES + max(
        layout.text_points(t, FLEET_POINTS) for t in names) / \
        layout.POINTS_PER_INCH
    width = (14.0 if many else 9.0) + left
    height = max(4.0, FLEET_ROW_INCHES * len(shown) + 2)
    fig = plt.figure(figsize=(width, height))
    grid = fig.add_gridspec(1, 2 if many else 1, left=left / width,
                            right=0.95, top=0.92, bottom=0.08, wspace=0.35)
    ax = fig.add_subplot(grid[0, 0])
    _fleet_cells(fig, ax, shown, levels, nodes[0].unit == LATENCY_UNIT)
    ax.set_xticks(range(len(levels)))
    ax.set_xticklabels(levels)
    ax.set_yticks(range(len(shown)))
    # A name as it is: '$' in a file name is no mathematics.
    ax.set_yticklabels(names, fontsize=FLEET_POINTS, parse_math=False)
    flagged = sum(1 for n in nodes if n.outliers)
    ax.set_title("%s%d machine%s, %d outlying: ratio to the median %sper "
                 "level" % ("the %d worst of " % len(shown) if many else "",
                            len(nodes), "" if len(nodes) == 1 else "s",
                            flagged,
                            "of its group " if len(groups) > 1 else ""),
                 fontsize=10)
    if many:
        _fleet_histograms(fig, grid[0, 1], nodes, levels)
    return picture(fig, picture_format)


def render_latency(results, caches, sharing, note, picture_format):
    """A latency result's picture (see latency.draw) in the format."""
    from . import latency
    _, plt = _plt()
    return picture(latency.draw(plt, results, caches, sharing, note),
                   picture_format)
