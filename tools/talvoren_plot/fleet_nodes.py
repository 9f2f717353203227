"""The fleet's machines read for its report, each result once and only
what the report uses kept: the machine's name, identity and caches, and
per kernel (or, for a latency result, per line) the grid, the levels, the
median figure of each and the conditions. The rest of a result is let go
as soon as it is read, so the memory held grows by a few hundred bytes a
machine; the results are read in a pool of processes and merged in the
order of their files, so the report is the same whatever the pool."""

import os
import statistics
from contextlib import closing
from types import SimpleNamespace
from typing import NamedTuple

from . import conditions, pair_fleet
from .errors import PROG, InputError
from .latency import CHASE, LATENCY_UNIT, is_latency
from .merge import machine_identity
from .pair_model import is_pairs
from .reading import read_result
from .summary import (caches_of_machine, found_surface_levels, level_median,
                      levels, threads_sharing)
from .workers import mapped

# Fewer results than this are read in this process: a pool's start costs
# more than it saves.
POOL_FROM = 64
# Results a worker reads per hand-over: few enough that the pool's order
# keeps all workers busy to the end, enough that the hand-overs cost
# little beside reading (about 2 ms a result).
CHUNK = 32
# The record's key for its levels per core cycle (not a condition).
CYCLE_FIGURES = "cycle_figures"


class Series(NamedTuple):
    """One kernel's (or latency line's) part of a machine's result."""
    label: str  # the kernel, or the latency line's label
    unit: str
    grid: tuple  # (threads, sizes, strides) of its first surface
    levels: tuple  # ((name, cache bytes, (rows), effective or None), ...)
    figures: dict  # {level name: median stride-1 figure (or ns)}
    record: dict  # the conditions the fleet compares (conditions.py), as
    # sorted (key, value) pairs until the report keeps it
    unrecorded: tuple = ()  # what the report uses that the result lacks


class Reading(NamedTuple):
    """One machine's result as the report keeps it, or why it is left
    out."""
    path: str  # as named on the command line: the result's name
    error: str  # the line that says why it is malformed, or ''
    skip: str  # the line that says why it is of a kind not reported, or ''
    identity: tuple  # machine_identity(), or None
    caches: tuple  # frozen() (caches, sharing) it records, or None
    used: tuple  # frozen() (caches, sharing) its levels were found with
    series: tuple  # (Series, ...) in the result's order


def _caches_used(own, choice):
    """The caches a machine's levels are found with: its own where it
    records them and --caches is auto, else the fleet's choice."""
    option, fallback = choice
    return own if own is not None and option == "auto" else fallback


def _throughput_series(result, kernel, used):
    surfaces = [s for s in result.surfaces if s.kernel == kernel]
    first = surfaces[0]
    found = tuple((name, cache, tuple(rows), effective) for
                  name, cache, rows, effective in
                  found_surface_levels(first, *used))
    figures = {}
    for name, _, indices, _ in found:
        value = level_median(first, indices, 1)
        if value is not None:
            figures[name] = value
    record = conditions.machine_record(SimpleNamespace(
        conditions=result.conditions, surfaces=surfaces))
    cycles = _cycle_figures(first, found)
    if cycles:
        record[CYCLE_FIGURES] = cycles
    return Series(kernel, first.unit, first.grid(), found, figures,
                  frozen(record))


def _cycle_figures(surface, found):
    """{level: median stride-1 bytes per core cycle} where the surface
    records them, for telling a core clock's part in a difference."""
    if not surface.per_cycle or 1 not in surface.strides:
        return {}
    j = surface.strides.index(1)
    return {name: statistics.median(surface.per_cycle[i][j] for i in rows)
            for name, _, rows, _ in found if rows}


def _latency_series(result, line, used):
    caches, sharing = used
    unit = SimpleNamespace(threads=line.threads, cpus=None, found=None)
    found = tuple((name, cache, tuple(rows), None) for name, cache, rows in
                  levels(caches, line.sizes,
                         lambda lv: threads_sharing(lv, unit, sharing)))
    figures = {name: statistics.median([line.ns[i] for i in rows])
               for name, _, rows, _ in found if rows}
    record = frozen(conditions.machine_record(
        SimpleNamespace(conditions={}, surfaces=[])))
    return Series("%s, %s" % (CHASE, line.label()), LATENCY_UNIT,
                  (line.threads, tuple(line.sizes), (line.stride,)),
                  found, figures, record)


