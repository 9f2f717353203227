"""Reading results into one model: talvoren's table, talvoren-sweep's tables
(one per thread count), CSV and JSON; merging runs of one grid; matching two
results cell by cell; writing a surface back as a table in talvoren's
layout."""

import csv
import io
import json
import re
import statistics
import sys

from . import conditions
from .table import (CLOCK_RE, CLOCK_SHOWN, CYCLE_UNIT, FIGURE_FORMATS, GIB,
                    HEAD_LINES, HEADER_RE, HEADER_SHOWN, KERNELS,
                    KERNELS_SHOWN, KIB, MB_UNIT, READ_KERNEL, ROW_BYTES,
                    ROW_LABELS, TITLE_RE, TITLE_SHOWN, clock_line,
                    format_table, is_talvoren_grid, kernel_text, label_bytes,
                    row_label, stride_label, surface_text)

PROG = "talvoren-plot"

INTERRUPTED_LINE = "# interrupted: %d of %d cells measured"
INTERRUPTED_RE = re.compile(re.escape(INTERRUPTED_LINE).replace(
    "%d", "([0-9]+)"))
CSV_HEADER = ("threads,cpus,size_bytes,stride,mb_s,min_cycles,samples,"
              "converged")
SWEEP_NAME = "talvoren-sweep"

JSON_UNITS = {"mb/s": MB_UNIT, "bytes-per-cycle": CYCLE_UNIT}
# A JSON cache of this type holds no data, so no figure depends on it.
INSTRUCTION_CACHE = "instruction"
UNIT_LABELS = {MB_UNIT: "MB/s", CYCLE_UNIT: "bytes/cycle"}
# One machine's runs may give its clock rate from /proc/cpuinfo or as
# measured, which the programs let differ by up to this share.
MACHINE_RATE_AGREEMENT = 0.01
SHOWN_BYTES = 40  # of a bad input, shown in a message
EMPTY_FIELD = "nothing"  # an empty field or cell, as a message shows it
EXIT_INPUT = 2
# The sweep's own bounds: working sets are powers of two in this range and
# strides at most this many elements.
MIN_SIZE = 4 * KIB
MAX_SIZE = 16 * GIB
MAX_STRIDE = 4096
MAX_CPU = (1 << 20) - 1  # past any machine's CPU numbers, a set stays small
# Far past any memory's throughput, and well within what a picture draws.
MAX_FIGURE = 1e12
# ASCII only: float() also takes '1_000', ' 12 ' and other scripts' digits.
NUMBER_RE = re.compile(r"[0-9]+(?:\.[0-9]+)?(?:[eE][-+]?[0-9]+)?")
WHOLE_RE = re.compile(r"[0-9]+")
UTF8_BOM = b"\xef\xbb\xbf"
UTF16_BOMS = (b"\xff\xfe", b"\xfe\xff")


class InputError(Exception):
    """Malformed input: the message is the whole line to print, the status
    EXIT_INPUT."""


class Surface:
    """One kernel's grid at one thread count: rows of working sets (largest
    first) by strides, the figure per cell, and where known every pass's
    figure and the cells' spreads."""

    def __init__(self, threads, sizes, strides, values, unit=MB_UNIT,
                 passes=None, cpus=None, kernel=READ_KERNEL):
        self.threads = threads
        self.kernel = kernel
        self.sizes = sizes
        self.labels = [row_label(s) for s in sizes]
        self.strides = strides
        self.values = values  # [[float]] rows x strides
        self.found = None  # each thread as found, where recorded
        self.conditions = {}  # what the surface's run recorded
        self.unit = unit
        self.passes = passes  # [[[float]]] or None
        self.cpus = cpus  # [int] or None
        # {(row, column): [(figure, share) of each speed]} of the cells the
        # sweep found reading at two speeds.
        self.modes = {}

    def column(self, stride):
        j = self.strides.index(stride)
        return [row[j] for row in self.values]

    def grid(self):
        return (self.threads, tuple(self.sizes), tuple(self.strides))

    def spreads(self):
        """[[spread]] from the passes, or None with fewer than two."""
        if not self.passes or max(len(c) for r in self.passes
                                  for c in r) < 2:
            return None
        return [[spread_of(c) for c in row] for row in self.passes]


