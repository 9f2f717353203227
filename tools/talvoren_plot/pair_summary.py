"""The core-to-core summary as text: per relation its pairs, median ns
(and core cycles), fastest and slowest pair; the pairs far from their
relation's median and those at two speeds named; and one line on whether
the CPUs move, for a matrix of CPUs the host moves is no topology."""

import statistics

from .pair_findings import (FAR_FACTOR, far_pairs, moving, relations,
                            two_groups_split, unlike_topology)
from .pair_model import machine_title, pair_text
from .summary import align

NS_FORMAT = "%.1f"
NO_ROUNDS = "a table records no rounds, so no pair's two speeds"
NAMED_PAIRS = 10  # a list of pairs names this many, then counts the rest
HEAD = ["relation", "pairs", "median ns", "median cycles", "fastest", "ns",
        "slowest", "ns"]
LEFT = {0, 4, 6}


def named(items, text):
    """The first NAMED_PAIRS items as text gives them, then how many
    more."""
    shown = ", ".join(text(i) for i in items[:NAMED_PAIRS])
    rest = len(items) - NAMED_PAIRS
    return shown + (" and %d more" % rest if rest > 0 else "")


def _cycles(pairs):
    cycles = [p.core_cycles for p in pairs]
    return "-" if None in cycles else NS_FORMAT % statistics.median(cycles)


def relation_rows(matrix):
    """The table of relations, one line each, its head first."""
    body = [[r.relation, "%d" % len(r.pairs), NS_FORMAT % r.median_ns,
             _cycles(r.pairs), pair_text(r.fastest()),
             NS_FORMAT % r.fastest().ns, pair_text(r.slowest()),
             NS_FORMAT % r.slowest().ns] for r in relations(matrix)]
    return align(HEAD, body, LEFT)


def pairs_counted(n):
    return "%d pair%s" % (n, "" if n == 1 else "s")


def motion_line(matrix):
    """Whether the CPUs move: how many pairs read at two speeds and how
    many triples contradict each other."""
    m = moving(matrix)
    n = m.contradictions
    triples = "%d contradicting triple%s" % (n, "" if n == 1 else "s") \
        if n else "no contradicting triple"
    if m.known:
        found = "%s of %s read at two speeds and %s" % (
            m.moved_pairs or "none", pairs_counted(len(matrix.pairs)),
            triples)
    else:
        found = "%s (%s)" % (triples, NO_ROUNDS)
    if m.cpus_move:
        return "the CPUs move: %s; the matrix is no topology" % found
    return "the CPUs stay put%s: %s" % (
        "" if m.known else " as far as a table shows", found)


def groups_line(matrix):
    """The close and far pairs where the figures fall into two groups:
    [] where they do not."""
    split = two_groups_split([p.ns for p in matrix.pairs.values()])
    if split is None:
        return []
    close = [p.ns for p in matrix.pairs.values() if p.ns < split]
    far = [p.ns for p in matrix.pairs.values() if p.ns >= split]
    return ["two groups: %d close pairs (median %s ns) and %d far (median "
            "%s ns), far from %s ns" % (
                len(close), NS_FORMAT % statistics.median(close), len(far),
                NS_FORMAT % statistics.median(far), NS_FORMAT % split)]


def _far_text(pair_ratio):
    pair, ratio = pair_ratio
    return "%s %s ns (%.2fx %s)" % (pair_text(pair), NS_FORMAT % pair.ns,
                                    ratio, pair.relation)


def finding_lines(matrix):
    """The pairs far from their relation's median, at two speeds, and
    unlike hwloc's tree (where the CPUs stay put), each list a line."""
    lines = []
    far = far_pairs(relations(matrix))
    if far:
        lines.append("far from their relation's median (%gx or more): %s"
                     % (FAR_FACTOR, named(far, _far_text)))
    two = [p for p in matrix.pairs.values() if p.two_speeds]
    if two:
        lines.append("two speeds: " + named(two, lambda p: "%s (%s)" % (
            pair_text(p), " / ".join(NS_FORMAT % f for f in p.pass_figures)
            + " ns")))
    unlike = unlike_topology(matrix)
    if unlike and not moving(matrix).cpus_move:
        lines.append("unlike hwloc's tree: " + named(unlike, lambda p:
                     "%s (%s, %s ns)" % (pair_text(p), p.relation,
                                         NS_FORMAT % p.ns)))
    return lines


def pair_summary(matrix):
    """The summary of one matrix."""
    head = "core to core: %s (%s, %s)" % (
        matrix.name, machine_title(matrix), pairs_counted(len(matrix.pairs)))
    return "\n".join([head] + relation_rows(matrix) + groups_line(matrix)
                     + finding_lines(matrix) + [motion_line(matrix)]) + "\n"
