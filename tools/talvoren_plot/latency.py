"""Latency results of talvoren-sweep: the chase's tables, CSV and JSON
(latency by working set, one line per stride, order and thread count) and
latency under load (the chaser's latency against the loaders' MB/s); their
summary per cache level and their pictures. Latency is never merged or
compared with throughput."""

import csv
import io
import os
import re
import statistics
from types import SimpleNamespace

from . import layout
from .bounds import (MAX_SIZE, MAX_STRIDE, MAX_THREADS, SIZE_SHOWN,
                     STRIDE_SHOWN, header_strides, is_size, number, whole)
from .errors import PROG, InputError, fail, show
from .json_fields import items, member, mode_figures
from .log_axis import plain_log_axis
from .model import INTERRUPTED_RE, mark_stopped
from .summary import (align, format_size, levels, rows_text,
                      threads_sharing)
from .read_json import decode
from .table import CLOCK_RE, label_bytes, row_label
from .whole_numbers import whole_or_none

NS_FORMAT = "%.1f"
LATENCY_UNIT = "ns"  # what a latency figure is in
TITLE_RE = re.compile(r"Memory talvoren latency(?:, (sequential))?"
                      r"(?:, ([1-9][0-9]*) threads)? \(ns\)")
LOAD_TITLE_RE = re.compile(r"Memory talvoren latency under load, (.*) \(ns\)")
LOAD_HEADER = "loaders\tdelay\tns\tcycles\tMB/s\t"
# Since the points are read in rounds: the range of their rounds and the
# mark of a point that falls below one under lighter load.
LOAD_ROUNDS_HEADER = LOAD_HEADER + "min\tmax\tfalls\t"
LOAD_CSV_START = "loaders,"
# The line that ends the table or CSV of an interrupted run under load.
LOAD_INTERRUPTED_RE = re.compile(
    r"# interrupted: ([0-9]+) of ([0-9]+) points measured")
CHASE = "chase"
RANDOM = "random"
MIXED = ("%s: %s: holds throughput and latency, expected one of them (run "
         "the chase apart from the bandwidth kernels)")
# Marks beside the lines, for the legend: a bar over each working set's
# passes, a ring around one that reads at two speeds.
SPREAD_MARK, TWO_SPEEDS_MARK = "spread", "two speeds"
MARK_STYLES = {
    SPREAD_MARK: dict(color="grey", marker="|", markersize=10,
                      linestyle="none", label="bar: fastest to slowest pass"),
    TWO_SPEEDS_MARK: dict(marker="o", markersize=10, markerfacecolor="none",
                          markeredgecolor="black", linestyle="none",
                          label="ringed: two speeds, each a dash")}
# A load point's bar, where it has rounds.
ROUNDS_MARK = "bar: fastest to slowest round"
# The picture, laid out in inches (see layout): its width, the panel's
# height, its sides (the figures and their unit at the left), and under it
# the working sets (turned) and the axis's label.
FIGURE_INCHES, PANEL_INCHES = 10.0, 5.2
SIDE_INCHES = (0.9, 0.3)
LABELS_INCHES = 0.8
TITLE_POINTS = 12
TITLE_GAP_POINTS = 8
REFUSED = ("%s: latency results are never compared with throughput, "
           "expected latency results alone")
# What was given is latency alone: what --merge takes is another kind.
MERGE_REFUSED = ("%s: latency results are never merged, expected throughput "
                 "results (--merge is for throughput)")


class Line:
    """One latency curve: working sets (largest first) and their ns, core
    cycles where the input has them, and per working set the ns of every
    pass ([] where not recorded) and the two speeds the sweep found (None
    for one)."""

    def __init__(self, threads, stride, order, sizes, ns, cycles=None,
                 passes=None, modes=None):
        self.threads, self.stride, self.order = threads, stride, order
        self.sizes, self.ns, self.cycles = sizes, ns, cycles
        self.passes = passes or [[] for _ in sizes]
        self.modes = modes or [None for _ in sizes]

    def label(self):
        text = "stride %d, %s" % (self.stride, self.order)
        return text if self.threads == 1 else "%s, %d threads" % (
            text, self.threads)


class LatencyResult:
    """Latency lines (kind "latency") or load points (kind "load"), with
    the machine a JSON result records."""

    def __init__(self, name, kind, lines=None, points=None, machine=None,
                 clock_line=None):
        self.name, self.kind = name, kind
        self.lines, self.points = lines or [], points or []
        self.machine, self.clock_line = machine, clock_line
        # What a load run's points share: working set, stride, order and
        # the loaders' kernel, as the sweep's table titles them.
        self.setting = ""
        self.warnings = []
        self.gaps = []  # what the input lacks of its run (see model.warn)
        self.interrupted = False