class Result:
    """One input: its surfaces, the clock line, the machine where the input
    says it (JSON), and warnings found while reading."""

    def __init__(self, name, surfaces, clock_line=None, machine=None,
                 kind="table"):
        self.name = name
        self.surfaces = surfaces
        self.clock_line = clock_line
        self.machine = machine
        self.kind = kind
        self.interrupted = False
        self.planned = None  # the cells the run meant to measure, if known
        self.warnings = []
        self.conditions = {}  # the run's, where recorded

    def clock_mhz(self):
        m = CLOCK_RE.fullmatch(self.clock_line or "")
        return float(m.group(1)) if m else None

    def title(self):
        return self.clock_line or "%s %s" % (SWEEP_NAME, self.kind)

    def unit(self):
        return self.surfaces[0].unit

    def kernels(self):
        """The kernels of the surfaces, each once, in their order."""
        return list(dict.fromkeys(s.kernel for s in self.surfaces))


def figure_text(unit, value):
    return FIGURE_FORMATS[unit] % value


def spread_of(values):
    if len(values) < 2:
        return 0.0
    m = statistics.median(values)
    return (max(values) - min(values)) / m if m > 0 else 0.0


def cpu_list(text):
    """'0-3,8' -> {0, 1, 2, 3, 8}; raises ValueError."""
    cpus = set()
    for part in text.split(","):
        if part:
            a, _, b = part.partition("-")
            if not WHOLE_RE.fullmatch(a) or not WHOLE_RE.fullmatch(b or a):
                raise ValueError(part)
            first, last = int(a), int(b or a)
            if last < first or last > MAX_CPU:
                raise ValueError(part)
            cpus.update(range(first, last + 1))
    return cpus


def _show(text, empty="an empty line"):
    """Input for a message: quoted, escaped (a byte that is not UTF-8 as
    \\xNN), at most SHOWN_BYTES of it; empty, for a line or for a field."""
    if not text:
        return empty
    data = text.encode("utf-8", "surrogateescape")
    shown = repr(data[:SHOWN_BYTES])[1:]
    if len(data) > SHOWN_BYTES:
        shown += "... (%d bytes)" % len(data)
    return shown


def _fail(name, lineno, expected, found):
    raise InputError("%s: %s:%d: expected %s, found %s"
                     % (PROG, name, lineno, expected, found))


def _number(name, lineno, text, what):
    value = float(text) if NUMBER_RE.fullmatch(text) else None
    if value is None or value > MAX_FIGURE:
        _fail(name, lineno, "a non-negative number in %s" % what,
              _show(text, EMPTY_FIELD))
    return value


def is_size(v):
    """Whether v is a working set the sweep measures: a power of two."""
    return MIN_SIZE <= v <= MAX_SIZE and v & (v - 1) == 0


SIZE_SHOWN = "a power of two from %d to %d" % (MIN_SIZE, MAX_SIZE)
STRIDE_SHOWN = "a stride from 1 to %d" % MAX_STRIDE


def _warn(result, what):
    result.warnings.append("%s: %s: warning: %s; plotting what is there"
                           % (PROG, result.name, what))


def _mark_stopped(result, marker, cut):
    """Marks a result interrupted by its marker line (or a JSON flag, True
    for marker), else warns when its cells stop short."""
    if marker:
        result.interrupted = True
        if marker is not True:
            result.planned = int(marker.group(2))
        _warn(result, "the run was interrupted" + (
            "" if marker is True else " (%s)" % marker.group(0)[2:]))
    elif cut:
        _warn(result, "the run was cut short")


def _table_lines(text):
    """(lines without the blank ones at the end, whether the last ended in
    a newline, the interrupted marker's match or None)."""
    lines = text.split("\n")
    ends_in_newline = text.endswith("\n")
    if ends_in_newline:
        lines.pop()
    lines = [line.rstrip("\r") for line in lines]
    marker = None
    while len(lines) > HEAD_LINES and lines[-1].strip() == "":
        lines.pop()
        ends_in_newline = True
    if len(lines) > HEAD_LINES and INTERRUPTED_RE.fullmatch(lines[-1]):
        marker = INTERRUPTED_RE.fullmatch(lines.pop())
        ends_in_newline = True
        while len(lines) > HEAD_LINES and lines[-1] == "":
            lines.pop()
    return lines, ends_in_newline, marker


