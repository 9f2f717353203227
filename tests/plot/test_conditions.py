"""The conditions a run was measured in: read from a sweep's JSON and CSV
(both measured on the development machine, pinned to CPU 8), absent from
older results, used for the L3's sharing, and named in the fleet report
where a machine's differ from its group's."""

import csv
import io
import json
import os
import statistics
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
sys.path.insert(0, os.path.join(HERE, os.pardir, os.pardir, "tools"))

from talvoren_plot import errors, reading, summary  # noqa: E402
from test_plot import read, run, write  # noqa: E402

JSON_RESULT = os.path.join(FIXTURES, "conditions.json")
CSV_RESULT = os.path.join(FIXTURES, "conditions.csv")
OLD_RESULT = os.path.join(FIXTURES, "sweep-threads.json")
MITIGATIONS = "mitigations=auto,no_guest_host,no_guest_guest"


def document():
    return json.loads(read(JSON_RESULT))


class ReadTest(unittest.TestCase):
    def test_json_and_csv_record_the_same(self):
        for path in (JSON_RESULT, CSV_RESULT):
            with self.subTest(path=os.path.basename(path)):
                r = reading.read_result(path)
                c = r.conditions
                self.assertEqual((c["hypervisor"], c["hypervisor_vendor"],
                                  c["transparent_hugepages"],
                                  c["mitigations"]),
                                 (True, "KVMKVMKVM", "madvise", MITIGATIONS))
                self.assertIsNone(c["governor"])  # null: no cpufreq here
                s = r.surfaces[0]
                self.assertEqual(s.conditions["placement_rule"], "spread")
                self.assertEqual(s.found, [{"cpu": 8, "found_cpu": 8,
                                            "cpu_node": 0, "memory_node": 0,
                                            "l3": 0}])

    def test_older_results_record_none(self):
        for path in (OLD_RESULT, os.path.join(FIXTURES, "sweep-repeat3.csv")):
            with self.subTest(path=os.path.basename(path)):
                r = reading.read_result(path)
                self.assertEqual(r.conditions, {})
                self.assertEqual([(s.conditions, s.found)
                                  for s in r.surfaces],
                                 [({}, None)] * len(r.surfaces))

    def test_a_value_of_the_wrong_kind_is_refused(self):
        cases = [
            (lambda d: d.update(conditions=[]), "the document: expected "
             "conditions to be an object or null, found an array"),
            (lambda d: d["conditions"].update(governor=3), "the conditions: "
             "expected governor to be a string or null, found 3"),
            (lambda d: d["conditions"].update(hypervisor="yes"),
             "the conditions: expected hypervisor to be true or false or "
             "null, found the string 'yes'"),
            (lambda d: d["conditions"].update(steal_share=2),
             "the conditions: expected steal_share to be a share from 0 to 1 "
             "or null, found 2"),
            (lambda d: d["surfaces"][0].update(hugepage_share=-0.5),
             "surface 0: expected hugepage_share to be a share from 0 to 1 "
             "or null, found -0.5"),
            (lambda d: d["surfaces"][0].update(threads_found={}),
             "surface 0: expected threads_found to be an array or null, "
             "found an object"),
            (lambda d: d["surfaces"][0].update(threads_found=[3]),
             "surface 0: expected every item of threads_found to be an "
             "object, found 3"),
            (lambda d: d["surfaces"][0]["threads_found"][0].update(l3=-1),
             "surface 0 thread 0: expected l3 to be a whole number or null, "
             "found -1"),
        ]
        for change, message in cases:
            with self.subTest(message):
                doc = document()
                change(doc)
                with self.assertRaises(errors.InputError) as caught:
                    reading.parse_text(json.dumps(doc), "c.json")
                self.assertEqual(str(caught.exception),
                                 "talvoren-plot: c.json: " + message)


class SharingTest(unittest.TestCase):
    """Four threads on CPUs 2 to 5 of the one L3 instance the machine
    records, found as threads_found says."""

    def surface(self, found):
        doc = json.loads(read(OLD_RESULT))
        doc["surfaces"][2]["threads_found"] = [
            {"cpu": 2 + t, "found_cpu": cpu, "cpu_node": 0, "memory_node": 0,
             "l3": l3} for t, (cpu, l3) in enumerate(found)]
        r = reading.parse_text(json.dumps(doc), "j")
        return r.surfaces[2], summary.caches_of_machine(r.machine)[1]

    def test_threads_share_the_caches_they_were_found_in(self):
        cases = [
            # (found CPU, L3 instance) per thread -> sharing of L2, L3
            ("as placed", [(2, 0), (3, 0), (4, 0), (5, 0)], 1, 4),
            ("two L3 instances", [(2, 0), (3, 0), (4, 1), (5, 1)], 1, 2),
            ("two on one CPU", [(2, 0), (2, 0), (4, 0), (5, 0)], 2, 4),
            ("an instance unknown", [(2, 0), (3, None), (4, 1), (5, 1)], 1,
             4),
        ]
        for what, found, l2, l3 in cases:
            with self.subTest(what):
                s, sharing = self.surface(found)
                self.assertEqual([summary.threads_sharing(level, s, sharing)
                                  for level in (2, 3)], [l2, l3])