def _lines_of(cells, spreads=None):
    """Lines from cells of (threads, stride, order, size, ns, cycles), and
    where given the (passes, modes) of each cell in spreads."""
    groups = {}
    for k, (threads, stride, order, size, ns, cycles) in enumerate(cells):
        passes, modes = spreads[k] if spreads else ([], None)
        groups.setdefault((threads, stride, order), []).append(
            (size, ns, cycles, passes, modes))
    lines = []
    for (threads, stride, order), rows in groups.items():
        rows.sort(key=lambda row: row[0], reverse=True)
        size, ns, cycles, passes, modes = (list(c) for c in zip(*rows))
        lines.append(Line(threads, stride, order, size, ns,
                          None if None in cycles else cycles, passes, modes))
    return lines


def _table_head(lines, i, name):
    """(order, threads, strides) of the chase's table from line i on."""
    if not CLOCK_RE.fullmatch(lines[i]):
        fail(name, i + 1, "the clock-rate line", show(lines[i]))
    found = lines[i + 1] if i + 1 < len(lines) else ""
    title = TITLE_RE.fullmatch(found)
    if not title:
        fail(name, i + 2, "the title 'Memory talvoren latency (ns)'",
             show(found))
    threads = whole_or_none(title.group(2) or "1", MAX_THREADS)
    if threads is None:
        fail(name, i + 2, "a title of 1 to %d threads" % MAX_THREADS,
             show(found))
    header = lines[i + 2] if i + 2 < len(lines) else ""
    strides = header_strides(header)
    if strides is None:
        fail(name, i + 3, "the header of strides, each once and at most "
             "s%d" % MAX_STRIDE, show(header))
    return title.group(1) or RANDOM, threads, strides


def _table_lines(text, name):
    lines = [line.rstrip("\r") for line in text.split("\n")]
    cells, i = [], 0
    while i < len(lines) and lines[i].strip():
        order, threads, strides = _table_head(lines, i, name)
        i += 3
        while i < len(lines) and lines[i].strip() and \
                not lines[i].startswith("#"):
            cells += _table_row(lines[i], i + 1, name, strides, threads,
                                order)
            i += 1
        while i < len(lines) and not lines[i].strip():
            i += 1
        if i < len(lines) and lines[i].startswith("#"):
            break
    return cells


def _table_row(line, lineno, name, strides, threads, order):
    fields = line.rstrip("\t").split("\t")
    size = label_bytes(fields[0])
    if size is None or not is_size(size):
        fail(name, lineno, "a row label such as 128m", show(fields[0]))
    if len(fields) - 1 != len(strides):
        fail(name, lineno, "%d cells in the %s row" % (len(strides),
                                                       fields[0]),
              "%d" % (len(fields) - 1))
    return [(threads, s, order, size,
             number(name, lineno, f, "column s%d" % s), None)
            for s, f in zip(strides, fields[1:])]


def _load_point(loaders, delay, ns, cycles, mb_s, low=None, high=None,
                falls=False):
    """One point under load; low and high, the range of its rounds, are
    None in a file from before the rounds."""
    return dict(loaders=loaders, delay=delay, ns=ns, cycles=cycles,
                mb_s=mb_s, low=low, high=high, falls=falls)


def _load_table(text, name):
    lines = [line.rstrip("\r") for line in text.split("\n")]
    header = lines[2] if len(lines) > 2 else ""
    if header not in (LOAD_HEADER, LOAD_ROUNDS_HEADER):
        fail(name, 3, "the header %r" % LOAD_ROUNDS_HEADER, show(header))
    heads = header.rstrip("\t").split("\t")
    points = []
    for k, line in enumerate(lines[3:], start=4):
        if not line.strip() or line.startswith("#"):
            continue
        f = line.rstrip("\t").split("\t")
        if len(f) != len(heads):
            fail(name, k, "%d fields" % len(heads), "%d" % len(f))
        v = [whole(name, k, f[0], heads[0], MAX_THREADS),
             whole(name, k, f[1], heads[1])] + \
            [number(name, k, x, h) for x, h in zip(f[2:7], heads[2:])]
        points.append(_load_point(*v, falls=len(f) > 7 and f[7] == "yes"))
    result = LatencyResult(name, "load", points=_measured(points, name),
                           clock_line=lines[0])
    title = LOAD_TITLE_RE.fullmatch(lines[1])
    result.setting = title.group(1) if title else ""
    return result


