"""Several runs of one grid on one machine as one result: the per-cell
median, every run's figure kept as a pass. Refuses runs of another grid,
unit, kernel or machine."""

import statistics

from .errors import PROG, InputError
from .model import INSTRUCTION_CACHE, UNIT_LABELS, Result, Surface

# One machine's runs may give its clock rate from /proc/cpuinfo or as
# measured, which the programs let differ by up to this share.
MACHINE_RATE_AGREEMENT = 0.01


def machine_identity(result):
    """(processor, ((level, bytes) of each data or unified cache)) as the
    result records them, or None where it records no machine."""
    if not result.machine:
        return None
    caches = tuple(sorted((c.get("level"), c.get("size_bytes"))
                          for c in result.machine.get("caches", [])
                          if c.get("type") != INSTRUCTION_CACHE))
    return (result.machine.get("model"), caches)


def check_same_unit(first, other):
    if other.unit() != first.unit():
        raise InputError("%s: %s: expected figures in %s as in %s, found %s"
                         % (PROG, other.name, UNIT_LABELS[first.unit()],
                            first.name, UNIT_LABELS[other.unit()]))


def check_same_kernels(first, other):
    """Refuses a result of other kernels than the first's: their figures
    measure different work and are not to be set against each other."""
    if set(other.kernels()) != set(first.kernels()):
        raise InputError("%s: %s: expected the kernels of %s (%s), found %s"
                         % (PROG, other.name, first.name,
                            ", ".join(first.kernels()),
                            ", ".join(other.kernels())))


def _check_same_run(first, other):
    """Refuses another grid, unit, kernel or machine than the first's."""
    check_same_unit(first, other)
    check_same_kernels(first, other)
    if [(s.kernel, s.grid()) for s in other.surfaces] != \
            [(s.kernel, s.grid()) for s in first.surfaces]:
        raise InputError("%s: %s: expected the grid of %s (the same "
                         "thread counts, sizes and strides), found "
                         "another" % (PROG, other.name, first.name))
    difference = _machine_difference(first, other)
    if difference:
        raise InputError("%s: %s: expected a run on the machine of %s, "
                         "found another (%s)"
                         % (PROG, other.name, first.name, difference))


def _machine_difference(first, other):
    """What tells the other result's machine from the first's, as far as
    both record it; '' for nothing."""
    a, b = machine_identity(first), machine_identity(other)
    if a and b and a != b:
        return "processor or caches differ"
    ra, rb = first.clock_mhz(), other.clock_mhz()
    if ra and rb and abs(ra - rb) > MACHINE_RATE_AGREEMENT * ra:
        return "clock rate %.1f MHz against %.1f" % (rb, ra)
    return ""


def merge(results):
    """The per-cell median of several runs of one grid on one machine, with
    every run's figure kept as a pass, and the first clock line and machine
    any run has. Raises InputError when grids, units or machines differ."""
    first = results[0]
    for other in results[1:]:
        _check_same_run(first, other)
    surfaces = [_pooled([r.surfaces[k] for r in results])
                for k in range(len(first.surfaces))]
    # A table records no machine, and a CSV no clock line either.
    clock = next((r.clock_line for r in results if r.clock_line), None)
    machine = next((r.machine for r in results if r.machine), None)
    merged = Result("median of %d" % len(results), surfaces, clock, machine,
                    first.kind)
    merged.runs = len(results)
    # A median of cut-short runs is cut short too, and must say so.
    merged.interrupted = any(r.interrupted for r in results)
    merged.planned = max((r.planned for r in results if r.planned),
                         default=None)
    return merged


def _pooled(runs):
    """Surfaces of one grid as one: every run's passes (or its figure) in
    each cell, the cell their median."""
    s = runs[0]

    def cell_passes(t, i, j):
        return t.passes[i][j] if t.passes else [t.values[i][j]]

    passes = [[[f for t in runs for f in cell_passes(t, i, j)]
               for j in range(len(s.strides))] for i in range(len(s.sizes))]
    values = [[statistics.median(c) for c in row] for row in passes]
    # A table records no access bytes; another run of the kernel may.
    access_bytes = next((t.access_bytes for t in runs if t.access_bytes),
                        None)
    return Surface(s.threads, s.sizes, s.strides, values, s.unit, passes,
                   s.cpus, s.kernel, access_bytes)
