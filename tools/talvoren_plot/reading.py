"""Any result talvoren or talvoren-sweep writes, read from a file or
standard input: CPU pairs, latency results, JSON, CSV or tables, told by their first
characters."""

import sys

from .errors import PROG, SWEEP_NAME, InputError
from .latency import parse_latency, parse_latency_document
from .pair_read import parse_pairs
from .read_csv import parse_csv
from .read_json import decode, parse_document
from .read_table import parse_tables

UTF8_BOM = b"\xef\xbb\xbf"
UTF16_BOMS = (b"\xff\xfe", b"\xfe\xff")
# How talvoren-sweep's own lines on standard error begin (its advice, its
# warnings): `talvoren-sweep ... 2>&1 | tee run.tsv` puts them after the
# table it wrote.
SWEEP_LINE = SWEEP_NAME + ": "


def without_sweep_lines(text):
    """The text without the sweep's own lines after its last row, and the
    blank lines among them; the text itself when none ends it."""
    lines = text.split("\n")
    end = len(lines)
    while end and (lines[end - 1].rstrip("\r") == "" or
                   lines[end - 1].startswith(SWEEP_LINE)):
        end -= 1
    if not any(line.startswith(SWEEP_LINE) for line in lines[end:]):
        return text
    return "\n".join(lines[:end]) + "\n" if end else ""


def parse_text(text, name):
    """Any result talvoren or talvoren-sweep writes, told by its first
    characters."""
    stripped = text.lstrip()
    if stripped.startswith(("{", "[")):
        return _parse_json_text(text, name)
    text = without_sweep_lines(text)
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
    if isinstance(doc, dict) and "pairs" in doc:
        return parse_pairs(text, name)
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
