"""What a core-to-core matrix says beyond its figures, by the sweep's own
rules: each relation's median, fastest and slowest pair; pairs far from
their relation's median; where the figures fall into two groups, the
close and far pairs, the triples that contradict themselves (a close to b,
b close to c, a far from c) and the pairs unlike hwloc's tree; and whether
the CPUs move. What the record states is taken as stated; what it does
not (a table has no rounds, no findings) is found from the figures."""

import math
import statistics
from dataclasses import dataclass

from .pair_model import RELATIONS, SHARING_L3, UNKNOWN_RELATION

# A pair is far from its relation at this many times its median, or that
# many times below it.
FAR_FACTOR = 1.5
# Two groups of figures, as the sweep finds two speeds: each holds at
# least this many figures and this share of them, the widest gap between
# neighbours is at least this share of the lower and this many times each
# group's own middle half.
LEAST_GROUP = 2
LEAST_GROUP_SHARE = 0.1
LEAST_GAP = 0.2
GAP_OVER_WIDTH = 3.0


@dataclass
class RelationFigures:
    relation: str
    pairs: list  # the relation's pairs, fastest first
    median_ns: float

    def fastest(self):
        return self.pairs[0]

    def slowest(self):
        return self.pairs[-1]


@dataclass
class Motion:
    cpus_move: bool
    moved_pairs: int  # pairs that read at two speeds over their rounds
    contradictions: int
    known: bool  # False for a table: no rounds, so no pair's two speeds
    stated: bool  # whether the record states it, or the figures say it


def relations(matrix):
    """[RelationFigures] of the relations the matrix's pairs have, closest
    first."""
    groups = {}
    for p in matrix.pairs.values():
        groups.setdefault(p.relation, []).append(p)
    order = list(RELATIONS) + [UNKNOWN_RELATION]
    return [RelationFigures(r, sorted(groups[r], key=lambda p: p.ns),
                            statistics.median(p.ns for p in groups[r]))
            for r in order if r in groups]


def far_pairs(figures):
    """[(pair, its figure over its relation's median)] of pairs FAR_FACTOR
    or more from it, farthest first."""
    far = [(p, p.ns / r.median_ns) for r in figures for p in r.pairs
           if max(p.ns / r.median_ns, r.median_ns / p.ns) >= FAR_FACTOR]
    return sorted(far, key=lambda pr: (-abs(math.log(pr[1])), pr[0].cpu_a,
                                       pr[0].cpu_b))


def _middle_half(sorted_values):
    """(q75 - q25) / median by index, the full spread for fewer than
    four."""
    n = len(sorted_values)
    low, high = (sorted_values[n // 4], sorted_values[min(n - 1, 3 * n // 4)]
                 ) if n >= 4 else (sorted_values[0], sorted_values[-1])
    m = statistics.median(sorted_values)
    return (high - low) / m if m > 0 else 0.0


def two_groups_split(values):
    """The figure at or above which a value is of the higher of two tight
    groups far apart, or None."""
    v = sorted(values)
    n = len(v)
    least = max(LEAST_GROUP, math.ceil(LEAST_GROUP_SHARE * n))
    if n < 2 * least:
        return None
    gaps = [(v[i] / v[i - 1] - 1, i) for i in range(1, n) if v[i - 1] > 0]
    widest, cut = max(gaps, default=(0.0, 0))
    if cut < least or n - cut < least or widest < LEAST_GAP:
        return None
    if widest < GAP_OVER_WIDTH * max(_middle_half(v[:cut]),
                                     _middle_half(v[cut:])):
        return None
    return v[cut]


def contradictions(pairs, split):
    """Triples a-b close, b-c close and a-c far, counted once per b and
    {a, c}."""
    close, far = {}, set()
    for p in pairs:
        if p.ns < split:
            close.setdefault(p.cpu_a, set()).add(p.cpu_b)
            close.setdefault(p.cpu_b, set()).add(p.cpu_a)
        else:
            far.add((p.cpu_a, p.cpu_b))
    return sum(1 for near in close.values() for a in near for c in near
               if a < c and (a, c) in far)


def moving(matrix):
    """Motion as the record states it where it does, else from the
    figures and the pairs' own two-speed marks."""
    stated = matrix.moving
    split = two_groups_split([p.ns for p in matrix.pairs.values()])
    found = contradictions(matrix.pairs.values(), split) if split else 0
    moved = sum(1 for p in matrix.pairs.values() if p.two_speeds)
    known = matrix.kind != "table"
    count = stated.contradictions if stated.contradictions is not None \
        else found
    moved = stated.moved_pairs if stated.moved_pairs is not None else moved
    move = stated.cpus_move if stated.cpus_move is not None \
        else bool(moved or count)
    return Motion(move, moved, count, known,
                  stated.cpus_move is not None)


def unlike_topology(matrix):
    """Pairs the figures call close (below the split of two groups) whose
    CPUs hwloc places apart, or far where it places them in one L3; []
    without two groups or relations."""
    split = two_groups_split([p.ns for p in matrix.pairs.values()])
    if split is None:
        return []
    return [p for p in matrix.pairs.values()
            if p.relation != UNKNOWN_RELATION
            and (p.ns < split) != (p.relation in SHARING_L3)]
