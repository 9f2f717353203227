"""A core-to-core result as the fleet report compares it: one series of
two figures, the median ns of the pairs within one L3 and of those across
L3s, and in its record whether the CPUs move, for a host that moves them
colours both medians."""

import statistics
from types import SimpleNamespace

from . import conditions
from .pair_findings import moving
from .pair_model import SHARING_L3, UNKNOWN_RELATION

PAIR_SERIES = "pingpong"
SAME_L3, CROSS_L3 = "same-l3", "cross-l3"
# The pairs each figure is the median of: one L3 (SMT siblings share
# their core's), or two L3s of one package or two packages.
FIGURES = ((SAME_L3, lambda p: p.relation in SHARING_L3),
           (CROSS_L3, lambda p: p.relation in ("other-l3", "other-package")))


def figures(matrix):
    """{figure name: the median ns of its pairs}, those the matrix has."""
    found = {}
    for name, holds in FIGURES:
        ns = [p.ns for p in matrix.pairs.values() if holds(p)]
        if ns:
            found[name] = statistics.median(ns)
    return found


def grid(matrix):
    """What must agree, beside the machine, for two matrices to be
    compared: the CPUs measured (as a grid's threads; no sizes, no
    strides)."""
    return (len(matrix.cpus), (0,), (0,))


def record(matrix):
    """The conditions the fleet compares, and whether the CPUs move."""
    found = conditions.machine_record(SimpleNamespace(
        conditions=matrix.conditions, surfaces=[]))
    found["cpus_move"] = moving(matrix).cpus_move
    return found


def unrecorded(matrix):
    """What the figures need that the matrix does not record: a table names
    no pair's relation."""
    known = any(p.relation != UNKNOWN_RELATION for p in matrix.pairs.values())
    return () if known or not matrix.pairs else ("pair relations",)
