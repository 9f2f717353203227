"""Core-to-core results as values: a matrix of CPU pairs (one-way ns of a
line travelling between two CPUs), each CPU's place in the machine's tree,
and what the record says of CPUs that move. The readers fill it; the
summary, pictures, comparison and fleet report read it."""

from dataclasses import dataclass, field
from typing import Optional

# Closest first, as hwloc's tree places two CPUs: one core, one L3, other
# L3s of one package, two packages.
RELATIONS = ("smt", "same-l3", "other-l3", "other-package")
RELATIONS_SHOWN = "one of " + ", ".join(RELATIONS)
UNKNOWN_RELATION = "unknown"  # a table records no relations
# Relations in which two CPUs share an L3, so a line between them never
# leaves it.
SHARING_L3 = ("smt", "same-l3")


@dataclass
class Place:
    """A CPU's place in the tree: None where the record does not say."""
    cpu: int
    package: Optional[int] = None
    numa_node: Optional[int] = None
    l3: Optional[int] = None
    core: Optional[int] = None
    smt_siblings: list = field(default_factory=list)


@dataclass
class Pair:
    """One unordered pair's figure, cpu_a below cpu_b; the rest where the
    record has it."""
    cpu_a: int
    cpu_b: int
    ns: float
    relation: str = UNKNOWN_RELATION
    core_cycles: Optional[float] = None
    pass_figures: list = field(default_factory=list)  # each round's ns
    two_speeds: bool = False


@dataclass
class Moving:
    """What the record says of CPUs the host moves; None where it does
    not say (a table)."""
    cpus_move: Optional[bool] = None
    moved_pairs: Optional[int] = None
    contradictions: Optional[int] = None


@dataclass
class Matrix:
    """One core-to-core result: its pairs by (cpu_a, cpu_b), its CPUs in
    topology order, their places where known."""
    name: str
    kind: str  # "json", "csv" or "table"
    cpus: list
    pairs: dict
    places: dict = field(default_factory=dict)  # cpu -> Place
    machine: Optional[dict] = None
    clock_line: Optional[str] = None
    moving: Moving = field(default_factory=Moving)
    conditions: dict = field(default_factory=dict)  # JSON's, as recorded
    interrupted: bool = False
    # What the interrupted marker says was measured ("64 of 75 pair rounds
    # measured"), where a table or CSV ends in one.
    stopped_at: Optional[str] = None
    warnings: list = field(default_factory=list)


def is_pairs(result):
    return isinstance(result, Matrix)


def key(a, b):
    """The pair of two CPUs, the lower first."""
    return (a, b) if a < b else (b, a)


def pair_text(pair):
    return "%d-%d" % (pair.cpu_a, pair.cpu_b)


def planned_pairs(matrix):
    """How many pairs the CPUs make."""
    n = len(matrix.cpus)
    return n * (n - 1) // 2


def topology_order(places):
    """The CPUs by package, L3, core and number; a CPU whose place is not
    known after those that are."""
    def rank(p):
        return tuple((v is None, v if v is not None else 0)
                     for v in (p.package, p.l3, p.core)) + (p.cpu,)
    return [p.cpu for p in sorted(places.values(), key=rank)]


def relation_of(a, b):
    """The relation of two CPUs' places, as the sweep names it, or
    UNKNOWN_RELATION where their places are not known."""
    if a.package is None or b.package is None:
        return UNKNOWN_RELATION
    if a.package != b.package:
        return "other-package"
    if a.core is not None and a.core == b.core:
        return "smt"
    if a.l3 is not None and a.l3 == b.l3:
        return "same-l3"
    return "other-l3"


def model_name(matrix):
    """The processor's model as the record names it, or None."""
    model = (matrix.machine or {}).get("model")
    return model if isinstance(model, str) and model else None


def machine_title(matrix):
    """The machine as a title names it: its processor and CPU count."""
    return "%s, %d CPUs" % (model_name(matrix) or "machine not recorded",
                            len(matrix.cpus))