def unrecorded(doc):
    """The document as an older sweep wrote it, without conditions."""
    doc.pop("conditions")
    for key in ("placement_rule", "threads_found", "steal_share",
                "hugepage_share"):
        doc["surfaces"][0].pop(key)


def small_l3(doc):
    """The document with the rows 2m to 16m read at memory speed, as the
    64m row."""
    memory = {c["stride"]: c["mb_s"] for c in doc["cells"]
              if c["size_bytes"] == 64 << 20}
    for c in doc["cells"]:
        if 2 << 20 <= c["size_bytes"] <= 16 << 20:
            c["mb_s"] = c["pass_figures"][0] = memory[c["stride"]]


class FleetTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def node(self, name, change=None):
        doc = document()
        doc["conditions"]["governor"] = "performance"
        doc["surfaces"][0]["hugepage_share"] = 0.9
        if change:
            change(doc)
        write(os.path.join(self.dir.name, name + ".json"), json.dumps(doc))

    def fleet_of(self, change):
        """Three alike machines, n1 to n3, and one changed, odd."""
        for f in os.listdir(self.dir.name):
            os.remove(os.path.join(self.dir.name, f))
        for name in ("n1", "n2", "n3"):
            self.node(name)
        self.node("odd", change)

    def differs(self):
        r = run("--fleet", self.dir.name)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0].split()[-1], "differs")
        at = lines[0].index("differs")
        return {line.split()[0]: line[at:] for line in lines[1:-2]}

    def test_a_machine_is_named_with_what_differs(self):
        surface = lambda d: d["surfaces"][0]  # noqa: E731
        cases = [
            ("governor", lambda d: d["conditions"].update(
                governor="powersave"),
             "governor powersave (most: performance)"),
            ("no cpufreq", lambda d: d["conditions"].update(governor=None),
             "governor none (most: performance)"),
            ("default mitigations", lambda d: d["conditions"].update(
                mitigations=None),
             "mitigations the defaults (most: %s)" % MITIGATIONS),
            ("no hypervisor", lambda d: d["conditions"].update(
                hypervisor=False), "hypervisor none (most: KVMKVMKVM)"),
            ("huge pages", lambda d: surface(d).update(hugepage_share=0),
             "no huge pages (most: 90 %)"),
            ("stolen time", lambda d: surface(d).update(steal_share=0.034),
             "stolen time 3.4 %"),
            ("off its CPU", lambda d: surface(d)["threads_found"][0].update(
                found_cpu=3), "1 thread off its CPU"),
            ("pages apart", lambda d: surface(d)["threads_found"][0].update(
                memory_node=1), "1 thread with its pages on another node"),
            ("a smaller L3", small_l3, "L3 effective 1024k (most: 4m)"),
        ]
        for what, change, expected in cases:
            with self.subTest(what):
                self.fleet_of(change)
                self.node("unknown", unrecorded)
                self.assertEqual(self.differs(),
                                 {"n1": "-", "n2": "-", "n3": "-",
                                  "odd": expected, "unknown": "-"})

    def test_a_core_clock_apart_is_named_and_told_apart_per_cycle(self):
        cases = [("the same per cycle", clocked(0.85, 0.85, 1.0), EXPLAINED),
                 ("fewer bytes per cycle", clocked(0.85, 0.7, 0.82),
                  NOT_EXPLAINED)]
        for what, change, explained in cases:
            with self.subTest(what):
                self.fleet_of(change)
                found = self.differs()
                self.assertEqual({found[n] for n in ("n1", "n2", "n3")},
                                 {"-"})
                self.assertRegex(found["odd"], "^core clock %.0f MHz "
                                 r"\(median %.0f MHz\); (L[1-3]|memory) per "
                                 "core cycle "
                                 % (0.85 * fixture_mhz(), fixture_mhz()))
                self.assertTrue(found["odd"].endswith(explained),
                                found["odd"])

    def test_alike_machines_have_no_column_and_a_tie_no_majority(self):
        for name in ("n1", "n2"):
            self.node(name)
        r = run("--fleet", self.dir.name)
        self.assertNotIn("differs", r.stdout)
        self.node("n3", lambda d: d["conditions"].update(governor="a"))
        self.node("n4", lambda d: d["conditions"].update(governor="b"))
        # performance, performance, a, b: a and b differ; with one more b,
        # performance and b tie and no one is named for the governor.
        self.assertEqual(set(self.differs().values()) - {"-"},
                         {"governor a (most: performance)",
                          "governor b (most: performance)"})
        self.node("n5", lambda d: d["conditions"].update(governor="b"))
        r = run("--fleet", self.dir.name)
        self.assertNotIn("differs", r.stdout)


