"""Two results set side by side: their surfaces of the same kernel and
thread count, on the cells both have, and what was left out."""

import statistics

from . import conditions
from .cells import RECORDED
from .errors import PROG, InputError
from .merge import check_same_kernels, check_same_unit
from .model import Result, Surface, surface_key
from .table import row_label, stride_label, surface_text

DIFFERS = "differs: "  # before each recorded condition that differs


def _subgrid(surface, sizes, strides, access_bytes):
    rows = [surface.sizes.index(s) for s in sizes]
    cols = [surface.strides.index(s) for s in strides]

    def pick(grid):
        return [[grid[i][j] for j in cols] for i in rows]

    picked = Surface(surface.threads, list(sizes), list(strides),
                     pick(surface.values), surface.unit,
                     pick(surface.passes) if surface.passes else None,
                     surface.cpus, surface.kernel, access_bytes)
    for key in RECORDED:
        grid = getattr(surface, key)
        setattr(picked, key, pick(grid) if grid else None)
    picked.conditions, picked.found = surface.conditions, surface.found
    return picked


def _left_out(tag, surface, sizes, strides):
    rows = [row_label(s) for s in surface.sizes if s not in sizes]
    columns = [stride_label(s) for s in surface.strides if s not in strides]
    return (["%s's rows %s" % (tag, ", ".join(rows))] if rows else []) + \
        (["%s's strides %s" % (tag, ", ".join(columns))] if columns else [])


def _unpartnered(tag, result, keys):
    return ["%s's surface of %s" % (tag, surface_text(*surface_key(s)))
            for s in result.surfaces if surface_key(s) not in keys]


def compare(a, b):
    """Two results' surfaces of the same thread count on the cells both
    have, matched by size and stride, as two results whose surfaces pair
    up in order; and what was left out ('' for nothing). Raises InputError
    for other units or kernels, no thread count or no cell in common."""
    check_same_unit(a, b)
    check_same_kernels(a, b)
    of_b = {surface_key(s): s for s in b.surfaces}
    pairs = [(sa, of_b[surface_key(sa)]) for sa in a.surfaces
             if surface_key(sa) in of_b]
    if not pairs:
        raise InputError("%s: %s: expected a surface of a thread count %s "
                         "has (%s), found %s" % (
                             PROG, b.name, a.name,
                             ", ".join(surface_text(*surface_key(s))
                                       for s in a.surfaces),
                             ", ".join(surface_text(*k) for k in of_b)))
    keys = [surface_key(sa) for sa, _ in pairs]
    left = _unpartnered("A", a, keys) + _unpartnered("B", b, keys)
    picked = []
    for sa, sb in pairs:
        sizes = [s for s in sa.sizes if s in sb.sizes]
        strides = [s for s in sa.strides if s in sb.strides]
        if not sizes or not strides:
            raise InputError("%s: %s: expected cells of the sizes and "
                             "strides of %s, found none in common"
                             % (PROG, b.name, a.name))
        tags = ("A", "B") if len(pairs) == 1 else (
            "A's %s" % surface_text(*surface_key(sa)),
            "B's %s" % surface_text(*surface_key(sb)))
        left += _left_out(tags[0], sa, sizes, strides) + \
            _left_out(tags[1], sb, sizes, strides)
        # One kernel's accesses, where only one of the two records them.
        width = sa.access_bytes or sb.access_bytes
        picked.append((_subgrid(sa, sizes, strides, width),
                       _subgrid(sb, sizes, strides, width)))
    return [_result_of(r, [p[k] for p in picked])
            for k, r in enumerate((a, b))], "; ".join(left)


def _result_of(result, surfaces):
    """The result with only the surfaces given, its conditions and what it
    lacks of its run kept."""
    picked = Result(result.name, surfaces, result.clock_line, result.machine,
                    result.kind)
    picked.conditions = result.conditions
    picked.gaps = result.gaps
    return picked


def _cell_ratios(pair, key):
    """B / A of every pair of cells both record key for, over the pair's
    surfaces."""
    ratios = []
    for sa, sb in zip(pair[0].surfaces, pair[1].surfaces):
        ga, gb = getattr(sa, key), getattr(sb, key)
        if ga and gb:
            ratios += [y / x for ra, rb in zip(ga, gb)
                       for x, y in zip(ra, rb) if x > 0]
    return ratios


def clock_lines(pair):
    """What sets two compared results apart: the recorded conditions that
    differ, and where their core clocks are more than CLOCK_GAP apart the
    median B / A per cell in MB/s and per core cycle, with which of the
    two explains the difference; [] where nothing recorded differs."""
    lines = [DIFFERS + line for line in conditions.pair_differences(*pair)]
    clocks = [conditions.core_mhz(r) for r in pair]
    if None in clocks or not conditions.clocks_apart(*clocks):
        return lines
    by_mb, by_cycle = (_cell_ratios(pair, key)
                       for key in ("mb_s", "per_cycle"))
    if not by_mb or not by_cycle:
        return lines + ["per core cycle: not recorded in both"]
    mb, cycle = statistics.median(by_mb), statistics.median(by_cycle)
    return lines + ["B / A per cell (median): %.3f in MB/s, %.3f per core "
                    "cycle: %s" % (mb, cycle,
                                   conditions.clock_explains(mb, cycle))]