def parse_tables(text, name):
    """One table of talvoren's, or talvoren-sweep's tables separated by
    blank lines, the last perhaps followed by the sweep's interrupted
    marker. Returns a Result; raises InputError naming FILE:LINE."""
    if not text:
        _fail(name, 1, "the clock-rate line '%s'" % CLOCK_SHOWN,
              "empty input")
    if INTERRUPTED_RE.fullmatch(text.strip()):
        raise InputError("%s: %s: expected measured cells, found none (the "
                         "run was stopped before its first cell)"
                         % (PROG, name))
    lines, ends_in_newline, marker = _table_lines(text)
    result = Result(name, [], kind="table")
    i = 0
    while i < len(lines):
        i = _parse_one_table(lines, i, name, ends_in_newline, result)
        if i < len(lines):
            if lines[i] != "":
                _fail(name, i + 1, "a blank line between tables",
                      _show(lines[i]))
            i += 1
    _mark_stopped(result, marker, False)
    if not marker:
        _warn_cut_tables(result)
    return result


def _whole_rows(first):
    """How many rows a whole table of the file has: talvoren's (its 128m
    first row, strides 1 to 15) goes down to 16k; the sweep writes every
    thread count's table on the grid of the first."""
    if is_talvoren_grid(first.threads, first.unit, first.sizes,
                        first.strides):
        return len(ROW_BYTES)
    return len(first.sizes)


def _warn_cut_tables(result):
    expected = _whole_rows(result.surfaces[0])
    for s in result.surfaces:
        if len(s.sizes) < expected:
            named = (s.kernel, s.threads) != (READ_KERNEL, 1)
            _warn(result, "the table%s ends after the %s row (%d of %d rows)"
                  % (" of " + surface_text(s.kernel, s.threads) if named
                     else "", s.labels[-1], len(s.sizes), expected))


def _line(lines, k):
    return lines[k] if k < len(lines) else None


def _parse_one_table(lines, i, name, ends_in_newline, result):
    kernel, threads, unit, strides = _table_head(lines, i, name, result)
    if (kernel, threads) in [surface_key(s) for s in result.surfaces]:
        _fail(name, i + 2, "one table per kernel and thread count",
              "a second of %s" % surface_text(kernel, threads))
    sizes, values, k = _table_rows(lines, i + HEAD_LINES, name, strides,
                                   ends_in_newline)
    result.surfaces.append(Surface(threads, sizes, strides, values, unit,
                                   kernel=kernel))
    return k


def _table_head(lines, i, name, result):
    """(kernel, threads, unit, strides) from a table's first three
    lines."""
    first = _line(lines, i)
    if not CLOCK_RE.fullmatch(first or ""):
        _fail(name, i + 1, "the clock-rate line '%s'" % CLOCK_SHOWN,
              _show(first))
    if result.clock_line is None:
        result.clock_line = first
    found = _line(lines, i + 1)
    title = TITLE_RE.fullmatch(found or "")
    if not title:
        _fail(name, i + 2, "the title '%s'" % TITLE_SHOWN,
              "end of input" if found is None else _show(found))
    if result.surfaces and title.group("unit") != result.unit():
        _fail(name, i + 2, "a title in %s as the first table's"
              % result.unit(), _show(found))
    header = _line(lines, i + 2)
    strides = None
    if header is not None and HEADER_RE.fullmatch(header):
        strides = [int(s[1:]) for s in header.strip("\t").split("\t")]
        if strides != sorted(set(strides)) or strides[-1] > MAX_STRIDE:
            strides = None
    if strides is None:
        _fail(name, i + 3, HEADER_SHOWN,
              "end of input" if header is None else _show(header))
    return (title.group("kernel") or READ_KERNEL,
            int(title.group("threads") or 1), title.group("unit"), strides)


