"""Core-to-core results told from the others by their first lines: a JSON
document with pairs, a CSV headed by cpu_a and cpu_b, or the core-to-core
table. A document that holds pairs and cells both is refused."""

from .errors import SWEEP_NAME, refuse
from .pair_csv import is_pair_csv, parse_pair_csv
from .pair_json import parse_pair_json
from .pair_table import is_pair_table, parse_pair_table


def is_pair_document(doc):
    return isinstance(doc, dict) and "pairs" in doc


def parse_pair_document(doc, name):
    """The Matrix of a decoded JSON document that holds pairs."""
    program = doc.get("program")
    if not isinstance(program, dict) or program.get("name") != SWEEP_NAME:
        refuse(name, "the document", "a %s JSON document" % SWEEP_NAME,
               "other JSON")
    if doc.get("cells") or doc.get("load_points"):
        refuse(name, "the document", "CPU pairs or cells, not both (run "
               "the pair kernel apart from the others)", "both")
    return parse_pair_json(doc, name)


def parse_pairs(text, name):
    """The Matrix a CSV or table holds, or None for any other result."""
    if is_pair_csv(text):
        return parse_pair_csv(text, name)
    if is_pair_table(text):
        return parse_pair_table(text, name)
    return None
