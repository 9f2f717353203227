"""Reading talvoren-sweep's CSV: a line per cell, fields found by their
names in the header, comment lines ('#') for the conditions and the
interrupted marker."""

import csv
import io
import statistics

from . import conditions
from .bounds import (MAX_CPU, MAX_STRIDE, SIZE_SHOWN, STRIDE_SHOWN, WHOLE_RE,
                     cpu_list, is_size, number)
from .cells import modes_of, surfaces_from_cells
from .errors import EMPTY_FIELD, PROG, SWEEP_NAME, InputError, fail, show
from .kernels import (KERNEL_SHOWN, MAX_ACCESS_BYTES, READ_KERNEL,
                      is_kernel_name)
from .model import INTERRUPTED_RE, Result, mark_stopped
from .table import CYCLE_UNIT, MB_UNIT

CSV_HEADER = ("threads,cpus,size_bytes,stride,mb_s,min_cycles,samples,"
              "converged")
# The field of the bytes of one of the kernel's accesses.
ACCESS_BYTES = "access_bytes"


def _csv_cell(row, column, name, lineno):
    """A CSV line's cell (column: each field's index by its name): its
    place, both its figures, its passes."""
    texts = [row[column[key]] for key in ("threads", "size_bytes", "stride")]
    cell = None
    if all(WHOLE_RE.fullmatch(t) for t in texts):
        cell = dict(zip(("threads", "size_bytes", "stride"),
                        [int(t) for t in texts]))
    if cell is None or not 1 <= cell["threads"] <= MAX_CPU + 1 or \
            not is_size(cell["size_bytes"]) or \
            not 1 <= cell["stride"] <= MAX_STRIDE:
        fail(name, lineno, "threads from 1 to %d, a size_bytes %s and %s"
             % (MAX_CPU + 1, SIZE_SHOWN, STRIDE_SHOWN),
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
    try:
        cell["cpus"] = sorted(cpu_list(row[column["cpus"]]))
    except ValueError:
        fail(name, lineno, "CPU numbers from 0 to %d such as 0,2-3 in "
             "cpus" % MAX_CPU,
             show(row[column["cpus"]], EMPTY_FIELD))
    cell["kernel"] = _csv_kernel(row, column, name, lineno)
    cell[ACCESS_BYTES] = _csv_access_bytes(row, column, name, lineno)
    return cell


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
    text = row[column[ACCESS_BYTES]]
    if not WHOLE_RE.fullmatch(text) or \
            not 1 <= int(text) <= MAX_ACCESS_BYTES:
        fail(name, lineno, "a whole number from 1 to %d in %s"
             % (MAX_ACCESS_BYTES, ACCESS_BYTES), show(text, EMPTY_FIELD))
    return int(text)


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