def _table_rows(lines, k, name, strides, ends_in_newline):
    """(sizes, values, index of the line after the rows)."""
    sizes, values = [], []
    while k < len(lines) and lines[k] != "":
        size, row = _table_row(lines, k, name, strides, ends_in_newline,
                               sizes[-1] if sizes else None)
        sizes.append(size)
        values.append(row)
        k += 1
    if not sizes:
        _fail(name, k + 1, "a row such as %s" % ROW_LABELS[0],
              "end of input" if k >= len(lines) else "a blank line")
    return sizes, values, k


def _table_row(lines, k, name, strides, ends_in_newline, above):
    fields = lines[k].split("\t")
    label = fields[0]
    size = label_bytes(label)
    if above is None and (size is None or not is_size(size)):
        _fail(name, k + 1, "a row label such as %s" % ROW_LABELS[0],
              _show(label, EMPTY_FIELD))
    if above is not None and (label != row_label(above // 2) or
                              not is_size(size)):
        _fail(name, k + 1, "the row label %r" % row_label(above // 2),
              _show(label, EMPTY_FIELD))
    if fields[-1] == "":
        fields.pop()
    cells = fields[1:]
    if len(cells) != len(strides):
        if k == len(lines) - 1 and not ends_in_newline:
            _fail(name, k + 1, "a whole row of %d cells ending in a "
                  "newline" % len(strides),
                  "a ragged last line with %d cells" % len(cells))
        _fail(name, k + 1, "%d cells in the %s row"
              % (len(strides), label), "%d" % len(cells))
    return size, [_number(name, k + 1, cell, "column " + stride_label(s))
                  for s, cell in zip(strides, cells)]


def _cell_modes(grid, rows, strides):
    """{(row, column): [(figure, share)]} of the cells with two speeds."""
    return {(i, j): grid[(s, st)]["modes"]
            for i, s in enumerate(rows) for j, st in enumerate(strides)
            if grid[(s, st)].get("modes")}


def _modes_of(figures, shares):
    """[(figure, share)] of two speeds, or None unless there are two."""
    return list(zip(figures, shares)) if len(figures) == len(shares) == 2 \
        else None


def _surfaces_from_cells(cells, name, placements, unit):
    """Surfaces from cell records with kernel, threads, size_bytes, stride,
    figure and optionally pass figures, in the order the cells first name
    them; an incomplete last row is dropped."""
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
    surfaces, cut = [], False
    for (kernel, threads), grid in by_key.items():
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
                                kernel))
        surfaces[-1].modes = _cell_modes(grid, rows, strides)
    if not surfaces:
        raise InputError("%s: %s: expected measured cells, found none"
                         % (PROG, name))
    return surfaces, cut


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
        _fail(name, lineno, "threads from 1 to %d, a size_bytes %s and %s"
              % (MAX_CPU + 1, SIZE_SHOWN, STRIDE_SHOWN),
              _show(",".join(row[:4])))
    cell["at"] = ("%s:%d" % (name, lineno), "line %d" % lineno)
    cell["mb_s"] = _number(name, lineno, row[column["mb_s"]], "mb_s")
    if "bytes_per_cycle" in column:
        cell["bytes_per_cycle"] = _number(name, lineno,
                                          row[column["bytes_per_cycle"]],
                                          "bytes_per_cycle")
    if "pass_figures" in column and row[column["pass_figures"]]:
        cell["passes"] = [_number(name, lineno, f, "pass_figures")
                          for f in row[column["pass_figures"]].split(";")]
    if "mode_figures" in column and row[column["mode_figures"]]:
        cell["modes"] = _modes_of(
            [_number(name, lineno, f, "mode_figures")
             for f in row[column["mode_figures"]].split(";")],
            [_number(name, lineno, f, "mode_shares")
             for f in row[column.get("mode_shares", -1)].split(";")])
    try:
        cell["cpus"] = sorted(cpu_list(row[column["cpus"]]))
    except ValueError:
        _fail(name, lineno, "CPU numbers from 0 to %d such as 0,2-3 in "
              "cpus" % MAX_CPU,
              _show(row[column["cpus"]], EMPTY_FIELD))
    cell["kernel"] = _csv_kernel(row, column, name, lineno)
    return cell


