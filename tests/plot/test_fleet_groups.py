"""The fleet report on sweep results of each kind and format (made by the
sweep on the development machine, tests/plot/fixtures/fleet): machines
grouped by what their results record, what is not recorded said, results
of another kind skipped with a line and a status of their own, and
machine names that are not plain text shown in their columns."""

import json
import os
import re
import shutil
import subprocess
import unicodedata

from test_pairs import table_rows
from test_plot import FIXTURES, command, read, run, svg_texts
from test_results import Scratch
from talvoren_plot.fleet import DETAIL_LIMIT

FLEET = os.path.join(FIXTURES, "fleet")
KINDS = ("read", "chase", "pingpong")
FORMATS = ("json", "csv", "tsv")
EXIT_SKIPPED = 4
READ_LINE = "surfaces of read"
HELD = {"chase": "latency by working set (chase, stride 8, random)",
        "pingpong": "core-to-core results (pingpong)"}


def fixture(kind, form):
    return os.path.join(FLEET, "%s.%s" % (kind, form))


def differs(stdout):
    """{machine: its differs column, '-' where there is none}."""
    return {name: row.get("differs", "-")
            for name, row in table_rows(stdout, "machine").items()}


class GroupTest(Scratch):
    def copy(self, kind, form, name=None):
        return shutil.copy(fixture(kind, form), self.path(
            "%s.%s" % (name or "%s-%s" % (kind, form), form)))

    def test_one_machine_in_every_format_is_one_group(self):
        # The CSV and the table record no processor nor caches: they are
        # not another machine, they are grouped with the JSON by their
        # grid, and the reads' levels found with the JSON's caches (made
        # small here, so that this machine's would give other levels).
        small = json.loads(read(fixture("read", "json")))
        for cache, size in zip(small["machine"]["caches"],
                               (16 << 10, 16 << 10, 32 << 10)):
            cache["size_bytes"] = size
        cases = [("read", {"read-json": "-",
                           "read-csv": "machine not recorded",
                           "read-tsv": "machine not recorded"}),
                 ("pingpong", {"pingpong-json": "-",
                               "pingpong-csv": "machine not recorded",
                               "pingpong-tsv": "machine and pair relations "
                               "not recorded"})]
        for kind, expected in cases:
            with self.subTest(kind):
                self.setUp()
                for form in FORMATS:
                    self.copy(kind, form)
                if kind == "read":
                    self.file("read-json.json", small)
                r = run("--fleet", self.dir.name)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertNotIn("group", r.stdout)
                self.assertEqual(differs(r.stdout), expected)
                self.assertIn("0 of 3 machines outlying", r.stdout)
                rows = table_rows(r.stdout, "machine")
                figured = {name: {h for h, v in row.items()
                                  if h.endswith(" MB/s") and v != "-"}
                           for name, row in rows.items()}
                self.assertEqual(len(set(map(frozenset, figured.values()))),
                                 1, figured)
        self.assertEqual(rows["pingpong-csv"]["same-l3 ns"], "%.1f" % sorted(
            float(line.split(",")[2]) for line in
            read(fixture("pingpong", "csv")).splitlines()
            if line[0].isdigit())[1])

    def test_one_machine_twice_is_drawn_without_a_word(self):
        # One machine given twice, of every kind and format: one value per
        # level, or no level at all (a pair table records none), still
        # gives its heat map a range; matplotlib's warnings of a singular
        # axis reached stderr.
        # Past the detail limit, each level's histogram too.
        many = self.path("many")
        os.mkdir(many)
        for k in range(DETAIL_LIMIT + 1):
            shutil.copy(fixture("pingpong", "tsv"),
                        os.path.join(many, "node%03d.tsv" % k))
        cases = [[fixture(kind, form)] * 2 for kind in KINDS
                 for form in FORMATS] + [[many]]
        for inputs in cases:
            with self.subTest(inputs):
                r = run("--fleet", *inputs, "-o", self.path("f.png"))
                self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_a_machine_not_recorded_is_placed_only_where_it_fits(self):
        other = json.loads(read(fixture("read", "json")))
        other["machine"]["model"] = "Other CPU"
        for name in ("a1", "a2"):
            self.copy("read", "json", name)
        self.file("b.json", other)
        self.copy("read", "csv", "unknown")
        r = run("--fleet", self.dir.name)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        lines = r.stdout.splitlines()
        self.assertIn("group 3: 1 machine, machine not recorded; what it "
                      "records does not tell which group's machine it is, "
                      "not compared with them", lines)
        self.assertIn("group 2: 1 machine, Other CPU, caches L1 48K L2 1M "
                      "L3 32M; differs from the majority in processor, not "
                      "compared with it", lines)
        # Another grid tells it apart, and only the grid.
        short = read(fixture("read", "csv")).splitlines()
        self.file("unknown.csv", "\n".join(
            line for line in short if ",16384," not in line) + "\n")
        os.remove(self.path("b.json"))
        r = run("--fleet", self.dir.name)
        self.assertIn("group 2: 1 machine, machine not recorded; differs "
                      "from the majority in sizes (32k-64k against "
                      "16k-64k), not compared with it", r.stdout.splitlines())


