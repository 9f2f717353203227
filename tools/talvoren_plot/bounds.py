"""The bounds of what the sweep writes, as every reader checks them:
working sets, strides, CPU numbers, figures and nanoseconds."""

import re

from .cpu_set import parse_cpu_list
from .errors import EMPTY_FIELD, fail, show
from .table import GIB, HEADER_RE, KIB
from .whole_numbers import MAX_WHOLE, whole_or_none

# The sweep's own bounds: working sets are powers of two in this range and
# strides at most this many elements.
MIN_SIZE = 4 * KIB
MAX_SIZE = 16 * GIB
MAX_STRIDE = 4096
MAX_CPU = (1 << 20) - 1  # past any machine's CPU numbers
MAX_THREADS = MAX_CPU + 1  # a thread on each CPU
# Far past any memory's throughput, and well within what a picture draws.
MAX_FIGURE = 1e12
# A line crosses the widest machine in microseconds; a figure past a
# second is no transfer but a broken record.
MAX_NS = 1e9
# ASCII only: float() also takes '1_000', ' 12 ' and other scripts' digits.
NUMBER_RE = re.compile(r"[0-9]+(?:\.[0-9]+)?(?:[eE][-+]?[0-9]+)?")

SIZE_SHOWN = "a power of two from %d to %d" % (MIN_SIZE, MAX_SIZE)
STRIDE_SHOWN = "a stride from 1 to %d" % MAX_STRIDE
NS_SHOWN = "a number of ns from above 0 to %g" % MAX_NS


def is_whole(v):
    """Whether a value read is a whole number (never true or false)."""
    return isinstance(v, int) and not isinstance(v, bool) and v >= 0


def is_cpu(v):
    return is_whole(v) and v <= MAX_CPU


def is_figure(v):
    # Compared, not converted: a 400-digit integer is no float; NaN and
    # infinity fall outside the range.
    return isinstance(v, (int, float)) and not isinstance(v, bool) and \
        0 <= v <= MAX_FIGURE


def is_share(v):
    return is_figure(v) and v <= 1


def is_ns(v):
    return is_figure(v) and 0 < v <= MAX_NS


def is_size(v):
    """Whether v is a working set the sweep measures: a power of two."""
    return MIN_SIZE <= v <= MAX_SIZE and v & (v - 1) == 0


def cpu_list(text):
    """'0-3,8' -> CpuSet of 0 to 3 and 8, kept as ranges; raises
    ValueError."""
    return parse_cpu_list(text, MAX_CPU)


def whole(name, lineno, text, what, most=MAX_WHOLE, least=0):
    """A field's whole number from least to most; raises InputError naming
    FILE:LINE."""
    value = whole_or_none(text, most)
    if value is None or value < least:
        fail(name, lineno, "a whole number from %d to %d in %s"
             % (least, most, what), show(text, EMPTY_FIELD))
    return value


def number(name, lineno, text, what):
    """A field's non-negative figure; raises InputError naming FILE:LINE."""
    value = float(text) if NUMBER_RE.fullmatch(text or "") else None
    if value is None or value > MAX_FIGURE:
        fail(name, lineno, "a non-negative number in %s" % what,
             show(text, EMPTY_FIELD))
    return value


def header_strides(header):
    """The strides of a header line ('\ts1\ts8\t'), each once and at most
    MAX_STRIDE, or None."""
    if header is None or not HEADER_RE.fullmatch(header):
        return None
    strides = [whole_or_none(s[1:], MAX_STRIDE)
               for s in header.strip("\t").split("\t")]
    if None in strides or len(set(strides)) != len(strides):
        return None
    return strides