def _csv_kernel(row, column, name, lineno):
    """The line's kernel; a CSV from before there were several has only
    the scalar read."""
    if "kernel" not in column:
        return READ_KERNEL
    kernel = row[column["kernel"]]
    if kernel not in KERNELS:
        _fail(name, lineno, "a kernel, %s, in kernel" % KERNELS_SHOWN,
              _show(kernel, EMPTY_FIELD))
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
        _fail(name, 1, "the header line '%s,...'" % CSV_HEADER,
              _show(",".join(header)))
    column = {key: n for n, key in enumerate(header)}
    cells, marker, comments = [], None, []
    for lineno, row in enumerate(rows[1:], start=2):
        if row and row[0].startswith("#"):
            marker = marker or INTERRUPTED_RE.fullmatch(",".join(row))
            comments.append(",".join(row))
            continue
        if len(row) != len(header):
            _fail(name, lineno, "%d fields" % len(header), "%d" % len(row))
        cells.append(_csv_cell(row, column, name, lineno))
    unit = _csv_unit(cells)
    for c in cells:
        c["figure"] = c["bytes_per_cycle" if unit == CYCLE_UNIT else "mb_s"]
    placements = {(c["kernel"], c["threads"]): c["cpus"] for c in cells}
    surfaces, cut = _surfaces_from_cells(cells, name, placements, unit)
    result = Result(name, surfaces, kind="csv")
    _mark_stopped(result, marker, cut)
    conditions.read_comments(comments, result)
    return result


_MISSING = object()


def _is_count(v):
    return isinstance(v, int) and not isinstance(v, bool) and v > 0


def _is_whole(v):
    return isinstance(v, int) and not isinstance(v, bool) and v >= 0


def _is_figure(v):
    # Compared, not converted: a 400-digit integer is no float.
    return isinstance(v, (int, float)) and not isinstance(v, bool) and \
        0 <= v <= MAX_FIGURE


def _is_cpus(v):
    try:
        return isinstance(v, str) and cpu_list(v) is not None
    except ValueError:
        return False


JSON_KINDS = {
    "an object": lambda v: isinstance(v, dict),
    "an array": lambda v: isinstance(v, list),
    "a string": lambda v: isinstance(v, str),
    "true or false": lambda v: isinstance(v, bool),
    "a positive whole number": _is_count,
    "a whole number": _is_whole,
    "a non-negative number": _is_figure,
    "a positive number": lambda v: _is_figure(v) and v > 0,
    "mb/s or bytes-per-cycle": lambda v: isinstance(v, str) and
    v in JSON_UNITS,
    "CPU numbers such as '0,2-3'": _is_cpus,
    KERNELS_SHOWN: lambda v: isinstance(v, str) and v in KERNELS,
    SIZE_SHOWN: lambda v: _is_count(v) and is_size(v),
    STRIDE_SHOWN: lambda v: _is_count(v) and v <= MAX_STRIDE,
    "a size up to %d" % MAX_SIZE: lambda v: _is_count(v) and v <= MAX_SIZE,
    "a thread count up to %d" % (MAX_CPU + 1):
    lambda v: _is_count(v) and v <= MAX_CPU + 1,
}


def _json_show(value):
    if value is _MISSING:
        return "none"
    if isinstance(value, dict):
        return "an object"
    if isinstance(value, list):
        return "an array"
    if isinstance(value, str):
        return "the string " + _show(value)
    return json.dumps(value)  # a number, NaN, Infinity, true, null


def _json_fail(name, what, kind, value):
    raise InputError("%s: %s: expected %s to be %s, found %s"
                     % (PROG, name, what, kind, _json_show(value)))


def _member(obj, key, kind, name, where, optional=False):
    """obj[key] when it is of the kind named; None when optional and
    absent; else raises InputError naming where's key."""
    value = obj.get(key, _MISSING)
    if value is _MISSING and optional:
        return None
    if value is _MISSING or not JSON_KINDS[kind](value):
        _json_fail(name, "%s's %s" % (where, key), kind, value)
    return value


