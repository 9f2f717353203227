"""The fleet report on core-to-core results: per machine the median of
its pairs within one L3 and across L3s, beside its peers' (machines of
one processor and CPU count), and the machines whose median differs from
theirs by more than the threshold either way; whether each one's CPUs
move, for a host that moves them colours its medians."""

import statistics

from .errors import PROG, InputError
from .merge import machine_identity
from .pair_findings import moving
from .pair_model import SHARING_L3, is_pairs, model_name
from .pair_summary import NS_FORMAT
from .summary import align

SAME_L3, CROSS_L3 = "same-l3", "cross-l3"
# The pairs each figure is the median of: one L3 (SMT siblings share
# their core's), or two L3s of one package or two packages.
FIGURES = ((SAME_L3, lambda p: p.relation in SHARING_L3),
           (CROSS_L3, lambda p: p.relation in ("other-l3", "other-package")))


def apart(nodes, errors):
    """(the throughput nodes, the pair nodes): those of the kind fewer
    nodes are of left out, each named in errors."""
    pairs = [n for n in nodes if is_pairs(n.result)]
    others = [n for n in nodes if not is_pairs(n.result)]
    most_pairs = bool(pairs) and len(pairs) >= len(others)
    for n in others if most_pairs else pairs:
        errors.append("%s: %s: expected %s as most of the fleet's, found %s"
                      % (PROG, n.result.name,
                         "CPU pairs" if most_pairs else "throughput results",
                         "throughput or latency" if most_pairs
                         else "CPU pairs"))
    return ([], pairs) if most_pairs else (others, [])


def refuse_picture(output):
    """The fleet's picture colours machines as throughput (slower red), so
    a fleet of CPU pairs, where slower is higher, is not drawn."""
    if output:
        raise InputError("%s: %s: a fleet of CPU pairs is reported as text "
                         "only, expected no -o" % (PROG, output))


def figures(node):
    """{figure name: the median ns of its pairs} of the node's matrix."""
    found = {}
    for name, holds in FIGURES:
        ns = [p.ns for p in node.result.pairs.values() if holds(p)]
        if ns:
            found[name] = statistics.median(ns)
    return found


def peer_groups(nodes):
    """[(key, nodes)] of machines with one processor and CPU count, the
    largest group first."""
    groups = {}
    for n in nodes:
        groups.setdefault((machine_identity(n.result),
                           len(n.result.cpus)), []).append(n)
    return sorted(groups.items(), key=lambda kv: -len(kv[1]))


def flag(nodes, threshold):
    """Each node's figures, ratios to its group's medians and outlying
    figures (more than threshold from the median either way)."""
    for n in nodes:
        n.figures = figures(n)
    for name, _ in FIGURES:
        values = [n.figures[name] for n in nodes if name in n.figures]
        if not values:
            continue
        median = statistics.median(values)
        for n in nodes:
            if name in n.figures:
                n.ratios[name] = n.figures[name] / median
                if abs(n.ratios[name] - 1) > threshold:
                    n.outliers.append(name)
    return [name for name, _ in FIGURES
            if any(name in n.figures for n in nodes)]


def _row(node, names):
    return ([node.name]
            + [NS_FORMAT % node.figures[x] if x in node.figures else "-"
               for x in names]
            + ["%.2f%s" % (node.ratios[x], "*" if x in node.outliers else "")
               if x in node.ratios else "-" for x in names]
            + ["yes" if moving(node.result).cpus_move else "no",
               ",".join(node.outliers) or "-"])


def report_text(groups, threshold):
    """A table per group of peers, the farthest from its peers first, and
    how many are outlying."""
    lines = []
    for k, (key, nodes, names) in enumerate(groups):
        if len(groups) > 1:
            lines.append("%sgroup %d: %d machine%s, %s, %d CPUs" % (
                "\n" if k else "", k + 1, len(nodes),
                "" if len(nodes) == 1 else "s",
                model_name(nodes[0].result) or "machine not recorded",
                key[1]))
        head = ["machine"] + ["%s ns" % x for x in names] + \
            ["%s ratio" % x for x in names] + ["cpus move", "outliers"]
        ranked = sorted(nodes, key=lambda n: (-max(
            [abs(r - 1) for r in n.ratios.values()] or [0]), n.name))
        lines += align(head, [_row(n, names) for n in ranked],
                       {0, len(head) - 1})
    flagged = sum(1 for _, nodes, _ in groups for n in nodes if n.outliers)
    total = sum(len(nodes) for _, nodes, _ in groups)
    lines.append("%d of %d machines outlying (a same-L3 or cross-L3 median "
                 "more than %.0f%% from their peers')"
                 % (flagged, total, 100 * threshold))
    return "\n".join(lines) + "\n"


def build(nodes, threshold):
    """[(key, nodes, figure names)] per group of peers."""
    return [(key, members, flag(members, threshold))
            for key, members in peer_groups(nodes)]
