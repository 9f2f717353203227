"""Reading talvoren-sweep's CSV: a line per cell, fields found by their
names in the header, comment lines ('#') for the conditions and the
interrupted marker."""

import csv
import io
import statistics

from . import conditions
from .bounds import (MAX_CPU, MAX_SIZE, MAX_STRIDE, MAX_THREADS, SIZE_SHOWN,
                     STRIDE_SHOWN, cpu_list, is_size, number, whole)
from .cells import modes_of, surfaces_from_cells
from .errors import EMPTY_FIELD, PROG, SWEEP_NAME, InputError, fail, show
from .kernels import (KERNEL_SHOWN, MAX_ACCESS_BYTES, READ_KERNEL,
                      is_kernel_name)
from .model import INTERRUPTED_RE, Result, mark_stopped
from .table import CYCLE_UNIT, MB_UNIT
from .whole_numbers import whole_or_none

CSV_HEADER = ("threads,cpus,size_bytes,stride,mb_s,min_cycles,samples,"
              "converged")
# The field of the bytes of one of the kernel's accesses.
ACCESS_BYTES = "access_bytes"


def _csv_cell(row, column, name, lineno):
    """A CSV line's cell (column: each field's index by its name): its
    place, both its figures, its passes."""
    cell = {key: whole_or_none(row[column[key]], most) for key, most in (
        ("threads", MAX_THREADS), ("size_bytes", MAX_SIZE),
        ("stride", MAX_STRIDE))}
    if None in cell.values() or cell["threads"] < 1 or \
            not is_size(cell["size_bytes"]) or cell["stride"] < 1:
        fail(name, lineno, "threads from 1 to %d, a size_bytes %s and %s"
             % (MAX_THREADS, SIZE_SHOWN, STRIDE_SHOWN),
             show(",".join(row[:4])))
    cell["at"] = ("%s:%d" % (name, lineno), "line %d" % lineno)
    cell["mb_s"] = number(name, lineno, row[column["mb_s"]], "mb_s")
    if "bytes_per_cycle" in column:
        cell["bytes_per_cycle"] = number(name, lineno,
                                         row[column["bytes_per_cycle"]],
                                         "bytes_per_cycle")
        cell["per_cycle"] = cell["bytes_per_cycle"]
    if "core_mhz" in column:
        mhz = number(name, lineno, row[column["core_mhz"]], "core_mhz")
        cell["core_mhz"] = mhz if mhz > 0 else None  # 0: not measured
    _csv_passes(cell, row, column, name, lineno)
    cell["cpus"] = _csv_cpus(row[column["cpus"]], cell["threads"], name,
                             lineno)
    cell["kernel"] = _csv_kernel(row, column, name, lineno)
    cell[ACCESS_BYTES] = _csv_access_bytes(row, column, name, lineno)
    return cell


def _csv_cpus(text, threads, name, lineno):
    """The CPUs a line's threads were placed on, a list ('0,1,2,3') or
    ranges ('0-3'): at most one per thread."""
    try:
        cpus = cpu_list(text)
    except ValueError:
        cpus = None
    if cpus is None or len(cpus) > threads:
        fail(name, lineno, "CPU numbers from 0 to %d such as 0,2-3 in "
             "cpus, at most one per thread (%d)" % (MAX_CPU, threads),
             show(text, EMPTY_FIELD))
    return cpus


def _csv_passes(cell, row, column, name, lineno):
    """The line's pass figures and two speeds into its cell, where it has
    them."""
    if "pass_figures" in column and row[column["pass_figures"]]:
        cell["passes"] = [number(name, lineno, f, "pass_figures")
                          for f in row[column["pass_figures"]].split(";")]
    if "mode_figures" in column and row[column["mode_figures"]]:
        cell["modes"] = modes_of(
            [number(name, lineno, f, "mode_figures")
             for f in row[column["mode_figures"]].split(";")],
            [number(name, lineno, f, "mode_shares")
             for f in row[column.get("mode_shares", -1)].split(";")])


def _csv_access_bytes(row, column, name, lineno):
    """The bytes of one of the line's kernel's accesses, or None for a CSV
    from before they were recorded."""
    if ACCESS_BYTES not in column:
        return None
    return whole(name, lineno, row[column[ACCESS_BYTES]], ACCESS_BYTES,
                 MAX_ACCESS_BYTES, least=1)


def _csv_kernel(row, column, name, lineno):
    """The line's kernel; a CSV from before there were several has only
    the scalar read."""
    if "kernel" not in column:
        return READ_KERNEL
    kernel = row[column["kernel"]]
    if not is_kernel_name(kernel):
        fail(name, lineno, "%s in kernel" % KERNEL_SHOWN,
             show(kernel, EMPTY_FIELD))
    return kernel


def _apart(a, b):
    return abs(a - b) / (max(abs(a), abs(b)) or 1.0)


def _csv_unit(cells):
    """The unit a CSV was measured in: each line carries MB/s and bytes per
    cycle, and its pass figures are in the run's own unit."""
    for c in cells:
        if c.get("passes") and "bytes_per_cycle" in c:
            m = statistics.median(c["passes"])
            return CYCLE_UNIT if _apart(m, c["bytes_per_cycle"]) < \
                _apart(m, c["mb_s"]) else MB_UNIT
    return MB_UNIT


def _csv_rows(text, name):
    try:
        return list(csv.reader(io.StringIO(text)))
    except csv.Error as e:
        raise InputError("%s: %s: expected %s CSV, found a line it cannot "
                         "read (%s)" % (PROG, name, SWEEP_NAME, e))


def parse_csv(text, name):
    rows = _csv_rows(text, name)
    header = rows[0] if rows else []
    if ",".join(header[:8]) != CSV_HEADER:
        fail(name, 1, "the header line '%s,...'" % CSV_HEADER,
             show(",".join(header)))
    column = {key: n for n, key in enumerate(header)}
    cells, marker, comments = [], None, []
    for lineno, row in enumerate(rows[1:], start=2):
        if row and row[0].startswith("#"):
            marker = marker or INTERRUPTED_RE.fullmatch(",".join(row))
            comments.append(",".join(row))
            continue
        if len(row) != len(header):
            fail(name, lineno, "%d fields" % len(header), "%d" % len(row))
        cells.append(_csv_cell(row, column, name, lineno))
    unit = _csv_unit(cells)
    for c in cells:
        c["figure"] = c["bytes_per_cycle" if unit == CYCLE_UNIT else "mb_s"]
    placements = {(c["kernel"], c["threads"]): c["cpus"] for c in cells}
    widths = {(c["kernel"], c["threads"]): c[ACCESS_BYTES] for c in cells}
    surfaces, cut = surfaces_from_cells(cells, name, placements, unit,
                                        widths)
    result = Result(name, surfaces, kind="csv")
    mark_stopped(result, marker, cut)
    conditions.read_comments(comments, result)
    return result