def _items(obj, key, kind, name, where):
    """The array obj[key] (empty when absent), every item of the kind."""
    items = _member(obj, key, "an array", name, where, True) or []
    for item in items:
        if not JSON_KINDS[kind](item):
            _json_fail(name, "every item of %s's %s" % (where, key), kind,
                       item)
    return items


def _json_document(text, name):
    try:
        doc = json.loads(text)
    except (ValueError, RecursionError) as e:
        raise InputError("%s: %s: expected a %s JSON document, found "
                         "invalid JSON (%s)" % (PROG, name, SWEEP_NAME, e))
    if not isinstance(doc, dict):
        raise InputError("%s: %s: expected a %s JSON document (an object), "
                         "found %s" % (PROG, name, SWEEP_NAME,
                                       _json_show(doc)))
    program = doc.get("program")
    if not isinstance(program, dict) or program.get("name") != SWEEP_NAME \
            or not isinstance(doc.get("cells"), list):
        raise InputError("%s: %s: expected a %s JSON document, found "
                         "other JSON" % (PROG, name, SWEEP_NAME))
    return doc


def _json_machine(doc, name):
    """The machine with its caches checked, or None when not recorded."""
    machine = _member(doc, "machine", "an object", name, "the document",
                      True)
    for k, cache in enumerate(_items(machine or {}, "caches", "an object",
                                     name, "the machine")):
        where = "machine cache %d" % k
        _member(cache, "level", "a positive whole number", name, where)
        _member(cache, "type", "a string", name, where)
        _member(cache, "size_bytes", "a size up to %d" % MAX_SIZE, name,
                where)
        _items(cache, "instances", "CPU numbers such as '0,2-3'", name,
               where)
    return machine


def _json_unit(doc, name):
    options = _member(doc, "options", "an object", name, "the document",
                      True) or {}
    unit = _member(options, "unit", "mb/s or bytes-per-cycle", name,
                   "the options", True)
    return JSON_UNITS[unit or "mb/s"]


def _json_clock_line(doc, name):
    clock = _member(doc, "clock", "an object", name, "the document", True)
    mhz = _member(clock or {}, "used_mhz", "a positive number", name,
                  "the clock", True)
    return None if mhz is None else clock_line(mhz)


def _json_cell(c, k, name, unit):
    where = "cell %d" % k
    cell = {key: _member(c, key, kind, name, where) for key, kind in (
        ("threads", "a thread count up to %d" % (MAX_CPU + 1)),
        ("size_bytes", SIZE_SHOWN), ("stride", STRIDE_SHOWN))}
    cell["at"] = ("%s: %s" % (name, where), where)
    key = "bytes_per_cycle" if unit == CYCLE_UNIT else "mb_s"
    cell["figure"] = _member(c, key, "a non-negative number", name, where)
    cell["passes"] = _items(c, "pass_figures", "a non-negative number",
                            name, where)
    modes = _items(c, "modes", "an object", name, where)
    cell["modes"] = _modes_of(
        [_member(m, "figure", "a non-negative number", name, where)
         for m in modes],
        [_member(m, "share", "a non-negative number", name, where)
         for m in modes])
    cell["kernel"] = _member(c, "kernel", KERNELS_SHOWN, name, where, True)
    return cell


def _json_surfaces(doc, name):
    """[(kernel, threads)] of the surfaces in their order (the scalar read
    where a surface names no kernel), and {(kernel, threads): [cpu of each
    thread]}."""
    keys, placements = [], {}
    for k, s in enumerate(_items(doc, "surfaces", "an object", name,
                                 "the document")):
        where = "surface %d" % k
        key = (_member(s, "kernel", KERNELS_SHOWN, name, where, True)
               or READ_KERNEL,
               _member(s, "threads", "a positive whole number", name, where))
        keys.append(key)
        placements[key] = [
            _member(p, "cpu", "a whole number", name,
                    "%s thread %d" % (where, t))
            for t, p in enumerate(_items(s, "placement", "an object", name,
                                         where))]
    return keys, placements