def halved(doc):
    """A JSON result with every figure halved: an outlier."""
    for c in doc["cells"]:
        c["mb_s"] /= 2
        c["pass_figures"] = [f / 2 for f in c["pass_figures"]]
    return doc


def in_cycles(doc):
    """A JSON result in bytes per core cycle."""
    doc["options"]["unit"] = "bytes-per-cycle"
    for c in doc["cells"]:
        c["pass_figures"] = [c["bytes_per_cycle"]]
    return doc


class SkippedTest(Scratch):
    """A fleet of reads in every format beside chase and pair results in
    every format, latency under load and a read in bytes per cycle: each
    of those skipped in a line, the reads reported."""

    def fleet(self):
        """The lines that say what is skipped."""
        for form in FORMATS:
            shutil.copy(fixture("read", form), self.path("r-%s.%s"
                                                         % (form, form)))
        shutil.copy(fixture("read", "json"), self.path("r2.json"))
        lines = []
        for kind in KINDS[1:]:
            for form in FORMATS:
                lines.append(self.skipped(shutil.copy(fixture(kind, form),
                                                      self.dir.name),
                                          HELD[kind]))
        load = shutil.copy(os.path.join(FIXTURES, "latency", "load.csv"),
                           self.dir.name)
        lines.append("talvoren-plot: %s: skipped: latency under load, which "
                     "a fleet report does not compare" % load)
        cycles = self.file("cycles.json", in_cycles(json.loads(
            read(fixture("read", "json")))))
        lines.append("talvoren-plot: %s: skipped: figures in bytes/cycle, "
                     "where the report is on figures in MB/s, as most of the "
                     "fleet's" % cycles)
        return lines

    def skipped(self, path, held):
        return ("talvoren-plot: %s: skipped: %s, where the report is on %s"
                % (path, held, READ_LINE))

    def test_another_kind_is_skipped_with_its_own_status(self):
        slow = halved(json.loads(read(fixture("read", "json"))))
        # (case, a file added, options, status, its machine or its line)
        cases = [("only skipped", None, [], EXIT_SKIPPED, None),
                 ("and malformed", ("cut.json", "{"), [], 2,
                  "talvoren-plot: %s: expected a talvoren-sweep JSON "
                  "document, found invalid JSON"),
                 ("and an outlier", ("slow.json", slow), ["--check"], 3,
                  "slow")]
        for what, extra, args, status, shown in cases:
            with self.subTest(what):
                self.setUp()
                skipped = self.fleet()
                reported = {"r-json", "r-csv", "r-tsv", "r2"}
                if extra:
                    path = self.file(*extra)
                r = run("--fleet", self.dir.name, *args)
                self.assertEqual(r.returncode, status, r.stderr)
                lines = r.stderr.splitlines()
                self.assertEqual(sorted(x for x in lines if x in skipped),
                                 sorted(skipped))
                others = [x for x in lines if x not in skipped]
                if status == 2:
                    self.assertEqual(len(others), 1, others)
                    self.assertTrue(others[0].startswith(shown % path))
                else:
                    self.assertEqual(others, [])
                    reported |= {shown} if shown else set()
                self.assertEqual(set(table_rows(r.stdout, "machine")),
                                 reported)
                self.assertEqual(r.stdout.splitlines()[0], "kernel read "
                                 "(not reported: chase, stride 8, random; "
                                 "pingpong)")


# Machine names as the bytes of a file name, and as the report shows them.
NAMES = [(b"plain", "plain"), (b"n\xff", "n\\xff"),
         ("\u65e5\u672c".encode(), "\u65e5\u672c"),
         ("n\u0301".encode(), "n\u0301"), (b"\x1b[31mred", "\\x1b[31mred"),
         (b"tab\there", "tab\\there"), (b"m$x^2$", "m$x^2$")]


def shown_width(text):
    """The columns text takes in a terminal."""
    return sum(0 if unicodedata.combining(c) else
               2 if unicodedata.east_asian_width(c) in "WF" else 1
               for c in text)


class NameTest(Scratch):
    def test_any_name_is_shown_escaped_in_its_column(self):
        for name, _ in NAMES:
            shutil.copy(fixture("read", "json"), os.path.join(
                os.fsencode(self.dir.name), name + b".json"))
        picture = self.path("fleet.svg")
        r = subprocess.run(command() + ["--fleet", self.dir.name, "-o",
                                        picture], capture_output=True,
                           timeout=120)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        lines = r.stdout.decode("utf-8").splitlines()[:-1]
        self.assertEqual(sorted(re.split(" {2,}", line)[0]
                                for line in lines[1:]),
                         sorted(shown for _, shown in NAMES))
        # Every row's L1 figure ends where the head's column does.
        figure = table_rows("\n".join(lines), "machine")["plain"]["L1 MB/s"]
        ends = [shown_width(line[:line.index(" %s " % figure) + len(figure)
                                 + 1]) for line in lines[1:]]
        head = lines[0][:lines[0].index("L1 MB/s") + len("L1 MB/s")]
        self.assertEqual(set(ends), {shown_width(head)}, lines)
        self.assertLessEqual({shown for _, shown in NAMES},
                             set(svg_texts(picture)))