def _csv_latency(text, name):
    rows = list(csv.DictReader(io.StringIO(text)))
    cells, spreads, other = [], [], False
    for k, row in enumerate(rows, start=2):
        if (row["threads"] or "").startswith("#"):
            continue
        _check_fields(row, k, name)
        if row.get("kernel") != CHASE:
            other = True
            continue
        cells.append((whole(name, k, row["threads"], "threads",
                            MAX_THREADS, least=1),
                      whole(name, k, row["stride"], "stride", MAX_STRIDE,
                            least=1),
                      _text(name, k, row.get("order"), "order"),
                      _size(name, k, row["size_bytes"]),
                      number(name, k, row["ns_per_load"], "ns_per_load"),
                      number(name, k, row["core_cycles_per_load"],
                              "core_cycles_per_load")))
        spreads.append(_csv_spread(row, name, k))
    if cells and other:
        raise InputError(MIXED % (PROG, name))
    return LatencyResult(name, "latency", _lines_of(cells, spreads)) \
        if cells else None


def _csv_numbers(row, key, name, lineno):
    """The ';'-separated figures of a CSV field, [] where empty or
    missing."""
    text = row.get(key) or ""
    return [number(name, lineno, f, key) for f in text.split(";")] \
        if text else []


def _csv_spread(row, name, lineno):
    """(ns of every pass, [(ns, share)] of two speeds or None) of a CSV
    line."""
    figures = _csv_numbers(row, "mode_figures", name, lineno)
    shares = _csv_numbers(row, "mode_shares", name, lineno)
    return (_csv_numbers(row, "pass_figures", name, lineno),
            _two_speeds(figures, shares))


def _two_speeds(figures, shares):
    return list(zip(figures, shares)) if len(figures) == len(shares) == 2 \
        else None


def _check_fields(row, lineno, name):
    """Refuses a CSV line of more or fewer fields than the header's."""
    if None in row or None in row.values():
        found = len([v for k, v in row.items() if k and v is not None]) + \
            len(row.get(None) or [])
        fail(name, lineno, "%d fields" % len([k for k in row if k]),
             "%d" % found)


def _size(name, lineno, text):
    size = whole_or_none(text, MAX_SIZE)
    if size is None or not is_size(size):
        fail(name, lineno, "%s in size_bytes" % SIZE_SHOWN,
             show(text, "nothing"))
    return size


def _text(name, lineno, text, what):
    if not text:
        fail(name, lineno, "a word in %s" % what, show(text, "nothing"))
    return text


def _csv_load(text, name):
    points, shared = [], []
    for k, row in enumerate(csv.DictReader(io.StringIO(text)), start=2):
        if (row["loaders"] or "").startswith("#"):
            continue
        _check_fields(row, k, name)
        # What the title is made of, where recorded.
        shared.append(dict(
            size_bytes=_size(name, k, row["size_bytes"])
            if "size_bytes" in row else None,
            stride=whole(name, k, row["stride"], "stride", MAX_STRIDE,
                         least=1) if "stride" in row else None,
            order=row.get("order"), load_kernel=row.get("load_kernel")))
        rounds = row.get("ns_min") is not None
        points.append(_load_point(
            whole(name, k, row["loaders"], "loaders", MAX_THREADS),
            whole(name, k, row["load_delay_cycles"], "load_delay_cycles"),
            number(name, k, row["ns_per_load"], "ns_per_load"),
            number(name, k, row["core_cycles_per_load"],
                   "core_cycles_per_load"),
            number(name, k, row["load_mb_s"], "load_mb_s"),
            number(name, k, row["ns_min"], "ns_min") if rounds else None,
            number(name, k, row["ns_max"], "ns_max") if rounds else None,
            row.get("below_lighter_load") == "yes"))
    result = LatencyResult(name, "load", points=_measured(points, name))
    result.setting = load_setting(shared)
    return result


def _measured(points, name):
    """The points of a table or CSV under load; raises InputError for none
    (a run stopped before its first point)."""
    if not points:
        raise InputError("%s: %s: expected measured points under load, "
                         "found none" % (PROG, name))
    return points


