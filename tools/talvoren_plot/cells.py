"""Surfaces from cell records, as the CSV and JSON readers make them: each
cell once, in the order the cells first name their surfaces, and an
incomplete last row dropped."""

from .errors import PROG, InputError
from .model import Surface
from .table import kernel_text

# What a cell may record beside its figure, kept on its surface.
RECORDED = ("mb_s", "per_cycle", "core_mhz")


def modes_of(figures, shares):
    """[(figure, share)] of two speeds, or None unless there are two."""
    return list(zip(figures, shares)) if len(figures) == len(shares) == 2 \
        else None


def _cell_modes(grid, rows, strides):
    """{(row, column): [(figure, share)]} of the cells with two speeds."""
    return {(i, j): grid[(s, st)]["modes"]
            for i, s in enumerate(rows) for j, st in enumerate(strides)
            if grid[(s, st)].get("modes")}


def _recorded(grid, rows, strides, key):
    """[[the cells' key]] of the grid, or None where any cell lacks it."""
    found = [[grid[(s, st)].get(key) for st in strides] for s in rows]
    return None if any(v is None for row in found for v in row) else found


def _grids(cells):
    """{(kernel, threads): {(size, stride): cell}} in the order the cells
    first name them; raises InputError for a cell given twice."""
    by_key = {}
    for c in cells:
        grid = by_key.setdefault((c["kernel"], c["threads"]), {})
        place = (c["size_bytes"], c["stride"])
        if place in grid:
            kernel = kernel_text(c["kernel"], "kernel %s, ")
            raise InputError("%s: %s: expected each cell once, found "
                             "%sthreads %d, size %d, stride %d again (first "
                             "at %s)" % (PROG, c["at"][0], kernel,
                                         c["threads"], place[0], place[1],
                                         grid[place]["at"][1]))
        grid[place] = c
    return by_key


def surfaces_from_cells(cells, name, placements, unit, widths):
    """Surfaces from cell records with kernel, threads, size_bytes, stride,
    figure and optionally pass figures; placements and widths (the access
    bytes) by (kernel, threads). Returns (surfaces, whether a row was
    dropped)."""
    surfaces, cut = [], False
    for (kernel, threads), grid in _grids(cells).items():
        sizes = sorted({s for s, _ in grid}, reverse=True)
        strides = sorted({st for _, st in grid})
        rows = [s for s in sizes
                if all((s, st) in grid for st in strides)]
        if rows != sizes[:len(rows)] or len(rows) < len(sizes):
            cut = True
        if not rows:
            continue
        values = [[grid[(s, st)]["figure"] for st in strides] for s in rows]
        passes = [[grid[(s, st)].get("passes") or [grid[(s, st)]["figure"]]
                   for st in strides] for s in rows]
        surfaces.append(Surface(threads, rows, strides, values, unit,
                                passes, placements.get((kernel, threads)),
                                kernel, widths.get((kernel, threads))))
        surfaces[-1].modes = _cell_modes(grid, rows, strides)
        for key in RECORDED:
            setattr(surfaces[-1], key, _recorded(grid, rows, strides, key))
    if not surfaces:
        raise InputError("%s: %s: expected measured cells, found none"
                         % (PROG, name))
    return surfaces, cut
