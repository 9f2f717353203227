"""Core-to-core results in the sweep's CSV: one line per pair, its columns
found by name, and the '# key: value' lines that say whether the CPUs
move. A CSV names each pair's relation but no CPU's place, so the places
are told from the relations."""

import csv
import re

from .bounds import MAX_CPU, NS_SHOWN, NUMBER_RE, is_figure, is_ns
from .errors import EMPTY_FIELD, refuse, show
from .pair_checks import check_cpus, checked_pair, warn_missing
from .pair_model import (RELATIONS, RELATIONS_SHOWN, Matrix, Moving, Pair,
                         topology_order)
from .pair_places import places_from_relations
from .whole_numbers import DIGITS_SHOWN, whole_or_none

HEADER_START = "cpu_a,cpu_b,"
REQUIRED = ("cpu_a", "cpu_b", "ns", "relation")
COMMENT_RE = re.compile(r"# ([a-z_]+): (.*)")
YES_NO = {"yes": True, "no": False}
PASS_SEPARATOR = ";"
# The interrupted marker's line, as every CSV of the sweep ends a cut run.
INTERRUPTED_KEY = "interrupted"


def is_pair_csv(text):
    return text.lstrip().startswith(HEADER_START)


def _cpu(text, name, where, column):
    cpu = whole_or_none(text, MAX_CPU)
    if cpu is None:
        refuse(name, where, "%s to be a CPU number" % column,
               show(text, EMPTY_FIELD))
    return cpu


def _number(text, name, where, column, test, kind):
    value = float(text) if NUMBER_RE.fullmatch(text) else None
    if value is None or not test(value):
        refuse(name, where, "%s to be %s" % (column, kind),
               show(text, EMPTY_FIELD))
    return value


def _pair(row, name, where, pairs):
    relation = row["relation"]
    if relation not in RELATIONS:
        refuse(name, where, "relation to be " + RELATIONS_SHOWN,
               show(relation, EMPTY_FIELD))
    passes = row.get("pass_figures") or ""
    cycles = row.get("core_cycles") or ""
    two = row.get("two_speeds") or "no"
    if two not in YES_NO:
        refuse(name, where, "two_speeds to be yes or no",
               show(two, EMPTY_FIELD))
    pair = Pair(_cpu(row["cpu_a"], name, where, "cpu_a"),
                _cpu(row["cpu_b"], name, where, "cpu_b"),
                _number(row["ns"], name, where, "ns", is_ns, NS_SHOWN),
                relation,
                _number(cycles, name, where, "core_cycles", is_figure,
                        "a non-negative number") if cycles else None,
                [_number(f, name, where, "pass_figures", is_ns, NS_SHOWN)
                 for f in passes.split(PASS_SEPARATOR)] if passes else [],
                YES_NO[two])
    return checked_pair(pair, name, where, pairs)


def _moving(comments, name):
    """What the comment lines say of CPUs that move."""
    def count(k):
        text = comments.get(k)
        value = None if text is None else whole_or_none(text)
        if text is not None and value is None:
            refuse(name, "# %s" % k, DIGITS_SHOWN, show(text, EMPTY_FIELD))
        return value

    move = comments.get("cpus_move")
    if move is not None and move not in YES_NO:
        refuse(name, "# cpus_move", "yes or no", show(move, EMPTY_FIELD))
    return Moving(YES_NO.get(move), count("moved_pairs"),
                  count("contradictions"))


def _rows(text, name):
    """([(line number, row)], {comment key: value}) of the CSV."""
    lines = text.lstrip().splitlines()
    head = next(csv.reader([lines[0]]))
    missing = [c for c in REQUIRED if c not in head]
    if missing:
        refuse(name, 1, "the columns %s" % ", ".join(REQUIRED),
               "no %s" % missing[0])
    rows, comments = [], {}
    for k, line in enumerate(lines[1:], start=2):
        if line.startswith("#"):
            m = COMMENT_RE.fullmatch(line)
            if m:
                comments[m.group(1)] = m.group(2)
            continue
        fields = next(csv.reader([line]), [])
        if len(fields) != len(head):
            refuse(name, k, "%d fields" % len(head),
                   "%d" % len(fields))
        rows.append((k, dict(zip(head, fields))))
    return rows, comments


def parse_pair_csv(text, name):
    rows, comments = _rows(text, name)
    pairs = {}
    for k, row in rows:
        pair = _pair(row, name, k, pairs)
        pairs[(pair.cpu_a, pair.cpu_b)] = pair
    places = places_from_relations(pairs.values())
    matrix = Matrix(name, "csv", topology_order(places), pairs, places,
                    moving=_moving(comments, name))
    matrix.stopped_at = comments.get(INTERRUPTED_KEY)
    matrix.interrupted = matrix.stopped_at is not None
    check_cpus(matrix)
    warn_missing(matrix)
    return matrix