def _json_latency(doc, name):
    if not isinstance(doc, dict):
        return None
    machine = doc.get("machine")
    if doc.get("load_points"):
        points = items(doc, "load_points", "an object", name, "the document")
        result = LatencyResult(name, "load", points=[
            _json_point(p, k, name) for k, p in enumerate(points)],
            machine=machine)
        result.setting = load_setting(points)
        return result
    cells = doc.get("cells")
    if not isinstance(cells, list) or \
            not all(isinstance(c, dict) for c in cells):
        return None  # the JSON reader names what is wrong
    chase = [c for c in cells if c.get("kernel") == CHASE]
    if not chase:
        return None
    if len(chase) < len(cells):
        raise InputError(MIXED % (PROG, name))
    return LatencyResult(name, "latency", _lines_of(
        [_json_chase_cell(c, k, name) for k, c in enumerate(chase)],
        [_json_spread(c, name, k) for k, c in enumerate(chase)]),
        machine=machine)

def _json_chase_cell(c, k, name):
    """(threads, stride, order, size, ns, cycles) of a chase cell, each of
    its kind."""
    where = "cell %d" % k
    return tuple(member(c, key, kind, name, where) for key, kind in (
        ("threads", "a thread count up to %d" % MAX_THREADS),
        ("stride", STRIDE_SHOWN), ("order", "a string"),
        ("size_bytes", SIZE_SHOWN), ("ns_per_load", "a non-negative number"),
        ("core_cycles_per_load", "a non-negative number")))


def _json_point(p, k, name):
    where = "load point %d" % k
    got = {key: member(p, key, kind, name, where) for key, kind in (
        ("loaders", "a whole number"), ("load_delay_cycles", "a whole number"),
        ("ns_per_load", "a non-negative number"),
        ("core_cycles_per_load", "a non-negative number"),
        ("load_mb_s", "a non-negative number"))}
    # The range of the point's rounds, in a result read in rounds.
    ranged = {key: member(p, key, "a non-negative number", name, where)
              for key in ("ns_min", "ns_max") if key in p}
    # What the title is made of, where recorded.
    for key, kind in (("size_bytes", SIZE_SHOWN), ("stride", STRIDE_SHOWN),
                      ("load_kernel", "a string"), ("order", "a string")):
        member(p, key, kind, name, where, optional=True)
    return _load_point(got["loaders"], got["load_delay_cycles"],
                       got["ns_per_load"], got["core_cycles_per_load"],
                       got["load_mb_s"], ranged.get("ns_min"),
                       ranged.get("ns_max"),
                       p.get("below_lighter_load") is True)


def _json_spread(cell, name, k):
    """(ns of every pass, [(ns, share)] of two speeds or None) of a JSON
    chase cell."""
    where = "cell %d" % k
    passes = items(cell, "pass_figures", "a non-negative number", name,
                   where)
    return passes, _two_speeds(*mode_figures(cell, name, where))


def _text_marker(text):
    """The interrupted marker ending a table or CSV (of cells, or of
    points under load), or None."""
    last = text.rstrip().split("\n")[-1].rstrip("\r")
    return INTERRUPTED_RE.fullmatch(last) or \
        LOAD_INTERRUPTED_RE.fullmatch(last)


def parse_latency(text, name):
    """The latency result text holds, or None for any other result; one
    a signal stopped is marked, and warns, as a throughput result does."""
    if text.lstrip().startswith(("{", "[")):
        return parse_latency_document(decode(text, name), name)
    result = _parse_latency(text, name)
    if result is not None:
        mark_stopped(result, _text_marker(text), False)
    return result


def parse_latency_document(doc, name):
    """The latency result of a decoded JSON document, or None for any
    other document; marked when a signal stopped it."""
    result = _json_latency(doc, name)
    if result is not None:
        mark_stopped(result, isinstance(doc, dict) and
                     doc.get("interrupted") is True, False)
    return result


def _parse_latency(text, name):
    stripped = text.lstrip()
    if stripped.startswith(LOAD_CSV_START):
        return _csv_load(text, name)
    if stripped.startswith("threads,"):
        head = stripped.split("\n", 1)[0].split(",")
        return _csv_latency(text, name) if "ns_per_load" in head else None
    second = (text.split("\n") + ["", ""])[1].rstrip("\r")
    if LOAD_TITLE_RE.fullmatch(second):
        return _load_table(text, name)
    if TITLE_RE.fullmatch(second):
        return LatencyResult(name, "latency",
                             _lines_of(_table_lines(text, name)),
                             clock_line=text.split("\n", 1)[0])
    return None


def is_latency(result):
    return isinstance(result, LatencyResult)


