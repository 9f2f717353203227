"""The table's format, in one place: talvoren's fixed grid (working sets
128m down to 16k, strides 1 to 15), how a row and a stride are labelled,
the clock-rate, title and header lines both programs print, and a grid of
figures written back in that layout."""

import math
import re

from .kernels import KERNEL_NAME_RE, READ_KERNEL
from .whole_numbers import whole_or_none

KIB = 1 << 10
MIB = 1 << 20
GIB = 1 << 30

FIRST_ROW = 128 * MIB
LAST_ROW = 16 * KIB
ROW_BYTES = [FIRST_ROW >> i
             for i in range(int(math.log2(FIRST_ROW // LAST_ROW)) + 1)]
STRIDES = list(range(1, 16))
HEAD_LINES = 3  # the clock-rate line, the title and the strides' header

MB_UNIT = "MB/sec"
CYCLE_UNIT = "bytes/cycle"
# As the sweep writes its tables: whole MB/s, bytes per cycle to 1/100.
FIGURE_FORMATS = {MB_UNIT: "%.0f", CYCLE_UNIT: "%.2f"}

CLOCK_LINE = "Clock frequency is approx. %s MHz"
MHZ_FORMAT = "%.1f"
TITLE_LINE = "Memory talvoren%s%s (%s)"
THREADS_TITLE = ", %s threads"  # absent for one thread
# What a surface measured; the scalar read is left unnamed in titles and
# labels, so results of it alone read as they always have.
KERNEL_TITLE = ", %s"

# ASCII digits only: Python's \d and int() take any script's digits.
CLOCK_RE = re.compile(re.escape(CLOCK_LINE) % r"([0-9]+(?:\.[0-9]+)?)")
TITLE_RE = re.compile(re.escape(TITLE_LINE) % (
    # Any kernel's name but the scalar read's, which titles leave out.
    "(?:%s)?" % (re.escape(KERNEL_TITLE) % "(?P<kernel>(?!%s(?:, | \\())%s)"
                 % (re.escape(READ_KERNEL), KERNEL_NAME_RE.pattern)),
    "(?:%s)?" % (re.escape(THREADS_TITLE) % r"(?P<threads>[1-9][0-9]*)"),
    "(?P<unit>%s)" % "|".join(re.escape(u) for u in FIGURE_FORMATS)))
HEADER_RE = re.compile(r"\t(?:s[1-9][0-9]*\t)+")
LABEL_RE = re.compile(r"([1-9][0-9]*)([km])")


def row_label(size):
    """'128m', '1024k', '16k': mebibytes only above one mebibyte."""
    return "%dm" % (size // MIB) if size > MIB else "%dk" % (size // KIB)


def label_bytes(label):
    """A row label's bytes, or None for what is not one."""
    m = LABEL_RE.fullmatch(label)
    count = whole_or_none(m.group(1)) if m else None
    if count is None:
        return None
    return count * (MIB if m.group(2) == "m" else KIB)


def stride_label(stride):
    return "s%d" % stride


def clock_line(mhz):
    return CLOCK_LINE % (MHZ_FORMAT % mhz)


def threads_text(n):
    """'1 thread', '4 threads'."""
    return "1 thread" if n == 1 else "%d threads" % n


def kernel_text(kernel, between=KERNEL_TITLE):
    """The kernel as titles name it: nothing for the scalar read."""
    return "" if kernel == READ_KERNEL else between % kernel


def surface_text(kernel, threads):
    """'2 threads', 'read-avx2, 1 thread': what tells a surface apart."""
    return kernel_text(kernel, "%s, ") + threads_text(threads)


def title_line(threads, unit, kernel=READ_KERNEL):
    return TITLE_LINE % (kernel_text(kernel),
                         "" if threads == 1 else THREADS_TITLE % threads,
                         unit)


def header_line(strides):
    return "\t" + "".join(stride_label(s) + "\t" for s in strides)


def is_talvoren_grid(threads, unit, sizes, strides):
    """Whether a table's first row and strides are talvoren's own, whose
    whole table goes down to its last row."""
    return threads == 1 and unit == MB_UNIT and sizes[0] == FIRST_ROW and \
        strides == STRIDES


def format_table(clock, threads, unit, strides, rows, kernel=READ_KERNEL):
    """The lines of one table, rows as (size, figures); every line after
    the title ends in a tab."""
    cell = FIGURE_FORMATS[unit] + "\t"
    lines = [clock, title_line(threads, unit, kernel), header_line(strides)]
    lines += [row_label(size) + "\t" + "".join(cell % v for v in figures)
              for size, figures in rows]
    return "\n".join(lines) + "\n"


def format_surface(surface, clock):
    """A surface as a table in talvoren's layout."""
    return format_table(clock, surface.threads, surface.unit,
                        surface.strides, zip(surface.sizes, surface.values),
                        surface.kernel)


ROW_LABELS = [row_label(size) for size in ROW_BYTES]
# The lines as a message names what it expected.
CLOCK_SHOWN = CLOCK_LINE % "N"
TITLE_SHOWN = title_line(1, MB_UNIT)
HEADER_SHOWN = "the header of strides %s to %s, each followed by a tab" % (
    stride_label(STRIDES[0]), stride_label(STRIDES[-1]))