def _json_kernels(cells, keys):
    """Gives each cell that names no kernel its surface's. The sweep lists
    the cells surface by surface in the surfaces' order, so a cell belongs
    to the first surface of its thread count, from the last cell's on,
    that does not hold its place yet."""
    at, held = 0, set()
    for c in cells:
        place = (c["size_bytes"], c["stride"])
        same = [k for k, key in enumerate(keys) if key[1] == c["threads"]]
        ahead = [k for k in same if k >= at] or same
        free = [k for k in ahead if (k, place) not in held]
        if c["kernel"] is None and (free or ahead):
            at = (free or ahead)[0]
            held.add((at, place))
            c["kernel"] = keys[at][0]
        c["kernel"] = c["kernel"] or READ_KERNEL


def parse_json(text, name):
    doc = _json_document(text, name)
    unit = _json_unit(doc, name)
    machine = _json_machine(doc, name)
    cells = [_json_cell(c, k, name, unit) for k, c in enumerate(
        _items(doc, "cells", "an object", name, "the document"))]
    keys, placements = _json_surfaces(doc, name)
    _json_kernels(cells, keys)
    surfaces, cut = _surfaces_from_cells(cells, name, placements, unit)
    result = Result(name, surfaces, _json_clock_line(doc, name), machine,
                    "json")
    interrupted = _member(doc, "interrupted", "true or false", name,
                          "the document", True)
    _mark_stopped(result, interrupted, cut)
    conditions.read_json(doc, result, name)
    return result


def parse_text(text, name):
    """Any result talvoren or talvoren-sweep writes, told by its first
    characters."""
    from .latency import parse_latency  # latency reads with this module
    from .pair_read import parse_pairs  # and so do CPU pairs
    pairs = parse_pairs(text, name)
    if pairs is not None:
        return pairs
    latency = parse_latency(text, name)
    if latency is not None:
        return latency
    stripped = text.lstrip()
    if stripped.startswith(("{", "[")):
        return parse_json(text, name)
    if stripped.startswith("threads,"):
        return parse_csv(text, name)
    return parse_tables(text, name)


def read_result(path):
    """The result in a file, or on standard input for '-'. Bytes that are
    not UTF-8 are kept as they are, so a message can show them."""
    name = "<stdin>" if path == "-" else path
    try:
        if path != "-":
            with open(path, "rb") as f:
                data = f.read()
        elif sys.stdin is None:
            raise OSError("standard input is closed")
        else:
            data = sys.stdin.buffer.read()
    except OSError as e:
        raise InputError("%s: %s: cannot read: %s"
                         % (PROG, name, e.strerror or e))
    if data.startswith(UTF16_BOMS) or b"\x00" in data[:2]:
        raise InputError("%s: %s: expected UTF-8 text, found UTF-16 (or "
                         "other binary data)" % (PROG, name))
    if data.startswith(UTF8_BOM):
        data = data[len(UTF8_BOM):]
    return parse_text(data.decode("utf-8", "surrogateescape"), name)


def format_surface(surface, clock):
    """A surface as a table in talvoren's layout."""
    return format_table(clock, surface.threads, surface.unit,
                        surface.strides, zip(surface.sizes, surface.values),
                        surface.kernel)


def machine_identity(result):
    """(processor, ((level, bytes) of each data or unified cache)) as the
    result records them, or None where it records no machine."""
    if not result.machine:
        return None
    caches = tuple(sorted((c.get("level"), c.get("size_bytes"))
                          for c in result.machine.get("caches", [])
                          if c.get("type") != INSTRUCTION_CACHE))
    return (result.machine.get("model"), caches)


def check_same_unit(first, other):
    if other.unit() != first.unit():
        raise InputError("%s: %s: expected figures in %s as in %s, found %s"
                         % (PROG, other.name, UNIT_LABELS[first.unit()],
                            first.name, UNIT_LABELS[other.unit()]))


def check_same_kernels(first, other):
    """Refuses a result of other kernels than the first's: their figures
    measure different work and are not to be set against each other."""
    if set(other.kernels()) != set(first.kernels()):
        raise InputError("%s: %s: expected the kernels of %s (%s), found %s"
                         % (PROG, other.name, first.name,
                            ", ".join(first.kernels()),
                            ", ".join(other.kernels())))


