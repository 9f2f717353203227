"""Core-to-core results in the sweep's JSON: its pairs, each CPU's place
in the tree (pair_cpus) and what its findings say of CPUs that move. Each
member is read by json_fields' member and items, as in every other JSON
result."""

from . import conditions
from .bounds import NS_SHOWN
from .errors import refuse
from .json_fields import OR_NULL, items, member
from .pair_checks import check_cpus, checked_pair, warn_missing
from .pair_model import (RELATIONS_SHOWN, Matrix, Moving, Pair, Place,
                         topology_order)
from .pair_places import places_from_relations
from .table import clock_line

DOCUMENT = "the document"
CPU_OR_NULL = "a CPU number" + OR_NULL


def _pair(obj, k, name, pairs):
    where = "pair %d" % k
    pair = Pair(member(obj, "cpu_a", "a CPU number", name, where),
                member(obj, "cpu_b", "a CPU number", name, where),
                member(obj, "ns", NS_SHOWN, name, where),
                member(obj, "relation", RELATIONS_SHOWN, name, where),
                member(obj, "core_cycles", "a non-negative number" + OR_NULL,
                       name, where, True),
                items(obj, "pass_figures", NS_SHOWN, name, where),
                bool(member(obj, "two_speeds", "true or false", name, where,
                            True)))
    return checked_pair(pair, name, where, pairs)


def _place(obj, k, name):
    where = "pair_cpus %d" % k
    return Place(member(obj, "cpu", "a CPU number", name, where),
                 member(obj, "package", "a whole number", name, where),
                 member(obj, "numa_node", CPU_OR_NULL, name, where, True),
                 member(obj, "l3", CPU_OR_NULL, name, where, True),
                 member(obj, "core", "a whole number", name, where),
                 items(obj, "smt_siblings", "a CPU number", name, where))


def _places(doc, name):
    """{cpu: Place} of pair_cpus, each CPU once."""
    places = {}
    listed = items(doc, "pair_cpus", "an object", name, DOCUMENT)
    for k, obj in enumerate(listed):
        place = _place(obj, k, name)
        if place.cpu in places:
            refuse(name, "pair_cpus %d" % k, "each CPU once",
                   "CPU %d again" % place.cpu)
        places[place.cpu] = place
    return places


def _moving(doc, name):
    """What pair_findings says of CPUs that move."""
    findings = member(doc, "pair_findings", "an object", name, DOCUMENT,
                      True) or {}
    where = "pair_findings"
    two = member(findings, "two_speeds", "an array", name, where, True)
    return Moving(member(findings, "cpus_move", "true or false", name, where,
                         True),
                  None if two is None else len(two),
                  member(findings, "contradictions", "a whole number", name,
                         where, True))


def _clock(doc, name):
    clock = member(doc, "clock", "an object", name, DOCUMENT, True)
    mhz = member(clock or {}, "used_mhz", "a non-negative number" + OR_NULL,
                 name, "the clock", True)
    return clock_line(mhz) if mhz else None


def parse_pair_json(doc, name):
    """The Matrix of a pair document; refuses what the sweep never
    writes."""
    pairs = {}
    for k, obj in enumerate(items(doc, "pairs", "an object", name,
                                  DOCUMENT)):
        pair = _pair(obj, k, name, pairs)
        pairs[(pair.cpu_a, pair.cpu_b)] = pair
    places = _places(doc, name) or places_from_relations(pairs.values())
    matrix = Matrix(name, "json", topology_order(places), pairs, places,
                    member(doc, "machine", "an object", name, DOCUMENT,
                           True),
                    _clock(doc, name), _moving(doc, name))
    conditions.read_json(doc, matrix, name)
    matrix.interrupted = bool(member(doc, "interrupted", "true or false",
                                     name, DOCUMENT, True))
    check_cpus(matrix)
    warn_missing(matrix)
    return matrix