def refuse_mixing(results, merging):
    """InputError unless the results are all latency and none is merged."""
    if merging:
        raise InputError(MERGE_REFUSED % PROG)
    if not all(is_latency(r) for r in results):
        raise InputError(REFUSED % PROG)
    if len({r.kind for r in results}) > 1:
        raise InputError("%s: latency by working set and latency under load "
                         "are drawn apart, expected one kind" % PROG)


def _fmt(value):
    return "-" if value is None else NS_FORMAT % value


def _median(values):
    return statistics.median(values) if values else None


def _line_levels(line, caches, sharing):
    unit = SimpleNamespace(threads=line.threads, cpus=None, found=None)
    return levels(caches, line.sizes,
                  lambda level: threads_sharing(level, unit, sharing))


def latency_summary(results, caches, sharing):
    """Per level and line: the median ns and core cycles of its rows."""
    blocks = []
    for r in results:
        if r.kind == "load":
            blocks.append(load_summary(r))
            continue
        for line in r.lines:
            body = []
            for name, size, rows in _line_levels(line, caches, sharing):
                cyc = [line.cycles[i] for i in rows] if line.cycles else []
                body.append([name, format_size(size) if size else "-",
                             rows_text([row_label(s) for s in line.sizes],
                                       rows),
                             _fmt(_median([line.ns[i] for i in rows])),
                             _fmt(_median(cyc))])
            head = ["level", "cache", "rows", "ns", "cycles"]
            blocks.append("%s: %s\n" % (r.name, line.label()) +
                          "\n".join(align(head, body, {0, 1, 2})) + "\n")
    return "\n".join(blocks)


def load_summary(result):
    """A line per point; from rounds, with their range and a mark where
    the curve falls as the load grows beyond it."""
    rounds = any(p["low"] is not None for p in result.points)
    head = ["loaders", "delay", "MB/s", "ns", "cycles"] + (
        ["range", "falls"] if rounds else [])
    body = []
    for p in result.points:
        row = ["%d" % p["loaders"], "%d" % p["delay"], "%.0f" % p["mb_s"],
               _fmt(p["ns"]), _fmt(p["cycles"])]
        if rounds:
            row += ["-" if p["low"] is None else "%s-%s" % (
                _fmt(p["low"]), _fmt(p["high"])),
                    "yes" if p["falls"] else "no"]
        body.append(row)
    return "%s: latency under load\n" % result.name + \
        "\n".join(align(head, body, set())) + "\n"


def draw(plt, results, caches, sharing, note):
    """The figure: latency against working set, log-log, the caches
    named above it; or latency against the loaders' MB/s, a curve per
    loader count; one result's file named under the title, the note on
    the caches under the axis's label."""
    lines = results[0].kind != "load"
    lay = layout.Layout(plt, FIGURE_INCHES, 1, 1, *SIDE_INCHES)
    width = lay.slot_inches(0, 0)
    title = layout.wrapped(
        (_lines_title() if lines else _load_title(results)) +
        ("\n%s" % os.path.basename(results[0].name)
         if len(results) == 1 else ""), width, TITLE_POINTS)
    notes = layout.footnote_texts(_stopped_notes(results) + (
        [(note, "dimgrey")] if note and lines else []), width)
    pad = TITLE_GAP_POINTS + (layout.CACHE_NAMES_POINTS if lines else 0)
    fig = lay.finish([layout.Row(
        layout.text_inches(title, TITLE_POINTS) +
        pad / layout.POINTS_PER_INCH, PANEL_INCHES,
        LABELS_INCHES + layout.footnotes_inches(notes))])
    ax = fig.add_subplot(lay.slot(0, 0))
    if lines:
        _draw_lines(ax, results, caches)
    else:
        _draw_load(ax, results)
    ax.grid(True, which="both", alpha=0.3)
    ax.set_title(title, fontsize=TITLE_POINTS, pad=pad)
    layout.footnotes(ax, notes)
    return fig


def _stopped_notes(results):
    """A red line for each gap a result has warned of (the run
    interrupted), tagged with its name where several are drawn."""
    return [(gap + ("" if len(results) == 1 else " (%s)" % r.name),
             "tab:red") for r in results for gap in r.gaps]


def _lines_title():
    return "latency by working set: one line per stride and order"


def _load_title(results):
    settings = list(dict.fromkeys(r.setting for r in results if r.setting))
    return ("latency under load%s: one curve per number of loaders"
            % "".join(", " + s for s in settings))


