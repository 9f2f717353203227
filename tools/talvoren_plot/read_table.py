"""Reading tables: talvoren's one table, or talvoren-sweep's tables (one
per kernel and thread count) separated by blank lines, the last perhaps
followed by the sweep's interrupted marker."""

from .bounds import MAX_THREADS, header_strides, is_size, number
from .errors import EMPTY_FIELD, PROG, InputError, fail, show
from .kernels import READ_KERNEL
from .model import (INTERRUPTED_RE, Result, Surface, mark_stopped,
                    surface_key, warn)
from .table import (CLOCK_RE, CLOCK_SHOWN, HEAD_LINES, HEADER_SHOWN,
                    ROW_BYTES, ROW_LABELS, TITLE_RE, TITLE_SHOWN,
                    is_talvoren_grid, label_bytes, row_label, stride_label,
                    surface_text)
from .whole_numbers import whole_or_none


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
        fail(name, 1, "the clock-rate line '%s'" % CLOCK_SHOWN,
             "empty input")
    if INTERRUPTED_RE.fullmatch(text.strip()):
        raise InputError("%s: %s: expected measured cells, found none (the "
                         "run was stopped before its first cell)"
                         % (PROG, name))
    lines, ends_in_newline, marker = _table_lines(text)
    # A table is cut after its last whole row: stopped within the first,
    # the sweep writes the head alone.
    if marker and len(lines) == HEAD_LINES:
        raise InputError("%s: %s: expected measured rows, found none (the "
                         "run was stopped before its first whole row)"
                         % (PROG, name))
    result = Result(name, [], kind="table")
    i = 0
    while i < len(lines):
        i = _parse_one_table(lines, i, name, ends_in_newline, result)
        if i < len(lines):
            if lines[i] != "":
                fail(name, i + 1, "a blank line between tables",
                     show(lines[i]))
            i += 1
    mark_stopped(result, marker, False)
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
            warn(result, "the table%s ends after the %s row (%d of %d rows)"
                 % (" of " + surface_text(s.kernel, s.threads) if named
                     else "", s.labels[-1], len(s.sizes), expected))


def _line(lines, k):
    return lines[k] if k < len(lines) else None


def _parse_one_table(lines, i, name, ends_in_newline, result):
    kernel, threads, unit, strides = _table_head(lines, i, name, result)
    if (kernel, threads) in [surface_key(s) for s in result.surfaces]:
        fail(name, i + 2, "one table per kernel and thread count",
             "a second of %s" % surface_text(kernel, threads))
    sizes, values, k = _table_rows(lines, i + HEAD_LINES, name, strides,
                                   ends_in_newline)
    strides, values = _ascending_strides(strides, values)
    result.surfaces.append(Surface(threads, sizes, strides, values, unit,
                                   kernel=kernel))
    return k


def _ascending_strides(strides, values):
    """The columns in ascending stride, as a CSV or JSON result gives them:
    the sweep writes them in the order of --strides (2,1 heads s2 s1)."""
    order = sorted(range(len(strides)), key=strides.__getitem__)
    return ([strides[j] for j in order],
            [[row[j] for j in order] for row in values])


def _table_head(lines, i, name, result):
    """(kernel, threads, unit, strides) from a table's first three
    lines."""
    first = _line(lines, i)
    if not CLOCK_RE.fullmatch(first or ""):
        fail(name, i + 1, "the clock-rate line '%s'" % CLOCK_SHOWN,
             show(first))
    if result.clock_line is None:
        result.clock_line = first
    found = _line(lines, i + 1)
    title = TITLE_RE.fullmatch(found or "")
    if not title:
        fail(name, i + 2, "the title '%s'" % TITLE_SHOWN,
             "end of input" if found is None else show(found))
    threads = whole_or_none(title.group("threads") or "1", MAX_THREADS)
    if threads is None:
        fail(name, i + 2, "a title of 1 to %d threads" % MAX_THREADS,
             show(found))
    if result.surfaces and title.group("unit") != result.unit():
        fail(name, i + 2, "a title in %s as the first table's"
             % result.unit(), show(found))
    header = _line(lines, i + 2)
    strides = header_strides(header)
    if strides is None:
        fail(name, i + 3, HEADER_SHOWN,
             "end of input" if header is None else show(header))
    return (title.group("kernel") or READ_KERNEL, threads,
            title.group("unit"), strides)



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
        fail(name, k + 1, "a row such as %s" % ROW_LABELS[0],
             "end of input" if k >= len(lines) else "a blank line")
    return sizes, values, k


def _table_row(lines, k, name, strides, ends_in_newline, above):
    fields = lines[k].split("\t")
    label = fields[0]
    size = label_bytes(label)
    if above is None and (size is None or not is_size(size)):
        fail(name, k + 1, "a row label such as %s" % ROW_LABELS[0],
             show(label, EMPTY_FIELD))
    if above is not None and (label != row_label(above // 2) or
                              not is_size(size)):
        fail(name, k + 1, "the row label %r" % row_label(above // 2),
             show(label, EMPTY_FIELD))
    if fields[-1] == "":
        fields.pop()
    cells = fields[1:]
    if len(cells) != len(strides):
        if k == len(lines) - 1 and not ends_in_newline:
            fail(name, k + 1, "a whole row of %d cells ending in a "
                 "newline" % len(strides),
                 "a ragged last line with %d cells" % len(cells))
        fail(name, k + 1, "%d cells in the %s row"
             % (len(strides), label), "%d" % len(cells))
    return size, [number(name, k + 1, cell, "column " + stride_label(s))
                  for s, cell in zip(strides, cells)]
