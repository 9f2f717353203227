"""The bounds of what the sweep writes, as every reader checks them:
working sets, strides, CPU numbers, figures and nanoseconds."""

import re

from .errors import EMPTY_FIELD, fail, show
from .table import GIB, KIB

# The sweep's own bounds: working sets are powers of two in this range and
# strides at most this many elements.
MIN_SIZE = 4 * KIB
MAX_SIZE = 16 * GIB
MAX_STRIDE = 4096
MAX_CPU = (1 << 20) - 1  # past any machine's CPU numbers, a set stays small
# Far past any memory's throughput, and well within what a picture draws.
MAX_FIGURE = 1e12
# A line crosses the widest machine in microseconds; a figure past a
# second is no transfer but a broken record.
MAX_NS = 1e9
# ASCII only: float() also takes '1_000', ' 12 ' and other scripts' digits.
NUMBER_RE = re.compile(r"[0-9]+(?:\.[0-9]+)?(?:[eE][-+]?[0-9]+)?")
WHOLE_RE = re.compile(r"[0-9]+")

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


def whole(name, lineno, text, what):
    """A field's whole number; raises InputError naming FILE:LINE."""
    if text is None or not WHOLE_RE.fullmatch(text) or \
            int(text) > MAX_FIGURE:
        fail(name, lineno, "a whole number in %s" % what,
             show(text, EMPTY_FIELD))
    return int(text)


def number(name, lineno, text, what):
    """A field's non-negative figure; raises InputError naming FILE:LINE."""
    value = float(text) if NUMBER_RE.fullmatch(text or "") else None
    if value is None or value > MAX_FIGURE:
        fail(name, lineno, "a non-negative number in %s" % what,
             show(text, EMPTY_FIELD))
    return value
