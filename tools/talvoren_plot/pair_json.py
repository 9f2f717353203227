"""Core-to-core results in the sweep's JSON: its pairs, each CPU's place
in the tree (pair_cpus) and what its findings say of CPUs that move."""

from . import conditions
from .pair_checks import (NS_SHOWN, RELATIONS_SHOWN, check_cpus,
                          checked_pair, is_cpu, is_ns, member, refuse, shown,
                          warn_missing)
from .pair_model import Matrix, Moving, Pair, Place, topology_order
from .pair_places import places_from_relations
from .table import clock_line


def _pair(obj, k, name, pairs):
    where = "pair %d" % k
    if not isinstance(obj, dict):
        refuse(name, where, "an object", shown(obj))
    figures = member(obj, name, where, "pass_figures", "a list", True) or []
    for f in figures:
        if not is_ns(f):
            refuse(name, where, "every pass figure to be " + NS_SHOWN,
                   shown(f))
    pair = Pair(member(obj, name, where, "cpu_a", "a CPU number"),
                member(obj, name, where, "cpu_b", "a CPU number"),
                member(obj, name, where, "ns", NS_SHOWN),
                member(obj, name, where, "relation", RELATIONS_SHOWN),
                member(obj, name, where, "core_cycles",
                       "a non-negative number", True),
                figures,
                bool(member(obj, name, where, "two_speeds", "true or false",
                            True)))
    return checked_pair(pair, name, where, pairs)


def _place(obj, k, name):
    where = "pair_cpus %d" % k
    if not isinstance(obj, dict):
        refuse(name, where, "an object", shown(obj))
    siblings = member(obj, name, where, "smt_siblings", "a list", True) or []
    for s in siblings:
        if not is_cpu(s):
            refuse(name, where, "every SMT sibling to be a CPU number",
                   shown(s))
    return Place(member(obj, name, where, "cpu", "a CPU number"),
                 member(obj, name, where, "package", "a whole number"),
                 member(obj, name, where, "numa_node", "a CPU number or null",
                        True),
                 member(obj, name, where, "l3", "a CPU number or null", True),
                 member(obj, name, where, "core", "a whole number"),
                 siblings)


def _places(doc, name):
    """{cpu: Place} of pair_cpus, each CPU once."""
    places = {}
    listed = member(doc, name, "the document", "pair_cpus", "a list", True)
    for k, obj in enumerate(listed or []):
        place = _place(obj, k, name)
        if place.cpu in places:
            refuse(name, "pair_cpus %d" % k, "each CPU once",
                   "CPU %d again" % place.cpu)
        places[place.cpu] = place
    return places


def _moving(doc, name):
    """What pair_findings says of CPUs that move."""
    findings = member(doc, name, "the document", "pair_findings",
                      "an object", True) or {}
    where = "pair_findings"
    two = member(findings, name, where, "two_speeds", "a list", True)
    return Moving(member(findings, name, where, "cpus_move",
                         "true or false", True),
                  None if two is None else len(two),
                  member(findings, name, where, "contradictions",
                         "a whole number", True))


def _clock(doc, name):
    clock = member(doc, name, "the document", "clock", "an object", True)
    mhz = member(clock or {}, name, "the clock", "used_mhz",
                 "a non-negative number", True)
    return clock_line(mhz) if mhz else None


def parse_pair_json(doc, name):
    """The Matrix of a pair document; refuses what the sweep never
    writes."""
    pairs = {}
    for k, obj in enumerate(member(doc, name, "the document", "pairs",
                                   "a list")):
        pair = _pair(obj, k, name, pairs)
        pairs[(pair.cpu_a, pair.cpu_b)] = pair
    places = _places(doc, name) or places_from_relations(pairs.values())
    matrix = Matrix(name, "json", topology_order(places), pairs, places,
                    member(doc, name, "the document", "machine",
                           "an object", True),
                    _clock(doc, name), _moving(doc, name))
    conditions.read_json(doc, matrix, name)
    matrix.interrupted = bool(member(doc, name, "the document",
                                     "interrupted", "true or false", True))
    check_cpus(matrix)
    warn_missing(matrix)
    return matrix
