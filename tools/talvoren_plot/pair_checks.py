"""What every reader of core-to-core results checks of the pairs it read,
in one place: a pair is two distinct CPUs named once, lower first; a matrix
holds pairs, of its own CPUs; one that lacks pairs says why. Each value's
kind (a CPU number, ns, a relation) is checked as it is read, by bounds'
and json_fields' kinds."""

from .errors import InputError, PROG, refuse
from .pair_model import key, planned_pairs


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


def missing_text(matrix):
    """'the run was interrupted (64 of 75 pair rounds measured)', or cut
    short, for a matrix that lacks pairs of its CPUs; None for a whole
    one."""
    missing = [(a, b) for i, a in enumerate(matrix.cpus)
               for b in matrix.cpus[i + 1:] if key(a, b) not in matrix.pairs]
    planned = planned_pairs(matrix)
    why = "the run was interrupted" if matrix.interrupted else \
        "the run was cut short" if missing else None
    measured = matrix.stopped_at or "%d of %d pairs measured" % (
        planned - len(missing), planned)
    return "%s (%s)" % (why, measured) if why else None


def warn_missing(matrix):
    """A warning on a matrix that lacks pairs of its CPUs: interrupted, or
    cut short."""
    missing = missing_text(matrix)
    if missing:
        matrix.warnings.append("%s: %s: warning: %s; plotting what is there"
                               % (PROG, matrix.name, missing))
