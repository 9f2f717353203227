"""Colour scales of the heat maps: ratios centred on 1.0 and symmetric in
the log (a cell twice as fast and one twice as slow are as strong, the
colour bar marked with plain figures on both sides of 1), and spreads from
0 in per cent; which cells are dark enough for white text; a colour for
cells without a figure. matplotlib is loaded by the caller (draw)."""

import math

# The least reach of a ratio scale, so that near-equal cells stay pale:
# ratios to 1.05 (compared) or 1.1 (the fleet) either way, spreads to 5 %.
RATIO_REACH = 1.05
FLEET_REACH = 1.1
SPREAD_REACH = 0.05
# Of a scale's reach (in the log, for ratios), past which a cell's text is
# white.
DARK_SHARE = 0.6
NO_FIGURE = "0.8"  # grey: apart from every colour of the scales
RATIO_TICK = "%.3g"
NARROW_RATIOS = 4.0  # the most over the least: 0.5 to 2
RATIO_STEPS = (0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0)
MOST_RATIO_TICKS = 8


def _finite(m):
    import numpy as np
    return m[np.isfinite(m) & (m > 0)]


def ratio_norm(m, least):
    """(a colour scale of the ratios in m, logarithmic and centred on 1.0,
    reaching as far below as above to the farthest ratio or to least; its
    reach)."""
    from matplotlib import colors
    finite = _finite(m)
    reach = max([least] + ([float(finite.max()), float(1 / finite.min())]
                           if finite.size else []))
    return colors.LogNorm(vmin=1 / reach, vmax=reach), reach


def dark_ratio(v, reach):
    return v > 0 and abs(math.log(v)) > DARK_SHARE * math.log(reach)


def colour_map(name):
    """The named colour map, cells without a figure grey."""
    from matplotlib import colormaps
    cmap = colormaps[name].copy()
    cmap.set_bad(NO_FIGURE)
    return cmap


def ratio_scale(m, least, slower_red=False):
    """(norm, colour map, text of a cell, whether a cell is dark) for
    ratios; red marks the ratios below 1, or above with slower_red (for
    latency, where more is slower)."""
    norm, reach = ratio_norm(m, least)
    return (norm, colour_map("RdBu_r" if slower_red else "RdBu"),
            lambda v: "%.2f" % v, lambda v: dark_ratio(v, reach))


def spread_scale(m):
    """The same for spreads, from 0 to the widest, in per cent."""
    from matplotlib import colors
    finite = _finite(m)
    top = max(SPREAD_REACH, float(finite.max()) if finite.size
              else SPREAD_REACH)
    return (colors.Normalize(vmin=0, vmax=top), colour_map("magma_r"),
            lambda v: "%.1f%%" % (100 * v), lambda v: v > DARK_SHARE * top)


def ratio_bar(bar):
    """A ratio scale's colour bar marked with plain figures, 1 among them:
    evenly spaced (0.96, 0.98, 1, 1.02) over less than twice either way,
    else at 1, 2 and 5 of each decade (0.2, 0.5, 1, 2, 5); never powers of
    ten."""
    from matplotlib import ticker
    axis = bar.ax.yaxis
    low, high = bar.norm.vmin, bar.norm.vmax
    if high < NARROW_RATIOS * low:
        # Multiples of a step that divides 1, so that 1 is marked.
        step = next((s for s in RATIO_STEPS
                     if (high - low) / s <= MOST_RATIO_TICKS),
                    RATIO_STEPS[-1])
        axis.set_major_locator(ticker.MultipleLocator(step))
    else:
        axis.set_major_locator(ticker.LogLocator(subs=(1.0, 2.0, 5.0)))
    axis.set_major_formatter(ticker.FormatStrFormatter(RATIO_TICK))
    axis.set_minor_locator(ticker.NullLocator())


def spread_bar(bar):
    """A spread scale's colour bar marked in per cent, as its cells are."""
    from matplotlib import ticker
    bar.ax.yaxis.set_major_formatter(ticker.PercentFormatter(1.0,
                                                             decimals=0))