def _pair_series(matrix):
    """A core-to-core result's one series: its same-L3 and cross-L3
    medians."""
    found = pair_fleet.figures(matrix)
    return Series(pair_fleet.PAIR_SERIES, LATENCY_UNIT,
                  pair_fleet.grid(matrix),
                  tuple((name, None, (), None) for name in found), found,
                  frozen(pair_fleet.record(matrix)),
                  pair_fleet.unrecorded(matrix))


def _series_of(result, used):
    if is_pairs(result):
        return (_pair_series(result),)
    if is_latency(result):
        return tuple(_latency_series(result, line, used)
                     for line in result.lines)
    return tuple(_throughput_series(result, kernel, used)
                 for kernel in result.kernels())


class OtherKind(Exception):
    """A result of a kind no fleet report compares: the message is the
    line to print."""


def _read_whole(path):
    """The result; raises InputError for one that is not whole, OtherKind
    for latency under load."""
    result = read_result(path)
    if result.warnings or result.interrupted:
        raise InputError("%s: %s: expected a whole result, found one cut "
                         "short" % (PROG, path))
    if is_latency(result) and result.kind == "load":
        raise OtherKind("%s: %s: skipped: latency under load, which a fleet "
                        "report does not compare" % (PROG, path))
    return result


def read_node(task):
    """(path, choice of caches) -> its Reading; choice is (the --caches
    option, the (caches, sharing) of a machine that records none)."""
    path, choice = task
    try:
        result = _read_whole(path)
    except InputError as e:
        return Reading(path, str(e), "", None, None, None, ())
    except OtherKind as e:
        return Reading(path, "", str(e), None, None, None, ())
    machine = result.machine
    own = caches_of_machine(machine) if machine and machine.get("caches") \
        else None
    used = _caches_used(own, choice)
    own_frozen = None if own is None else frozen(own)
    return Reading(path, "", "", machine_identity(result), own_frozen,
                   own_frozen if used is own else frozen(used),
                   _series_of(result, used))


def _workers(count):
    try:
        cpus = len(os.sched_getaffinity(0))
    except OSError:
        cpus = os.cpu_count() or 1
    return max(1, min(cpus, count // POOL_FROM))


def frozen(value):
    """A hashable value equal where value is: dicts as sorted pairs, lists
    as tuples, sets as frozensets."""
    if isinstance(value, dict):
        return tuple(sorted((k, frozen(v)) for k, v in value.items()))
    if isinstance(value, (list, tuple)):
        return tuple(frozen(v) for v in value)
    if isinstance(value, set):
        return frozenset(value)
    return value


def thawed_caches(value):
    """The (caches, sharing) a frozen() pair was made of."""
    caches, sharing = value
    # Each instance's CPUs stay a CpuSet, kept as ranges.
    return dict(caches), {level: list(known)
                          if isinstance(known, tuple) else known
                          for level, known in sharing}


def _key(record):
    return record if isinstance(record, tuple) else frozen(record)


def _as_dict(record):
    return record if isinstance(record, dict) else dict(record)


def _kept(reading, kept):
    """The reading holding, of what machines alike share, the first
    machine's copy; its records as dicts."""
    def shared(value):
        return kept.setdefault(value, value)

    series = tuple(s._replace(grid=shared(s.grid), levels=shared(s.levels),
                              record=kept.setdefault(("record", _key(
                                  s.record)), _as_dict(s.record)))
                   for s in reading.series)
    return reading._replace(identity=shared(reading.identity),
                            caches=shared(reading.caches),
                            used=shared(reading.used), series=series)


def _read_chunk(task):
    """The Readings of a chunk of paths, sharing what is alike, so that it
    crosses to the report's process once a chunk."""
    paths, choice = task
    kept = {}
    return [_kept(read_node((path, choice)), kept) for path in paths]


def read_nodes(paths, choice, workers=None):
    """Every path's Reading, in the paths' order, read by that many
    processes (by default as many as the CPUs this one may run on, one per
    POOL_FROM paths)."""
    chunks = [(paths[k:k + CHUNK], choice)
              for k in range(0, len(paths), CHUNK)]
    workers = workers or _workers(len(paths))
    kept = {}
    if workers == 1:
        return [_kept(r, kept) for c in chunks for r in _read_chunk(c)]
    with closing(mapped(_read_chunk, chunks, workers)) as read:
        return [_kept(r, kept) for chunk in read for r in chunk]


def reread(paths, used):
    """The paths' Readings again, their levels found with the frozen()
    caches used: a group of machines is compared on the caches of the
    first of them that records any."""
    return read_nodes(paths, ("given", thawed_caches(used)))
