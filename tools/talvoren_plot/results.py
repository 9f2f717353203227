"""Reading results into one model: talvoren's table, talvoren-sweep's tables
(one per thread count), CSV and JSON; merging runs of one grid; writing a
surface back as a table in talvoren's layout."""

import csv
import io
import json
import math
import re
import statistics
import sys

PROG = "talvoren-plot"

CLOCK_RE = re.compile(r"Clock frequency is approx\. (\d+(?:\.\d+)?) MHz")
TITLE_RE = re.compile(r"Memory talvoren(?:, (\d+) threads)? "
                      r"\((MB/sec|bytes/cycle)\)")
HEADER_RE = re.compile(r"\t(?:s\d+\t)+")
LABEL_RE = re.compile(r"(\d+)([km])")
CSV_HEADER = ("threads,cpus,size_bytes,stride,mb_s,min_cycles,samples,"
              "converged")
SWEEP_NAME = "talvoren-sweep"

KIB = 1 << 10
MIB = 1 << 20
SMALLEST_ROW = 16 * KIB  # a whole run reaches it
MACHINE_RATE_AGREEMENT = 0.01


class InputError(Exception):
    """Malformed input: the message is the whole line to print."""


class Surface:
    """One thread count's grid: rows of working sets (largest first) by
    strides, the figure per cell, and where known every pass's figure and
    the cells' spreads."""

    def __init__(self, threads, sizes, strides, values, unit="MB/sec",
                 passes=None, cpus=None):
        self.threads = threads
        self.sizes = sizes
        self.labels = [row_label(s) for s in sizes]
        self.strides = strides
        self.values = values  # [[float]] rows x strides
        self.unit = unit
        self.passes = passes  # [[[float]]] or None
        self.cpus = cpus  # [int] or None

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
        self.warnings = []

    def clock_mhz(self):
        m = CLOCK_RE.fullmatch(self.clock_line or "")
        return float(m.group(1)) if m else None

    def title(self):
        return self.clock_line or "%s %s" % (SWEEP_NAME, self.kind)


