"""Core-to-core results in the sweep's table: a CPU by CPU matrix of ns,
its lower triangle, rows and columns in the order the sweep lists the
CPUs. A table names neither relations nor places nor rounds."""

import re

from .bounds import MAX_CPU, NS_SHOWN, is_ns
from .errors import EMPTY_FIELD, refuse, show
from .pair_checks import check_cpus, checked_pair, warn_missing
from .pair_model import Matrix, Pair
from .table import CLOCK_RE
from .whole_numbers import whole_or_none

TITLE = "Memory talvoren core to core (ns)"
HEADER_RE = re.compile(r"\t(?:[0-9]+\t)+")
NUMBER_RE = re.compile(r"[0-9]+(?:\.[0-9]+)?")
# The line that ends an interrupted run, and what it says was measured.
INTERRUPTED_RE = re.compile(r"# interrupted: (.*)")
HEAD_LINES = 3  # the clock-rate line, the title and the CPUs' header


def is_pair_table(text):
    lines = text.split("\n", 2)
    return len(lines) > 1 and lines[1].rstrip("\r") == TITLE


def _header(lines, name):
    if not CLOCK_RE.fullmatch(lines[0]):
        refuse(name, 1, "the clock-rate line", show(lines[0]))
    header = lines[2] if len(lines) > 2 else ""
    if not HEADER_RE.fullmatch(header):
        refuse(name, 3, "a tab-separated header of CPU numbers, "
               "each followed by a tab", show(header))
    cpus = [whole_or_none(c, MAX_CPU) for c in header.strip("\t").split("\t")]
    if None in cpus or len(set(cpus)) != len(cpus):
        refuse(name, 3, "each CPU once, from 0 to %d" % MAX_CPU,
               show(header))
    return cpus


def _row(line, i, lineno, cpus, name, pairs):
    """The pairs of row i: (cpus[j], cpus[i]) for j below i."""
    where = lineno
    fields = line.split("\t")
    if fields[-1] == "":
        fields.pop()
    if fields[0] != str(cpus[i]):
        refuse(name, where, "the row of CPU %d" % cpus[i],
               show(fields[0], EMPTY_FIELD))
    if len(fields) - 1 != i:
        refuse(name, where, "%d figures in the row of CPU %d"
               % (i, cpus[i]), "%d" % (len(fields) - 1))
    for j, text in enumerate(fields[1:]):
        if text == "":
            continue  # a pair not measured: the run was stopped first
        ns = float(text) if NUMBER_RE.fullmatch(text) else None
        if ns is None or not is_ns(ns):
            refuse(name, where, "%s in the column of CPU %d"
                   % (NS_SHOWN, cpus[j]), show(text, EMPTY_FIELD))
        a, b = sorted((cpus[i], cpus[j]))
        pairs[(a, b)] = checked_pair(Pair(a, b, ns), name, where, pairs)


def parse_pair_table(text, name):
    lines = [line.rstrip("\r") for line in text.split("\n")]
    cpus = _header(lines, name)
    pairs, stopped, row = {}, None, 0
    for k, line in enumerate(lines[HEAD_LINES:], start=HEAD_LINES + 1):
        if line.startswith("#"):
            m = INTERRUPTED_RE.fullmatch(line)
            stopped = m.group(1) if m else stopped
            continue
        if not line.strip():
            continue
        if row >= len(cpus):
            refuse(name, k, "a row per CPU of the header (%d)"
                   % len(cpus), "another")
        _row(line, row, k, cpus, name, pairs)
        row += 1
    matrix = Matrix(name, "table", cpus, pairs, clock_line=lines[0])
    matrix.interrupted = stopped is not None
    matrix.stopped_at = stopped
    check_cpus(matrix)
    warn_missing(matrix)
    return matrix
