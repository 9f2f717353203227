"""Cache levels found from the figures: each level's rows end where the
figures step, somewhere between the sizes of the caches on either side of
it, and the largest row before the step is the level's effective size.
Where the figures show no step the size rule decides instead. Arithmetic
only: the caller gives sizes, figure columns and cache sizes."""

import math
import statistics

# Columns whose steps mark the levels, and which the summary and the curves
# show: stride 1, where a level's speed is the kernel's best, and stride 8,
# where every read brings in a new line and so tells apart levels whose
# stride-1 figures the kernel caps alike.
STEP_STRIDES = (1, 8)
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


def shown_strides(strides):
    """Of the strides measured, those that mark the levels and that the
    summary and the curves show: 1 and 8; where stride 1 is missing the
    smallest measured stands in for it, and where stride 8 is missing the
    largest other one (none where a single stride was measured)."""
    if not strides:
        return []
    usual, second = STEP_STRIDES
    first = usual if usual in strides else min(strides)
    others = [s for s in strides if s != first]
    if second not in others:
        second = max(others) if others else None
    return [first] + ([second] if second is not None else [])


def main_stride(strides):
    """The stride of a level's figure: 1, or what stands in for it."""
    return shown_strides(strides)[0]


def step_columns(surface):
    """The figure columns of a surface whose steps mark its levels."""
    return [surface.column(s) for s in shown_strides(surface.strides)]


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
    cuts = segment(logs, _placements(caches, [sizes[i] for i in order],
                                     sharing_of, rule_cuts))
    noise = [_scatter(c, cuts) for c in logs]
    found = [_steps(logs, noise, cuts, k) for k in range(len(cuts))] + \
        [False]
    bounds = [0] + _with_rule(cuts, found, rule_cuts) + [len(order)]
    following = cuts[1:] + [len(order)]
    result = []
    for k, (name, cache, _) in enumerate(rule):
        first, end = bounds[k], bounds[k + 1]
        top = _at_speed(logs, noise, first, end,
                        slice(cuts[k], following[k])) if found[k] else None
        result.append((name, cache, sorted(order[first:end]),
                       None if top is None else sizes[order[top]]))
    return result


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


def _placements(caches, ascending, sharing_of, rule_cuts):
    """cost[k][i] of the i-th smallest row in level k (the last level being
    memory): nothing where the size rule puts it; a tie-break, so that
    a plateau the figures do not split stays where the rule puts it, where
    it is exactly the cache's size (the rule puts it in the next level), or
    where the rule puts it in the level below but not as that level's
    smallest row; None (never) elsewhere."""
    levels = sorted(caches)
    bounds = [0] + rule_cuts + [len(ascending)]

    def may(i, k):
        if k > 0 and bounds[k - 1] < i < bounds[k]:
            return True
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