def _draw_lines(ax, results, caches):
    sizes = sorted({s for r in results for line in r.lines
                    for s in line.sizes})
    marks = set()
    for r in results:
        tag = "" if len(results) == 1 else " (%s)" % r.name
        for line in r.lines:
            drawn, = ax.plot(line.sizes, line.ns, marker="o", markersize=3,
                             label=line.label() + tag)
            marks |= _line_marks(ax, line, drawn.get_color())
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    plain_log_axis(ax.yaxis)
    ax.set_xticks(sizes)
    ax.set_xticklabels([row_label(s) for s in sizes], rotation=45)
    for level, size in sorted(caches.items()):
        ax.axvline(size, color="grey", linestyle=":")
    layout.cache_names(ax, [(size, "L%d %s" % (level, format_size(size)))
                            for level, size in sorted(caches.items())])
    ax.set_xlabel("working set")
    ax.set_ylabel("ns per load")
    for mark in sorted(marks):
        ax.plot([], [], **MARK_STYLES[mark])
    ax.legend(fontsize=8, loc="best")  # where it covers fewest points


def _draw_curve(ax, pts, label, style="-o"):
    """A curve through its points, each with the range of its rounds
    where the result has them."""
    x, y = [p["mb_s"] for p in pts], [p["ns"] for p in pts]
    line, = ax.plot(x, y, style, label=label)
    ranged = [p for p in pts if p["low"] is not None]
    if ranged:
        ax.errorbar([p["mb_s"] for p in ranged], [p["ns"] for p in ranged],
                    yerr=[[p["ns"] - p["low"] for p in ranged],
                          [p["high"] - p["ns"] for p in ranged]],
                    fmt="none", ecolor=line.get_color(), capsize=3)


def _line_marks(ax, line, colour):
    """Each working set's passes as a bar from the fastest to the slowest,
    and its two speeds, where it has them, as dashes inside a ring; returns
    which marks were drawn."""
    marks = set()
    for size, ns, passes, modes in zip(line.sizes, line.ns, line.passes,
                                       line.modes):
        if len(passes) > 1:
            ax.errorbar([size], [ns], yerr=[[max(0.0, ns - min(passes))],
                                            [max(0.0, max(passes) - ns)]],
                        color=colour, alpha=0.6, capsize=3, linewidth=1)
            marks.add(SPREAD_MARK)
        if modes:
            ax.plot([size], [ns],
                    **dict(MARK_STYLES[TWO_SPEEDS_MARK], label=None))
            ax.plot([size, size], [f for f, _ in modes], linestyle="none",
                    marker="_", markersize=12, color=colour)
            marks.add(TWO_SPEEDS_MARK)
    return marks


def load_setting(points):
    """What every point of a load run shares, as the sweep's table titles
    it: '256m at stride 8, read-avx2 loaders' ('' where not recorded)."""
    first = points[0] if points else {}
    if not all(first.get(k) is not None for k in
               ("size_bytes", "stride", "load_kernel")):
        return ""
    order = first.get("order") or RANDOM
    return "%s%s at stride %d, %s loaders" % (
        row_label(first["size_bytes"]),
        "" if order == RANDOM else " " + order, first["stride"],
        first["load_kernel"])


def _draw_load(ax, results):
    for r in results:
        tag = "" if len(results) == 1 else " (%s)" % r.name
        alone = [p for p in r.points if p["loaders"] == 0]
        counts = sorted({p["loaders"] for p in r.points} - {0})
        for n in counts:
            pts = alone + sorted((p for p in r.points if p["loaders"] == n),
                                 key=lambda p: p["mb_s"])
            _draw_curve(ax, pts, "%d loader%s%s" % (
                n, "" if n == 1 else "s", tag))
        if alone and not counts:
            _draw_curve(ax, alone[:1], "no loaders" + tag, "o")
    falls = [p for r in results for p in r.points if p["falls"]]
    if falls:
        ax.plot([p["mb_s"] for p in falls], [p["ns"] for p in falls], "o",
                markersize=12, markerfacecolor="none", color="red",
                label="falls below lighter load beyond its rounds")
    if any(p["low"] is not None for r in results for p in r.points):
        ax.plot([], [], **dict(MARK_STYLES[SPREAD_MARK], label=ROUNDS_MARK))
    ax.set_xlabel("loaders' MB/s")
    ax.set_ylabel("ns per load")
    ax.set_ylim(bottom=0)
    ax.legend(fontsize=8)
