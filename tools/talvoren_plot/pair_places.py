"""Each CPU's place in the tree told from its pairs' relations, for a
record that names relations but not places (the CSV): CPUs joined by
pairs within a package are one package, by pairs within an L3 one L3, by
SMT pairs one core; each group numbered by its lowest CPU."""

from .pair_model import Place, SHARING_L3

# The relations that put two CPUs in one package, one L3, one core.
SAME_PACKAGE = ("smt", "same-l3", "other-l3")
SAME_CORE = ("smt",)


def _groups(cpus, pairs, relations):
    """{cpu: the lowest CPU of its group}, CPUs joined by pairs of the
    relations."""
    lowest = {c: c for c in cpus}

    def root(c):
        while lowest[c] != c:
            c = lowest[c]
        return c

    for p in pairs:
        if p.relation in relations:
            a, b = root(p.cpu_a), root(p.cpu_b)
            lowest[max(a, b)] = min(a, b)
    return {c: root(c) for c in cpus}


def places_from_relations(pairs):
    """{cpu: Place} of the CPUs the pairs name, NUMA nodes unknown."""
    pairs = list(pairs)
    cpus = sorted({c for p in pairs for c in (p.cpu_a, p.cpu_b)})
    package = _groups(cpus, pairs, SAME_PACKAGE)
    l3 = _groups(cpus, pairs, SHARING_L3)
    core = _groups(cpus, pairs, SAME_CORE)
    return {c: Place(c, package[c], None, l3[c], core[c],
                     [s for s in cpus if s != c and core[s] == core[c]])
            for c in cpus}
