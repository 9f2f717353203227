"""A logarithmic axis of figures that names plain figures: at 1, 2 and 5
of each decade, or where the range spans less than a decade, whose marks
would name three figures or fewer (one or none on a narrow range), a few
evenly spaced ones. matplotlib is imported only when an axis is set, as
drawing imports it."""

NARROW_RANGE = 10.0  # the highest shown over the lowest: a decade
NARROW_TICKS = 6  # at most, evenly spaced


def plain_log_axis(axis, formatter=None):
    """Sets the ticks of a log axis already holding its data; formatter
    writes a tick's figure (default: the figure as it is, no powers of
    ten)."""
    from matplotlib import ticker
    low, high = sorted(axis.get_view_interval())
    if high < NARROW_RANGE * low:
        axis.set_major_locator(ticker.MaxNLocator(nbins=NARROW_TICKS))
        axis.set_minor_locator(ticker.NullLocator())
    else:
        axis.set_major_locator(ticker.LogLocator(subs=(1.0, 2.0, 5.0)))
    if formatter is None:
        formatter = ticker.ScalarFormatter(useOffset=False)
        formatter.set_scientific(False)
    axis.set_major_formatter(formatter)
    axis.set_minor_formatter(ticker.NullFormatter())
