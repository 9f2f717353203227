"""What every reader of core-to-core results checks, in one place: a pair
is two distinct CPUs named once, lower first, its figure a finite number of
nanoseconds, its relation one the sweep writes; a matrix holds pairs, of
its own CPUs; one that lacks pairs says why."""

import math

from .bounds import MAX_CPU, MAX_FIGURE
from .errors import InputError, PROG
from .pair_model import RELATIONS, key, planned_pairs

# A line crosses the widest machine in microseconds; a figure past a
# second is no transfer but a broken record.
MAX_NS = 1e9
RELATIONS_SHOWN = "one of " + ", ".join(RELATIONS)
MISSING = object()


def refuse(name, where, expected, found):
    raise InputError("%s: %s: %s: expected %s, found %s"
                     % (PROG, name, where, expected, found))


def is_cpu(v):
    return isinstance(v, int) and not isinstance(v, bool) and \
        0 <= v <= MAX_CPU


def is_ns(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool) and \
        math.isfinite(v) and 0 < v <= MAX_NS


def is_figure(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool) and \
        math.isfinite(v) and 0 <= v <= MAX_FIGURE


def is_count(v):
    return isinstance(v, int) and not isinstance(v, bool) and v >= 0


KINDS = {
    "a CPU number": is_cpu,
    "a number of ns from above 0 to %g" % MAX_NS: is_ns,
    "a non-negative number": is_figure,
    "a whole number": is_count,
    "true or false": lambda v: isinstance(v, bool),
    "a list": lambda v: isinstance(v, list),
    "an object": lambda v: isinstance(v, dict),
    "a CPU number or null": lambda v: v is None or is_cpu(v),
    RELATIONS_SHOWN: lambda v: v in RELATIONS,
}
NS_SHOWN = "a number of ns from above 0 to %g" % MAX_NS


def shown(value):
    """A found value as a message shows it."""
    if value is MISSING:
        return "none"
    text = repr(value)
    return text if len(text) <= 40 else text[:40] + "..."


def member(obj, name, where, field, kind, optional=False):
    """obj[field] of the kind KINDS names; None when optional and absent
    (or null); else refuses."""
    value = obj.get(field, MISSING)
    if optional and value in (MISSING, None):
        return None
    if value is MISSING or not KINDS[kind](value):
        refuse(name, where, "%s to be %s" % (field, kind), shown(value))
    return value


def checked_pair(pair, name, where, pairs):
    """The pair, refused unless its CPUs are distinct, lower first and the
    pair not already among pairs."""
    if pair.cpu_a >= pair.cpu_b:
        refuse(name, where, "cpu_a below cpu_b", "%d and %d"
               % (pair.cpu_a, pair.cpu_b))
    if (pair.cpu_a, pair.cpu_b) in pairs:
        refuse(name, where, "each pair once", "%d-%d again"
               % (pair.cpu_a, pair.cpu_b))
    return pair


def check_cpus(matrix):
    """Refuses a pair of a CPU the matrix does not list, and a matrix
    without a pair."""
    listed = set(matrix.cpus)
    for a, b in matrix.pairs:
        stray = [c for c in (a, b) if c not in listed]
        if stray:
            refuse(matrix.name, "pair %d-%d" % (a, b),
                   "CPUs of the matrix's own (%s)"
                   % ",".join(map(str, matrix.cpus)), "CPU %d" % stray[0])
    if not matrix.pairs:
        raise InputError("%s: %s: expected measured CPU pairs, found none"
                         % (PROG, matrix.name))


def warn_missing(matrix):
    """A warning on a matrix that lacks pairs of its CPUs: interrupted, or
    cut short."""
    missing = [(a, b) for i, a in enumerate(matrix.cpus)
               for b in matrix.cpus[i + 1:] if key(a, b) not in matrix.pairs]
    planned = planned_pairs(matrix)
    why = "the run was interrupted" if matrix.interrupted else \
        "the run was cut short" if missing else None
    measured = matrix.stopped_at or "%d of %d pairs measured" % (
        planned - len(missing), planned)
    if why:
        matrix.warnings.append("%s: %s: warning: %s (%s); plotting what is "
                               "there" % (PROG, matrix.name, why, measured))