def clocked(mhz_factor, mb_factor, cycle_factor):
    """A change that moves every cell's core clock, MB/s and bytes per
    cycle by the factors given."""
    def change(doc):
        for c in doc["cells"]:
            c["core_mhz"] *= mhz_factor
            c["mb_s"] *= mb_factor
            c["bytes_per_cycle"] *= cycle_factor
            c["pass_figures"] = [c["mb_s"]]
    return change


def fixture_mhz():
    return statistics.median(c["core_mhz"] for c in document()["cells"])


EXPLAINED = "the core clock explains the difference"
NOT_EXPLAINED = ("the core clock does not explain the difference; per core "
                 "cycle the figures differ too")
# (what, change to B, the lines the comparison adds after the names)
COMPARED = [
    ("alike", None, []),
    ("a slower clock, the same per cycle", clocked(0.85, 0.85, 1.0),
     ["differs: core clock %.0f MHz in A, %.0f MHz in B (B -15.0 %%)"
      % (fixture_mhz(), 0.85 * fixture_mhz()),
      "B / A per cell (median): 0.850 in MB/s, 1.000 per core cycle: "
      + EXPLAINED]),
    ("a slower clock and fewer bytes per cycle", clocked(0.85, 0.7, 0.82),
     ["differs: core clock %.0f MHz in A, %.0f MHz in B (B -15.0 %%)"
      % (fixture_mhz(), 0.85 * fixture_mhz()),
      "B / A per cell (median): 0.700 in MB/s, 0.820 per core cycle: "
      + NOT_EXPLAINED]),
    ("a clock 1.5 % apart", clocked(1.015, 1.015, 1.0), []),
    ("the conditions", lambda d: (
        d["conditions"].update(governor="powersave", steal_share=0.05),
        d["surfaces"][0].update(hugepage_share=0.0, placement_rule="compact"),
        d["surfaces"][0]["threads_found"][0].update(found_cpu=3)),
     ["differs: stolen time 0.0 % in A, 5.0 % in B",
      "differs: placement spread in A, compact in B",
      "differs: threads found on CPUs 8 in A, 3 in B",
      "differs: threads off their CPUs 0 in A, 1 in B",
      "differs: huge-page share 90 % in A, 0 % in B",
      "differs: governor performance in A, powersave in B"]),
]


class CompareTest(unittest.TestCase):
    def test_the_conditions_and_clocks_that_differ_are_named(self):
        with tempfile.TemporaryDirectory() as d:
            a = document()
            a["conditions"].update(governor="performance", steal_share=0.0)
            a["surfaces"][0]["hugepage_share"] = 0.9
            first = write(os.path.join(d, "a.json"), json.dumps(a))
            for what, change, lines in COMPARED:
                with self.subTest(what):
                    b = json.loads(json.dumps(a))
                    if change:
                        change(b)
                    second = write(os.path.join(d, "b.json"), json.dumps(b))
                    r = run(first, second, "--summary")
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    said = r.stdout.splitlines()
                    self.assertEqual(said[:2], ["A: " + first,
                                                "B: " + second])
                    self.assertEqual(said[2:2 + len(lines)], lines)
                    self.assertTrue(said[2 + len(lines)].startswith(
                        "level "))

    def test_csv_records_the_clock_too(self):
        rows = list(csv.reader(io.StringIO(read(CSV_RESULT))))
        at = {key: n for n, key in enumerate(rows[0])}
        for row in rows[1:]:
            if not row[0].startswith("#"):
                for key in ("core_mhz", "mb_s", "pass_figures"):
                    row[at[key]] = "%.1f" % (0.85 * float(row[at[key]]))
        text = io.StringIO()
        csv.writer(text, lineterminator="\n").writerows(rows)
        with tempfile.TemporaryDirectory() as d:
            r = run(CSV_RESULT, write(os.path.join(d, "b.csv"),
                                      text.getvalue()), "--summary")
        self.assertEqual(r.returncode, 0, r.stderr)
        said = r.stdout.splitlines()
        self.assertRegex(said[2], r"^differs: core clock [0-9]+ MHz in A, "
                         r"[0-9]+ MHz in B \(B -15\.0 %\)$")
        self.assertRegex(said[3], r"^B / A per cell \(median\): 0\.850 in "
                         r"MB/s, 1\.000 per core cycle: " + EXPLAINED)

    def test_a_result_that_records_no_clock_is_never_different(self):
        with tempfile.TemporaryDirectory() as d:
            b = document()
            clocked(0.85, 0.85, 1.0)(b)
            for c in b["cells"]:
                del c["core_mhz"]
            r = run(JSON_RESULT, write(os.path.join(d, "b.json"),
                                       json.dumps(b)), "--summary")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertNotIn("core clock", r.stdout)
            self.assertNotIn("per core cycle", r.stdout)


if __name__ == "__main__":
    unittest.main()
