"""Any result talvoren or talvoren-sweep writes, read from a file or
standard input: CPU pairs, latency results, JSON, CSV or tables, told by their first
characters."""

import sys

from .errors import PROG, SWEEP_NAME, InputError
from .latency import parse_latency, parse_latency_document
from .pair_read import is_pair_document, parse_pair_document, parse_pairs
from .read_csv import parse_csv
from .read_json import decode, parse_document
from .read_table import parse_tables

UTF8_BOM = b"\xef\xbb\xbf"
UTF16_BOMS = (b"\xff\xfe", b"\xfe\xff")
# How talvoren-sweep's own lines on standard error begin (its advice, its
# warnings): `talvoren-sweep ... 2>&1 | tee run.tsv` puts them before the
# result it wrote (a line at the start of the run) and after it.
SWEEP_LINE = SWEEP_NAME + ": "


def _sweep_or_blank(line):
    return line.rstrip("\r") == "" or line.startswith(SWEEP_LINE)


def without_sweep_lines(text):
    """The text without the sweep's own lines before its result and after
    its last row, and the blank lines among them; the text itself when
    none begins or ends it."""
    lines = text.split("\n")
    start, end = 0, len(lines)
    while start < end and _sweep_or_blank(lines[start]):
        start += 1
    while end > start and _sweep_or_blank(lines[end - 1]):
        end -= 1
    if not any(line.startswith(SWEEP_LINE)
               for line in lines[:start] + lines[end:]):
        return text
    return "\n".join(lines[start:end]) + "\n" if end > start else ""


def parse_text(text, name):
    """Any result talvoren or talvoren-sweep writes, told by its first
    characters."""
    text = without_sweep_lines(text)
    stripped = text.lstrip()
    if stripped.startswith(("{", "[")):
        return _parse_json_text(text, name)
    pairs = parse_pairs(text, name)
    if pairs is not None:
        return pairs
    latency = parse_latency(text, name)
    if latency is not None:
        return latency
    if stripped.startswith("threads,"):
        return parse_csv(text, name)
    return parse_tables(text, name)


def _parse_json_text(text, name):
    """A JSON result, decoded once (a fleet reads thousands)."""
    doc = decode(text, name)
    if is_pair_document(doc):
        return parse_pair_document(doc, name)
    latency = parse_latency_document(doc, name)
    if latency is not None:
        return latency
    return parse_document(doc, name)


def read_result(path):
    """The result in a file, or on standard input for '-'. Bytes that are
    not UTF-8 are kept as they are, so a message can show them."""
    name = "<stdin>" if path == "-" else path
    try:
        if path != "-":
            with open(path, "rb") as f:
                data = f.read()
        elif sys.stdin is None:
            raise OSError("standard input is closed")
        else:
            data = sys.stdin.buffer.read()
    except OSError as e:
        raise InputError("%s: %s: cannot read: %s"
                         % (PROG, name, e.strerror or e))
    if data.startswith(UTF16_BOMS) or b"\x00" in data[:2]:
        raise InputError("%s: %s: expected UTF-8 text, found UTF-16 (or "
                         "other binary data)" % (PROG, name))
    if data.startswith(UTF8_BOM):
        data = data[len(UTF8_BOM):]
    return parse_text(data.decode("utf-8", "surrogateescape"), name)
