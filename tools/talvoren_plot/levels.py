"""Cache levels found from the figures: each level's rows end where the
figures step, somewhere between the sizes of the caches on either side of
it, and the largest row before the step is the level's effective size.
Where the figures show no step the size rule decides instead. Arithmetic
on sizes, figure columns and cache sizes, and which of a surface's
strides read every line."""

import math
import statistics

from .kernels import access_width

# The cache line by which a stride reads every line or skips some, in
# bytes: no record gives it; x86-64's is 64 bytes, and a processor of
# longer lines still has every line read by accesses 64 bytes apart.
LINE_BYTES = 64
# A step counts where it moves a column's median by this many times the
# column's scatter between neighbouring rows, and by at least this share:
# the scatter of a quiet result alone would make steps of a few per cent.
STEP_DEVIATIONS = 3.0
MIN_STEP_SHARE = 0.05
# A row reads at its level's speed within this share of the level's median.
AT_SPEED_SHARE = 0.1
# The standard error of a median of n rows is this many times their
# deviation over sqrt(n): sqrt(pi / 2).
MEDIAN_ERROR = 1.2533
# What placing a row away from where the size rule puts it costs, against
# the scatter of logarithms: tiny, it decides only between equal fits.
TIE_BREAK = 1e-9
# The median absolute deviation per standard deviation, and the fewest
# rows whose median shows how far rows stray from it.
MAD_TO_SIGMA = 1.4826
PLATEAU_ROWS = 3
# The median absolute difference of two rows on one plateau, per standard
# deviation of one row's figure: 0.6745 * sqrt(2).
DIFFERENCE_MAD_TO_SIGMA = 0.9539
LEAST_FIGURE = 1e-9  # a zero figure's logarithm stays finite
MEMORY, ALL = "memory", "all"


def level_name(level):
    return "L%d" % level


def rule_levels(caches, sizes, sharing_of=None):
    """[(name, cache bytes or None, [row indices])], smallest level first:
    a working set fits the smallest cache larger than the data it holds
    there (the size times the threads that share the cache); one exactly a
    cache's size shares it with everything else the program touches, and
    measures as the next level."""
    groups = [(level, caches[level], []) for level in sorted(caches)]
    memory = []
    for i, size in enumerate(sizes):
        for level, cache, rows in groups:
            share = sharing_of(level) if sharing_of else 1
            if size * share < cache:
                rows.append(i)
                break
        else:
            memory.append(i)
    return [(level_name(level), cache, rows)
            for level, cache, rows in groups] + \
        [(MEMORY if caches else ALL, None, memory)]


