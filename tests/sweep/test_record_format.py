"""docs/record-format.md against what talvoren-sweep writes: every CSV
column, CSV comment key and JSON key of a throughput, latency and
load-latency and core-to-core record is named in the document, and every field its tables
name is written, so a renamed or added field cannot leave the contract
behind."""

import csv
import io
import json
import os
import re
import subprocess
import unittest

SWEEP = os.environ.get("TALVOREN_SWEEP", "talvoren-sweep")
DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                   os.pardir, "docs", "record-format.md")
GRID = ["--sizes", "16k-32k", "--strides", "1,8", "--quiet"]
LOAD = ["--load-threads", "1", "--load-delay", "0", "--sizes", "1m-1m",
        "--quiet"]
PAIRS = ["--kernel", "pingpong", "--quiet"]


def sweep(*args):
    r = subprocess.run([SWEEP] + list(args), capture_output=True, text=True,
                       timeout=300)
    if r.returncode != 0:
        raise AssertionError("talvoren-sweep %s: %s" % (" ".join(args),
                                                        r.stderr))
    return r.stdout


def json_keys(value):
    """Every key of a JSON document, at any depth."""
    if isinstance(value, dict):
        keys = set(value)
        for v in value.values():
            keys |= json_keys(v)
        return keys
    if isinstance(value, list):
        return set().union(*(json_keys(v) for v in value)) if value else set()
    return set()


def csv_fields(text):
    """The header's columns and the keys of the comment lines."""
    lines = text.splitlines()
    fields = set(next(csv.reader(io.StringIO(lines[0]))))
    for line in lines[1:]:
        if not line.startswith("# "):
            continue
        key, _, rest = line[2:].partition(": ")
        fields.add(key)
        fields |= set(re.findall(r"([a-z_0-9]+)=", rest))
    return fields


def documented():
    """(every name the document writes in back quotes, the names in the
    first column of its tables)."""
    with open(DOC, encoding="utf-8") as doc:
        text = doc.read()
    quoted = set(re.findall(r"`([a-z_0-9]+)`", text))
    first_column = set()
    for line in text.splitlines():
        if line.startswith("| `"):
            first_column |= set(re.findall(r"`([a-z_0-9]+)`",
                                           line.split("|")[1]))
    return quoted, first_column


def can_load():
    return len(os.sched_getaffinity(0)) >= 2


class RecordFormatDocumentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        kernels = ["--kernel", "read,chase"]
        cls.written = {
            "throughput and latency CSV":
                csv_fields(sweep(*GRID, *kernels, "--format", "csv")),
            "throughput and latency JSON":
                json_keys(json.loads(sweep(*GRID, *kernels, "--format",
                                           "json"))),
        }
        if can_load():
            cls.written["load CSV"] = csv_fields(
                sweep(*LOAD, "--format", "csv"))
            cls.written["load JSON"] = json_keys(
                json.loads(sweep(*LOAD, "--format", "json")))
            two = ",".join(map(str, sorted(os.sched_getaffinity(0))[:2]))
            cls.written["pair CSV"] = csv_fields(
                sweep(*PAIRS, "--cpus", two, "--format", "csv"))
            cls.written["pair JSON"] = json_keys(
                json.loads(sweep(*PAIRS, "--cpus", two, "--format", "json")))
        cls.quoted, cls.first_column = documented()

    def test_every_field_written_is_documented(self):
        for record, fields in self.written.items():
            with self.subTest(record=record):
                self.assertEqual(sorted(fields - self.quoted), [],
                                 "written but not in docs/record-format.md")

    def test_every_field_the_tables_name_is_written(self):
        if not can_load():
            self.skipTest("latency under load needs two CPUs")
        written = set().union(*self.written.values())
        self.assertEqual(sorted(self.first_column - written), [],
                         "in docs/record-format.md but written nowhere")


if __name__ == "__main__":
    unittest.main()
