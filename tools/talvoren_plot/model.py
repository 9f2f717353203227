"""The model every reader fills and every report reads: a Surface (one
kernel's grid at one thread count) and a Result (one input's surfaces,
clock line, machine and warnings), and how a result says it is not
whole."""

import re
import statistics

from .errors import PROG, SWEEP_NAME, refuse, show
from .kernels import READ_KERNEL
from .table import CLOCK_RE, CYCLE_UNIT, FIGURE_FORMATS, MB_UNIT, row_label
from .whole_numbers import DIGITS_SHOWN, whole_or_none

INTERRUPTED_LINE = "# interrupted: %d of %d cells measured"
INTERRUPTED_RE = re.compile(re.escape(INTERRUPTED_LINE).replace(
    "%d", "([0-9]+)"))
# A JSON cache of this type holds no data, so no figure depends on it.
INSTRUCTION_CACHE = "instruction"
UNIT_LABELS = {MB_UNIT: "MB/s", CYCLE_UNIT: "bytes/cycle"}


class Surface:
    """One kernel's grid at one thread count: rows of working sets (largest
    first) by strides, the figure per cell, and where known every pass's
    figure and the cells' spreads."""

    def __init__(self, threads, sizes, strides, values, unit=MB_UNIT,
                 passes=None, cpus=None, kernel=READ_KERNEL,
                 access_bytes=None):
        self.threads = threads
        self.kernel = kernel
        # The bytes of one of the kernel's accesses, what a stride counts
        # in, where the result records it (CSV and JSON do).
        self.access_bytes = access_bytes
        self.sizes = sizes
        self.labels = [row_label(s) for s in sizes]
        self.strides = strides
        self.values = values  # [[float]] rows x strides
        self.found = None  # each thread as found, where recorded
        self.conditions = {}  # what the surface's run recorded
        self.unit = unit
        self.passes = passes  # [[[float]]] or None
        self.cpus = cpus  # the CpuSet its threads were placed on, or None
        # {(row, column): [(figure, share) of each speed]} of the cells the
        # sweep found reading at two speeds.
        self.modes = {}
        # Each cell's figure in MB/s and per core cycle, and its core clock
        # in MHz, where the result records them (CSV and JSON do); None
        # where any cell lacks one.
        self.mb_s = self.per_cycle = self.core_mhz = None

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
        self.runs = None  # the runs a merge pooled, for a merge
        self.warnings = []
        self.gaps = []  # what the input lacks of its run (see warn)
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


def surface_key(surface):
    """What two surfaces must share to be compared: their kernel and thread
    count."""
    return surface.kernel, surface.threads


def warn(result, what):
    """Warns that the result lacks what of its run, and keeps what for its
    picture, whose reader sees no warning."""
    result.warnings.append("%s: %s: warning: %s; plotting what is there"
                           % (PROG, result.name, what))
    result.gaps.append(what)


def mark_stopped(result, marker, cut):
    """Marks a result interrupted by its marker line (or a JSON flag, True
    for marker), else warns when its cells stop short."""
    if marker:
        result.interrupted = True
        if marker is not True:
            result.planned = whole_or_none(marker.group(2))
            if result.planned is None:
                refuse(result.name, "the interrupted line", DIGITS_SHOWN,
                       show(marker.group(2)))
        warn(result, "the run was interrupted" + (
            "" if marker is True else " (%s)" % marker.group(0).split(
                ": ", 1)[1]))
    elif cut:
        warn(result, "the run was cut short")


def interrupted_mark(result):
    """The line that ends an interrupted result's tables, or ''."""
    if not result.interrupted:
        return ""
    measured = sum(len(s.sizes) * len(s.strides) for s in result.surfaces)
    return INTERRUPTED_LINE % (measured, max(measured, result.planned or 0)) \
        + "\n"
