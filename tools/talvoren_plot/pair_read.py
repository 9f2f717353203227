"""Core-to-core results told from the others by their first lines: a JSON
document with pairs, a CSV headed by cpu_a and cpu_b, or the core-to-core
table. A document that holds pairs and cells both is refused."""

import json

from .errors import SWEEP_NAME, refuse
from .pair_csv import is_pair_csv, parse_pair_csv
from .pair_json import parse_pair_json
from .pair_table import is_pair_table, parse_pair_table


def _pair_document(text):
    """The JSON document when it holds pairs, else None."""
    if not text.lstrip().startswith("{"):
        return None
    try:
        doc = json.loads(text)
    except (ValueError, RecursionError):
        return None  # the JSON reader names what is wrong
    if not isinstance(doc, dict) or "pairs" not in doc:
        return None
    return doc


def parse_pairs(text, name):
    """The Matrix the text holds, or None for any other result."""
    doc = _pair_document(text)
    if doc is not None:
        program = doc.get("program")
        if not isinstance(program, dict) or \
                program.get("name") != SWEEP_NAME:
            refuse(name, "the document", "a %s JSON document" % SWEEP_NAME,
                   "other JSON")
        if doc.get("cells") or doc.get("load_points"):
            refuse(name, "the document", "CPU pairs or cells, not both "
                   "(run the pair kernel apart from the others)",
                   "both")
        return parse_pair_json(doc, name)
    if is_pair_csv(text):
        return parse_pair_csv(text, name)
    if is_pair_table(text):
        return parse_pair_table(text, name)
    return None