def row_label(size):
    """'128m', '1024k', '16k': megabytes above one mebibyte."""
    return "%dm" % (size // MIB) if size > MIB else "%dk" % (size // KIB)


def label_bytes(label):
    m = LABEL_RE.fullmatch(label)
    if not m:
        return None
    return int(m.group(1)) * (MIB if m.group(2) == "m" else KIB)


def spread_of(values):
    if len(values) < 2:
        return 0.0
    m = statistics.median(values)
    return (max(values) - min(values)) / m if m > 0 else 0.0


def _show(text):
    return repr(text) if text else "an empty line"


def _fail(name, lineno, expected, found):
    raise InputError("%s: %s:%d: expected %s, found %s"
                     % (PROG, name, lineno, expected, found))


def _number(name, lineno, text, what):
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is None or not math.isfinite(value) or value < 0:
        _fail(name, lineno, "a non-negative number in %s" % what, _show(text))
    return value


def _cut_warning(name, surface, what):
    last = surface.sizes[-1]
    if last <= SMALLEST_ROW:
        return None
    expected = int(math.log2(surface.sizes[0] // SMALLEST_ROW)) + 1
    return ("%s: %s: warning: the %s ends after the %s row (%d of %d rows); "
            "plotting what is there"
            % (PROG, name, what, row_label(last), len(surface.sizes),
               expected))


def parse_tables(text, name):
    """One table of talvoren's, or talvoren-sweep's tables separated by
    blank lines. Returns a Result; raises InputError naming FILE:LINE."""
    lines = text.split("\n")
    ends_with_newline = text.endswith("\n")
    if ends_with_newline:
        lines.pop()
    while len(lines) > 3 and lines[-1].strip() == "":
        lines.pop()
        ends_with_newline = True
    lines = [line.rstrip("\r") for line in lines]
    if not text:
        _fail(name, 1, "the clock-rate line 'Clock frequency is approx. N "
                       "MHz'", "empty input")
    result = Result(name, [], kind="table")
    i = 0
    while i < len(lines):
        i = _parse_one_table(lines, i, name, ends_with_newline, result)
        if i < len(lines):
            if lines[i] != "":
                _fail(name, i + 1, "a blank line between tables",
                      _show(lines[i]))
            i += 1
    return result


def _parse_one_table(lines, i, name, ends_with_newline, result):
    def line(k):
        return lines[k] if k < len(lines) else None

    first = line(i)
    if not CLOCK_RE.fullmatch(first or ""):
        _fail(name, i + 1, "the clock-rate line 'Clock frequency is "
                           "approx. N MHz'", _show(first))
    if result.clock_line is None:
        result.clock_line = first
    title = TITLE_RE.fullmatch(line(i + 1) or "")
    if not title:
        found = line(i + 1)
        _fail(name, i + 2, "the title 'Memory talvoren (MB/sec)'",
              "end of input" if found is None else _show(found))
    threads = int(title.group(1) or 1)
    header = line(i + 2)
    strides = None
    if header is not None and HEADER_RE.fullmatch(header):
        strides = [int(s[1:]) for s in header.strip("\t").split("\t")]
        if strides != sorted(set(strides)) or strides[0] < 1:
            strides = None
    if strides is None:
        _fail(name, i + 3, "the header of strides s1 to s15, each followed "
                           "by a tab",
              "end of input" if header is None else _show(header))

    sizes, values = [], []
    k = i + 3
    while k < len(lines) and lines[k] != "":
        raw = lines[k]
        fields = raw.split("\t")
        label = fields[0]
        want = row_label(sizes[-1] // 2) if sizes else None
        size = label_bytes(label)
        if want is None and (size is None or size & (size - 1)):
            _fail(name, k + 1, "a row label such as 128m", _show(label))
        if want is not None and label != want:
            _fail(name, k + 1, "the row label %r" % want, _show(label))
        if fields[-1] == "":
            fields.pop()
        cells = fields[1:]
        if len(cells) != len(strides):
            if k == len(lines) - 1 and not ends_with_newline:
                _fail(name, k + 1, "a whole row of %d cells ending in a "
                      "newline" % len(strides),
                      "a ragged last line with %d cells" % len(cells))
            _fail(name, k + 1, "%d cells in the %s row"
                  % (len(strides), label), "%d" % len(cells))
        values.append([_number(name, k + 1, cell, "column s%d" % s)
                       for s, cell in zip(strides, cells)])
        sizes.append(size)
        k += 1
    if not sizes:
        _fail(name, k + 1, "a row such as 128m",
              "end of input" if k >= len(lines) else "a blank line")
    unit = title.group(2)
    surface = Surface(threads, sizes, strides, values, unit)
    result.surfaces.append(surface)
    warning = _cut_warning(name, surface, "table")
    if warning:
        result.warnings.append(warning)
    return k


def _surfaces_from_cells(cells, name, placements):
    """Surfaces from cell records with threads, size_bytes, stride, mb_s
    and optionally pass figures; an incomplete last row is dropped."""
    by_threads = {}
    for c in cells:
        by_threads.setdefault(c["threads"], {})[(c["size_bytes"],
                                                 c["stride"])] = c
    surfaces, cut = [], False
    for threads, grid in by_threads.items():
        sizes = sorted({s for s, _ in grid}, reverse=True)
        strides = sorted({st for _, st in grid})
        rows = [s for s in sizes
                if all((s, st) in grid for st in strides)]
        if rows != sizes[:len(rows)] or len(rows) < len(sizes):
            cut = True
        if not rows:
            continue
        values = [[grid[(s, st)]["mb_s"] for st in strides] for s in rows]
        passes = [[grid[(s, st)].get("passes") or [grid[(s, st)]["mb_s"]]
                   for st in strides] for s in rows]
        surfaces.append(Surface(threads, rows, strides, values, "MB/sec",
                                passes, placements.get(threads)))
    if not surfaces:
        raise InputError("%s: %s: expected measured cells, found none"
                         % (PROG, name))
    return surfaces, cut


def parse_csv(text, name):
    rows = list(csv.reader(io.StringIO(text)))
    header = rows[0] if rows else []
    if ",".join(header[:8]) != CSV_HEADER:
        _fail(name, 1, "the header line '%s,...'" % CSV_HEADER,
              _show(",".join(header)))
    at = {key: n for n, key in enumerate(header)}
    cells, interrupted = [], False
    for lineno, row in enumerate(rows[1:], start=2):
        if row and row[0].startswith("#"):
            interrupted = interrupted or "interrupted" in row[0]
            continue
        if len(row) != len(header):
            _fail(name, lineno, "%d fields" % len(header), "%d" % len(row))
        try:
            cell = {"threads": int(row[at["threads"]]),
                    "size_bytes": int(row[at["size_bytes"]]),
                    "stride": int(row[at["stride"]])}
        except ValueError:
            _fail(name, lineno, "whole numbers for threads, size and stride",
                  _show(",".join(row[:4])))
        cell["mb_s"] = _number(name, lineno, row[at["mb_s"]], "mb_s")
        if "pass_figures" in at and row[at["pass_figures"]]:
            cell["passes"] = [_number(name, lineno, f, "pass_figures")
                              for f in row[at["pass_figures"]].split(";")]
        cells.append((cell, row[at["cpus"]]))
    placements = {c["threads"]: [int(x) for x in cpus.split(",") if x]
                  for c, cpus in cells}
    surfaces, cut = _surfaces_from_cells([c for c, _ in cells], name,
                                         placements)
    result = Result(name, surfaces, kind="csv")
    result.interrupted = interrupted
    if interrupted or cut:
        result.warnings.append("%s: %s: warning: the run was cut short; "
                               "plotting what is there" % (PROG, name))
    return result


def parse_json(text, name):
    try:
        doc = json.loads(text)
    except ValueError as e:
        raise InputError("%s: %s: expected a %s JSON document, found "
                         "invalid JSON (%s)" % (PROG, name, SWEEP_NAME, e))
    if not isinstance(doc, dict) or not isinstance(doc.get("cells"), list) \
            or (doc.get("program") or {}).get("name") != SWEEP_NAME:
        raise InputError("%s: %s: expected a %s JSON document, found "
                         "other JSON" % (PROG, name, SWEEP_NAME))
    cells = []
    try:
        for c in doc["cells"]:
            cells.append({"threads": int(c["threads"]),
                          "size_bytes": int(c["size_bytes"]),
                          "stride": int(c["stride"]),
                          "mb_s": float(c["mb_s"]),
                          "passes": [float(f) for f in
                                     c.get("pass_figures") or []]
                          if doc.get("options", {}).get("unit") != "bytes-"
                          "per-cycle" else None})
        placements = {int(s["threads"]): [int(p["cpu"])
                                          for p in s["placement"]]
                      for s in doc.get("surfaces", [])}
    except (KeyError, TypeError, ValueError) as e:
        raise InputError("%s: %s: expected cells with threads, size_bytes, "
                         "stride and mb_s, found a cell without %s"
                         % (PROG, name, e))
    surfaces, cut = _surfaces_from_cells(cells, name, placements)
    clock = doc.get("clock", {}).get("used_mhz")
    clock_line = ("Clock frequency is approx. %.1f MHz" % clock
                  if isinstance(clock, (int, float)) else None)
    result = Result(name, surfaces, clock_line, doc.get("machine"), "json")
    result.interrupted = bool(doc.get("interrupted"))
    if result.interrupted or cut:
        result.warnings.append("%s: %s: warning: the run was cut short; "
                               "plotting what is there" % (PROG, name))
    return result


def parse_text(text, name):
    """Any result talvoren or talvoren-sweep writes, told by its first
    characters."""
    stripped = text.lstrip()
    if stripped.startswith("{"):
        return parse_json(text, name)
    if stripped.startswith("threads,"):
        return parse_csv(text, name)
    return parse_tables(text, name)


def read_result(path):
    """The result in a file, or on standard input for '-'."""
    if path == "-":
        return parse_text(sys.stdin.read(), "<stdin>")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as e:
        raise InputError("%s: %s: cannot read: %s"
                         % (PROG, path, e.strerror or e))
    return parse_text(text, path)


def format_table(surface, clock_line):
    """A surface as a table in talvoren's layout."""
    title = "Memory talvoren%s (%s)" % (
        "" if surface.threads == 1 else ", %d threads" % surface.threads,
        surface.unit)
    pattern = "%.0f\t" if surface.unit == "MB/sec" else "%.2f\t"
    out = [clock_line, title,
           "\t" + "".join("s%d\t" % s for s in surface.strides)]
    for label, row in zip(surface.labels, surface.values):
        out.append(label + "\t" + "".join(pattern % v for v in row))
    return "\n".join(out) + "\n"


def _machine_of(result):
    """What identifies the machine a result came from, as far as it says."""
    if result.machine:
        caches = sorted((c.get("level"), c.get("type"), c.get("size_bytes"))
                        for c in result.machine.get("caches", []))
        return ("model", result.machine.get("model"), tuple(caches))
    return None


def merge(results):
    """The per-cell median of several runs of one grid on one machine, with
    every run's figure kept as a pass. Raises InputError when grids or
    machines differ."""
    first = results[0]
    for other in results[1:]:
        if [s.grid() for s in other.surfaces] != \
                [s.grid() for s in first.surfaces]:
            raise InputError("%s: %s: expected the grid of %s (the same "
                             "thread counts, sizes and strides), found "
                             "another" % (PROG, other.name, first.name))
        a, b = _machine_of(first), _machine_of(other)
        ra, rb = first.clock_mhz(), other.clock_mhz()
        if (a and b and a != b) or (ra and rb and abs(ra - rb) >
                                    MACHINE_RATE_AGREEMENT * ra):
            raise InputError("%s: %s: expected a run on the machine of %s, "
                             "found another (%s)"
                             % (PROG, other.name, first.name,
                                "processor or caches differ" if a != b
                                else "clock rate %.1f MHz against %.1f"
                                % (rb, ra)))
    surfaces = []
    for k, s in enumerate(first.surfaces):
        passes = [[[] for _ in s.strides] for _ in s.sizes]
        for r in results:
            t = r.surfaces[k]
            for i in range(len(s.sizes)):
                for j in range(len(s.strides)):
                    passes[i][j] += (t.passes[i][j] if t.passes
                                     else [t.values[i][j]])
        values = [[statistics.median(c) for c in row] for row in passes]
        surfaces.append(Surface(s.threads, s.sizes, s.strides, values,
                                s.unit, passes, s.cpus))
    merged = Result("median of %d" % len(results), surfaces,
                    first.clock_line, first.machine, first.kind)
    return merged