def line_stride(kernel, access_bytes):
    """The stride whose accesses lie one line apart, the largest whose
    accesses still reach every line: 8 for 8-byte accesses, 1 for a line's
    width or more, and 1 where the width is not known."""
    width = access_width(kernel, access_bytes)
    return max(1, LINE_BYTES // width) if width else 1


def wanted_strides(surface):
    """The strides the levels are best found from: stride 1, where a
    level's speed is the kernel's best, and the stride of one line, where
    every access brings in a new line and so tells apart levels whose
    stride-1 figures the kernel caps alike."""
    return sorted({1, line_stride(surface.kernel, surface.access_bytes)})


def level_strides(surface):
    """Of the strides measured, those whose figures mark the levels and
    give each level's speed: the smallest and the largest whose accesses
    reach every line (wanted_strides where measured). A stride past the
    line's reads one line in so many, a working set that many times
    smaller: its steps lie past the caches. None ([]) where every stride
    measured is such a one."""
    top = line_stride(surface.kernel, surface.access_bytes)
    every_line = [s for s in surface.strides if s <= top]
    return sorted({min(every_line), max(every_line)}) if every_line else []


def shown_strides(surface):
    """The strides the summary and the curves show: the level strides, or
    where every stride skips lines the smallest, which skips fewest."""
    return level_strides(surface) or [min(surface.strides)]


def main_stride(surface):
    """The stride of a level's figure: 1, or what stands in for it."""
    return shown_strides(surface)[0]


def step_columns(surface):
    """The figure columns of a surface whose steps mark its levels."""
    return [surface.column(s) for s in level_strides(surface)]


def found_levels(caches, sizes, columns, sharing_of=None):
    """[(name, cache bytes or None, [row indices], effective bytes or
    None)], smallest level first. Each level ends where the columns step,
    near its cache's size, and its effective size is the largest of its
    rows that reads at its speed; None where no step shows and the size
    rule placed the level's end."""
    sharing_of = _remembered(sharing_of)
    rule = rule_levels(caches, sizes, sharing_of)
    if not caches or not columns or not sizes:
        return [group + (None,) for group in rule]
    order = sorted(range(len(sizes)), key=lambda i: sizes[i])
    logs = [[math.log(max(c[i], LEAST_FIGURE)) for i in order]
            for c in columns]
    rule_cuts = _rule_cuts(rule)
    ascending = [sizes[i] for i in order]
    past = _past_runs(caches, ascending, sharing_of, rule_cuts)
    closed = set()  # the levels no row may pass to from the level below
    while True:
        cuts = segment(logs, _placements(caches, ascending, sharing_of,
                                         rule_cuts, closed))
        noise = [_scatter(c, cuts) for c in logs]
        found = [_steps(logs, noise, cuts, k) for k in range(len(cuts))] + \
            [False]
        bounds = [0] + _with_rule(cuts, found, rule_cuts) + [len(order)]
        unshown = _unshown_passes(logs, bounds, rule_cuts, past) - closed
        if not unshown:
            break
        closed |= unshown
    following = cuts[1:] + [len(order)]
    result = []
    for k, (name, cache, _) in enumerate(rule):
        first, end = bounds[k], bounds[k + 1]
        top = _at_speed(logs, noise, first, end,
                        slice(cuts[k], following[k])) if found[k] else None
        result.append((name, cache, sorted(order[first:end]),
                       None if top is None else sizes[order[top]]))
    return result


def _past_runs(caches, ascending, sharing_of, rule_cuts):
    """[(first, end)] per level k of the rows past the cache of level k - 1
    (larger than it, not exactly its size, which still holds part of such
    a row); (0, 0) for the smallest level."""
    levels = sorted(caches)
    bounds = [0] + rule_cuts + [len(ascending)]
    runs = [(0, 0)]
    for k in range(1, len(levels) + 1):
        share = sharing_of(levels[k - 1]) if sharing_of else 1
        first = next((i for i in range(bounds[k], bounds[k + 1])
                      if ascending[i] * share > caches[levels[k - 1]]),
                     bounds[k + 1])
        runs.append((first, bounds[k + 1]))
    return runs


def _unshown_passes(logs, bounds, rule_cuts, past):
    """The levels k that hold rows the size rule puts in level k - 1 (past
    the cache that holds them) though their figures do not show it: over
    the columns (summed, as the segmentation measures) the rows that pass
    lie no nearer the medians of the rows past that cache (past, see
    _past_runs) than those of the rows kept below, or the grid has no row
    past it (a grid that stops short of a cache puts no row past it)."""
    rule_bounds = [0] + rule_cuts + [len(logs[0])]
    unshown = set()
    for k in range(1, len(bounds) - 1):
        kept = (bounds[k - 1], bounds[k])
        passed = (bounds[k], rule_bounds[k])
        if passed[0] < passed[1] and \
                not _reads_as(logs, passed, past[k], kept):
            unshown.add(k)
    return unshown


def _reads_as(logs, rows, these, those):
    """Whether the rows (a run, first and end) read nearer the run these
    than the run those, by the distances of their medians summed over the
    columns; False where either run is empty."""
    if these[0] >= these[1] or those[0] >= those[1]:
        return False

    def median(c, run):
        return statistics.median(c[run[0]:run[1]])

    return sum(abs(median(c, rows) - median(c, these)) for c in logs) < \
        sum(abs(median(c, rows) - median(c, those)) for c in logs)


def _remembered(sharing_of):
    """sharing_of, each level's answer found once; None stays None."""
    if sharing_of is None:
        return None
    known = {}

    def remembered(level):
        if level not in known:
            known[level] = sharing_of(level)
        return known[level]

    return remembered


def _placements(caches, ascending, sharing_of, rule_cuts, closed):
    """cost[k][i] of the i-th smallest row in level k (the last level being
    memory): nothing where the size rule puts it; a tie-break, so that
    a plateau the figures do not split stays where the rule puts it, where
    it is exactly the cache's size (the rule puts it in the next level), or
    where the rule puts it in the level below, not as that level's
    smallest row, and level k is not closed (see _unshown_passes); None
    (never) elsewhere."""
    levels = sorted(caches)
    bounds = [0] + rule_cuts + [len(ascending)]

    def may(i, k):
        if k > 0 and bounds[k - 1] < i < bounds[k]:
            return k not in closed
        if k == len(levels) or not bounds[k + 1] <= i < bounds[k + 2]:
            return False
        share = sharing_of(levels[k]) if sharing_of else 1
        return ascending[i] * share <= caches[levels[k]]

    return [[0.0 if bounds[k] <= i < bounds[k + 1] else
             TIE_BREAK if may(i, k) else None
             for i in range(len(ascending))]
            for k in range(len(levels) + 1)]


def _cost(logs, first, end):
    """How far rows first..end-1 stray from their medians, summed over the
    columns: absolute, so one noisy row cannot pull a boundary."""
    total = 0.0
    for column in logs:
        part = column[first:end]
        if part:
            m = statistics.median(part)
            total += sum(abs(v - m) for v in part)
    return total


def segment(logs, placements):
    """The cuts (row counts below each boundary) that split the rows, in
    ascending size, into one run per level, each row in a level its
    placements allow, straying least from the runs' medians. Runs may be
    empty."""
    n, inf = len(logs[0]), float("inf")
    best = [[inf] * (n + 1) for _ in placements]  # best[k][i]: rows 0..i-1
    back = [[0] * (n + 1) for _ in placements]
    # A run's cost is the same for every level: found once.
    costs = {}
    for k, cost in enumerate(placements):
        for end in range(n + 1):
            placed = 0.0
            for first in range(end, -1, -1):
                if first < end:
                    if cost[first] is None:
                        break
                    placed += cost[first]
                before = (0.0 if first == 0 else inf) if k == 0 \
                    else best[k - 1][first]
                if (first, end) not in costs:
                    costs[(first, end)] = _cost(logs, first, end)
                total = before + placed + costs[(first, end)]
                if total < best[k][end]:
                    best[k][end], back[k][end] = total, first
    cuts, end = [], n
    for k in range(len(placements) - 1, 0, -1):
        end = back[k][end]
        cuts.append(end)
    return cuts[::-1]


def _scatter(column, cuts):
    """A column's scatter per row: the median distance of rows from their
    level's median, over the levels of at least PLATEAU_ROWS rows (a median
    of fewer sits too close to its rows); without such a level, from the
    differences of neighbouring rows, most of which lie on one plateau."""
    bounds = [0] + cuts + [len(column)]
    runs = [column[a:b] for a, b in zip(bounds, bounds[1:])
            if b - a >= PLATEAU_ROWS]
    away = [abs(v - statistics.median(run)) for run in runs for v in run]
    if away:
        return statistics.median(away) * MAD_TO_SIGMA
    steps = [abs(a - b) for a, b in zip(column, column[1:])]
    return statistics.median(steps) / DIFFERENCE_MAD_TO_SIGMA if steps \
        else 0.0


def _apart(column, noise, a, b):
    """Whether the medians of rows a and b (two lists) of a column lie
    apart by more than its noise allows for runs of their lengths."""
    error = noise * MEDIAN_ERROR * math.sqrt(1 / len(a) + 1 / len(b))
    gap = abs(statistics.median(a) - statistics.median(b))
    return gap >= max(STEP_DEVIATIONS * error, math.log1p(MIN_STEP_SHARE))


def _steps(logs, noise, cuts, k):
    """Whether the columns step at cut k: the runs on either side of it
    both hold rows, and some column tells their medians apart."""
    low = cuts[k - 1] if k else 0
    high = cuts[k + 1] if k + 1 < len(cuts) else len(logs[0])
    cut = cuts[k]
    return low < cut < high and any(
        _apart(c, n, c[low:cut], c[cut:high]) for c, n in zip(logs, noise))


def _at_speed(logs, noise, first, end, following):
    """The largest of rows first..end-1 that no column shows fallen from
    their median towards the following level's (a list of rows) by more
    than AT_SPEED_SHARE, or by more than its scatter where it scatters
    more; None for no rows."""
    def short(c, n, i, own):
        towards = math.copysign(1.0, statistics.median(c[following]) - own)
        return (c[i] - own) * towards > max(math.log1p(AT_SPEED_SHARE),
                                            STEP_DEVIATIONS * n)

    medians = [statistics.median(c[first:end]) for c in logs]
    for i in range(end - 1, first - 1, -1):
        if not any(short(c, n, i, m) for c, n, m in zip(logs, noise,
                                                          medians)):
            return i
    return None


def _rule_cuts(rule):
    """The size rule's cuts, as row counts in ascending size."""
    cuts, below = [], 0
    for _, _, rows in rule[:-1]:
        below += len(rows)
        cuts.append(below)
    return cuts


def _with_rule(cuts, found, rule_cuts):
    """The cuts, each one without a step replaced by the rule's, kept
    between the cuts around it."""
    cuts = list(cuts)
    for k in range(len(cuts)):
        if not found[k]:
            above = [c for c, f in zip(cuts[k + 1:], found[k + 1:]) if f]
            cut = max(rule_cuts[k], cuts[k - 1] if k else 0)
            cuts[k] = min([cut] + above)
    return cuts