def _check_same_run(first, other):
    """Refuses another grid, unit, kernel or machine than the first's."""
    check_same_unit(first, other)
    check_same_kernels(first, other)
    if [(s.kernel, s.grid()) for s in other.surfaces] != \
            [(s.kernel, s.grid()) for s in first.surfaces]:
        raise InputError("%s: %s: expected the grid of %s (the same "
                         "thread counts, sizes and strides), found "
                         "another" % (PROG, other.name, first.name))
    difference = _machine_difference(first, other)
    if difference:
        raise InputError("%s: %s: expected a run on the machine of %s, "
                         "found another (%s)"
                         % (PROG, other.name, first.name, difference))


def _machine_difference(first, other):
    """What tells the other result's machine from the first's, as far as
    both record it; '' for nothing."""
    a, b = machine_identity(first), machine_identity(other)
    if a and b and a != b:
        return "processor or caches differ"
    ra, rb = first.clock_mhz(), other.clock_mhz()
    if ra and rb and abs(ra - rb) > MACHINE_RATE_AGREEMENT * ra:
        return "clock rate %.1f MHz against %.1f" % (rb, ra)
    return ""


def merge(results):
    """The per-cell median of several runs of one grid on one machine, with
    every run's figure kept as a pass, and the first clock line and machine
    any run has. Raises InputError when grids, units or machines differ."""
    first = results[0]
    for other in results[1:]:
        _check_same_run(first, other)
    surfaces = [_pooled([r.surfaces[k] for r in results])
                for k in range(len(first.surfaces))]
    # A table records no machine, and a CSV no clock line either.
    clock = next((r.clock_line for r in results if r.clock_line), None)
    machine = next((r.machine for r in results if r.machine), None)
    merged = Result("median of %d" % len(results), surfaces, clock, machine,
                    first.kind)
    # A median of cut-short runs is cut short too, and must say so.
    merged.interrupted = any(r.interrupted for r in results)
    merged.planned = max((r.planned for r in results if r.planned),
                         default=None)
    return merged


def interrupted_mark(result):
    """The line that ends an interrupted result's tables, or ''."""
    if not result.interrupted:
        return ""
    measured = sum(len(s.sizes) * len(s.strides) for s in result.surfaces)
    return INTERRUPTED_LINE % (measured, max(measured, result.planned or 0)) \
        + "\n"


def _pooled(runs):
    """Surfaces of one grid as one: every run's passes (or its figure) in
    each cell, the cell their median."""
    s = runs[0]

    def cell_passes(t, i, j):
        return t.passes[i][j] if t.passes else [t.values[i][j]]

    passes = [[[f for t in runs for f in cell_passes(t, i, j)]
               for j in range(len(s.strides))] for i in range(len(s.sizes))]
    values = [[statistics.median(c) for c in row] for row in passes]
    return Surface(s.threads, s.sizes, s.strides, values, s.unit, passes,
                   s.cpus, s.kernel)


def _subgrid(surface, sizes, strides):
    rows = [surface.sizes.index(s) for s in sizes]
    cols = [surface.strides.index(s) for s in strides]

    def pick(grid):
        return [[grid[i][j] for j in cols] for i in rows]

    return Surface(surface.threads, list(sizes), list(strides),
                   pick(surface.values), surface.unit,
                   pick(surface.passes) if surface.passes else None,
                   surface.cpus, surface.kernel)


def _left_out(tag, surface, sizes, strides):
    rows = [row_label(s) for s in surface.sizes if s not in sizes]
    columns = [stride_label(s) for s in surface.strides if s not in strides]
    return (["%s's rows %s" % (tag, ", ".join(rows))] if rows else []) + \
        (["%s's strides %s" % (tag, ", ".join(columns))] if columns else [])


def surface_key(surface):
    """What two surfaces must share to be compared: their kernel and thread
    count."""
    return surface.kernel, surface.threads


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
        picked.append((_subgrid(sa, sizes, strides),
                       _subgrid(sb, sizes, strides)))
    pair = [Result(r.name, [p[k] for p in picked], r.clock_line, r.machine,
                   r.kind) for k, r in enumerate((a, b))]
    return pair, "; ".join(left)
