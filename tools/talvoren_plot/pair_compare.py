"""Two core-to-core matrices compared pair by pair: B / A of each pair
both measured, per relation (A's) the median of those ratios, which
relation moved, the pairs that moved apart from their relation, and what
one measured and the other did not."""

import math
import statistics

from .pair_findings import FAR_FACTOR
from .pair_model import RELATIONS, UNKNOWN_RELATION, pair_text
from .pair_summary import NS_FORMAT, motion_line, named
from .errors import InputError, PROG
from .summary import align

# A relation moved when the median of its pairs' B / A is this far from
# 1 either way: past the agreement of two runs on a noisy machine.
MOVED_SHARE = 0.10
RATIO_FORMAT = "%.2f"
HEAD = ["relation", "pairs", "A median ns", "B median ns", "B/A", "B/A min",
        "B/A max"]


def ratios(a, b):
    """{(cpu_a, cpu_b): B / A} of the pairs both matrices hold."""
    return {k: b.pairs[k].ns / p.ns for k, p in a.pairs.items()
            if k in b.pairs}


def check_comparable(a, b):
    if not ratios(a, b):
        raise InputError("%s: %s: expected CPU pairs %s also has, found "
                         "none in common" % (PROG, b.name, a.name))


def by_relation(a, b):
    """[(relation, [(key, B / A)])] by A's relations, closest first."""
    found = {}
    for k, r in sorted(ratios(a, b).items()):
        found.setdefault(a.pairs[k].relation, []).append((k, r))
    order = list(RELATIONS) + [UNKNOWN_RELATION]
    return [(rel, found[rel]) for rel in order if rel in found]


def _row(a, b, relation, pairs):
    values = [r for _, r in pairs]
    return [relation, "%d" % len(pairs),
            NS_FORMAT % statistics.median(a.pairs[k].ns for k, _ in pairs),
            NS_FORMAT % statistics.median(b.pairs[k].ns for k, _ in pairs),
            RATIO_FORMAT % statistics.median(values),
            RATIO_FORMAT % min(values), RATIO_FORMAT % max(values)]


def moved_line(groups):
    """Which relations' pairs moved, as the median of their B / A says."""
    moved = ["%s (B/A %s)" % (rel, RATIO_FORMAT % m) for rel, m in
             ((rel, statistics.median(r for _, r in pairs))
              for rel, pairs in groups)
             if abs(math.log(m)) >= math.log(1 + MOVED_SHARE)]
    if not moved:
        return "moved: no relation, by %.0f %% or more" % (100 * MOVED_SHARE)
    return "moved: " + ", ".join(moved)


def apart_line(a, groups):
    """The pairs whose B / A is FAR_FACTOR or more from their relation's:
    [] for none."""
    apart = []
    for _, pairs in groups:
        m = statistics.median(r for _, r in pairs)
        apart += [(k, r) for k, r in pairs
                  if max(r / m, m / r) >= FAR_FACTOR]
    if not apart:
        return []
    return ["apart from their relation's B/A (%gx or more): " % FAR_FACTOR
            + named(apart, lambda kr: "%s %s" % (pair_text(a.pairs[kr[0]]),
                                                 RATIO_FORMAT % kr[1]))]


def left_out(a, b):
    """'' or what one matrix measured and the other did not."""
    parts = []
    for tag, one, other in (("A", a, b), ("B", b, a)):
        alone = [pair_text(p) for k, p in sorted(one.pairs.items())
                 if k not in other.pairs]
        if alone:
            parts.append("%s's pairs %s" % (tag, named(alone, str)))
    return "; ".join(parts)


def compare_text(a, b):
    groups = by_relation(a, b)
    lines = ["A: %s" % a.name, "B: %s" % b.name]
    lost = left_out(a, b)
    if lost:
        lines.append("left out: " + lost)
    lines += align(HEAD, [_row(a, b, rel, pairs) for rel, pairs in groups],
                   {0})
    lines += [moved_line(groups)] + apart_line(a, groups)
    lines += ["%s: %s" % (tag, motion_line(m)) for tag, m in
              (("A", a), ("B", b))]
    return "\n".join(lines) + "\n"
