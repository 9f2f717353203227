"""talvoren-plot on core-to-core results: the three formats read alike,
the CPUs put in topology order, the summary per relation with its far
pairs, two-speed pairs and the moving-CPU line, two matrices compared pair
by pair, the heat map's marks, and what is refused."""

import csv
import io
import json
import os
import re
import sys
import unittest

from test_plot import FIXTURES, HERE, PINNED, read, run
from test_results import Scratch, svg_texts

from talvoren_plot import pair_draw, pair_findings, reading
from talvoren_plot.pair_model import Moving
from talvoren_plot.pair_places import places_from_relations

sys.path.insert(0, os.path.join(HERE, os.pardir, os.pardir, "bench"))

import pingpong  # noqa: E402

PAIRS = os.path.join(FIXTURES, "pairs")
TWO_L3 = {kind: os.path.join(PAIRS, "two-l3." + kind)
          for kind in ("json", "csv", "tsv")}
GUEST = {kind: os.path.join(PAIRS, "guest." + kind)
         for kind in ("json", "csv", "tsv")}
PACKAGES = os.path.join(PAIRS, "two-packages.json")
# As talvoren-sweep --kernel pingpong wrote it on this machine, all 15
# CPUs (25 December 2026, 12:36 UTC).
MEASURED = os.path.join(PAIRS, "measured-15.json")


def document(path=TWO_L3["json"]):
    with open(path) as f:
        return json.load(f)


def relation_table(text):
    """{relation: {column: value}} of a summary's table of relations."""
    return table_rows(text, "relation")


def table_rows(text, first):
    """{first column: {column: value}} of the aligned table headed by a
    line starting with first, its columns two spaces or more apart; a head
    named twice (ns) is named after the column before it each time."""
    lines = text.splitlines()
    at = next(i for i, line in enumerate(lines) if line.startswith(first))
    head = re.split(" {2,}", lines[at])
    head = [h if head.count(h) == 1 else "%s %s" % (head[k - 1], h)
            for k, h in enumerate(head)]
    rows = {}
    for line in lines[at + 1:]:
        fields = re.split(" {2,}", line)
        if len(fields) != len(head):
            break
        rows[fields[0]] = dict(zip(head, fields))
    return rows


def line_of(text, start):
    found = [line for line in text.splitlines() if line.startswith(start)]
    return found[0] if found else None


def summary(*args):
    r = run(*args, "--summary")
    if r.returncode != 0:
        raise AssertionError(r.stderr)
    return r.stdout


class ReadingTest(unittest.TestCase):
    def test_the_formats_of_one_run_read_alike(self):
        read_as = {k: reading.read_result(p) for k, p in TWO_L3.items()}
        figures = {k: {key: p.ns for key, p in m.pairs.items()}
                   for k, m in read_as.items()}
        self.assertEqual(figures["json"], figures["csv"])
        self.assertEqual(figures["json"], figures["tsv"])
        self.assertEqual(len(figures["json"]), 6)
        for kind, m in read_as.items():
            with self.subTest(kind):
                # L3 0 holds CPUs 0 and 2, L3 1 CPUs 1 and 3.
                self.assertEqual(m.cpus, [0, 2, 1, 3])
                self.assertEqual(m.warnings, [])
        for kind in ("json", "csv"):
            m = read_as[kind]
            self.assertEqual({k: p.relation for k, p in m.pairs.items()},
                             {(0, 2): "same-l3", (1, 3): "same-l3",
                              (0, 1): "other-l3", (0, 3): "other-l3",
                              (1, 2): "other-l3", (2, 3): "other-l3"})

    def test_cpus_in_topology_order_however_listed(self):
        doc = document(PACKAGES)
        doc["pair_cpus"].reverse()
        for place in doc["pair_cpus"]:  # CPUs numbered across packages
            place["package"] = place["cpu"] % 2
        m = reading.parse_text(json.dumps(doc), "shuffled.json")
        self.assertEqual(m.cpus, [0, 2, 4, 6, 1, 3, 5, 7])

    def test_places_told_from_relations(self):
        m = reading.read_result(PACKAGES)
        places = places_from_relations(m.pairs.values())
        for cpu, place in places.items():
            with self.subTest(cpu=cpu):
                recorded = m.places[cpu]
                self.assertEqual(place.smt_siblings, recorded.smt_siblings)
                # Grouped as recorded: the same CPUs share each group.
                for other in places:
                    for what in ("package", "l3", "core"):
                        self.assertEqual(
                            getattr(place, what) == getattr(places[other],
                                                            what),
                            getattr(recorded, what) ==
                            getattr(m.places[other], what), (other, what))

    def test_missing_pairs_warn_and_the_rest_is_drawn(self):
        cut = document()
        cut["pairs"].pop()
        stopped = document()
        stopped["interrupted"] = True
        stopped["pairs"] = stopped["pairs"][:4]
        cases = [(cut, "the run was cut short (5 of 6 pairs measured)"),
                 (stopped, "the run was interrupted (4 of 6 pairs "
                  "measured)")]
        marker = "# interrupted: 64 of 75 pair rounds measured\n"
        said = "the run was interrupted (64 of 75 pair rounds measured)"
        cases = [(json.dumps(doc), warning) for doc, warning in cases] + [
            (read(TWO_L3["tsv"]) + marker, said),
            (read(TWO_L3["csv"]) + marker, said)]
        for text, warning in cases:
            with self.subTest(warning):
                m = reading.parse_text(text, "x")
                self.assertEqual(m.warnings, [
                    "talvoren-plot: x: warning: %s; plotting what is "
                    "there" % warning])
        # A table stopped within its first round: the sweep leaves the
        # pairs not measured empty, the last of a row too.
        holes = read(TWO_L3["tsv"]).replace("\t110.8\t", "\t\t").replace(
            "\t42.1\t", "\t\t") + marker
        m = reading.parse_text(holes, "x")
        self.assertEqual(sorted(m.pairs), [(0, 1), (0, 2), (0, 3), (2, 3)])
        self.assertEqual(m.warnings, ["talvoren-plot: x: warning: %s; "
                                      "plotting what is there" % said])


def record_findings(path):
    """The pair_findings the sweep wrote, in the plot's terms."""
    f = document(path)["pair_findings"]
    return ([(r["relation"], r["median_ns"], r["fastest"]["ns"],
              r["slowest"]["ns"]) for r in f["relations"]],
            sorted(map(tuple, f["far_from_relation"])),
            sorted(map(tuple, f["two_speeds"])),
            sorted(map(tuple, f["unlike_topology"])), f["far_from_ns"],
            f["contradictions"])


def plot_findings(path):
    """The same, as the plot finds them from the pairs alone."""
    m = reading.read_result(path)
    figures = pair_findings.relations(m)
    m.moving = Moving()  # nothing stated: found from the pairs
    return ([(r.relation, r.median_ns, r.fastest().ns, r.slowest().ns)
             for r in figures],
            sorted((p.cpu_a, p.cpu_b) for p, _ in
                   pair_findings.far_pairs(figures)),
            sorted((p.cpu_a, p.cpu_b) for p in m.pairs.values()
                   if p.two_speeds),
            sorted((p.cpu_a, p.cpu_b)
                   for p in pair_findings.unlike_topology(m)),
            pair_findings.two_groups_split([p.ns for p in m.pairs.values()]),
            pair_findings.moving(m).contradictions)


class FindingsTest(unittest.TestCase):
    def test_the_plot_finds_what_the_sweep_recorded(self):
        for path in (MEASURED, GUEST["json"], TWO_L3["json"], PACKAGES):
            with self.subTest(os.path.basename(path)):
                self.assertEqual(plot_findings(path), record_findings(path))

    def test_two_groups_by_the_sweeps_two_speed_rule(self):
        cases = [([50.0] * 9 + [200.0] * 2, 200.0),  # a tenth is two
                 ([50.0] * 10 + [200.0], None),  # one far pair is no group
                 ([50.0] * 4 + [200.0], None),  # however few the pairs
                 ([50.0] * 4 + [58.0] * 4, None),  # 16 % apart: too close
                 ([50.0] * 4 + [80.0] * 4, 80.0),
                 # the lower group as wide as the gap: no two groups
                 ([30.0, 40.0, 50.0, 60.0, 90.0, 91.0], None),
                 ([55.0, 56.0], None)]
        for values, split in cases:
            with self.subTest(values=values):
                self.assertEqual(pair_findings.two_groups_split(values),
                                 split)

    def test_this_machine_measured_moves_its_cpus(self):
        self.assertEqual(line_of(summary(MEASURED), "the CPUs"),
                         "the CPUs move: 5 of 105 pairs read at two speeds "
                         "and no contradicting triple; the matrix is "
                         "no topology")


class SummaryTest(Scratch):
    def test_each_relation_its_median_fastest_and_slowest(self):
        rows = relation_table(summary(PACKAGES))
        self.assertEqual(list(rows), ["smt", "same-l3", "other-package"])
        self.assertEqual(
            {r: (v["pairs"], v["median ns"], v["fastest"], v["fastest ns"],
                 v["slowest"], v["slowest ns"]) for r, v in rows.items()},
            {"smt": ("4", "19.4", "6-7", "18.2", "4-5", "20.2"),
             "same-l3": ("8", "46.2", "1-2", "45.2", "5-7", "47.2"),
             "other-package": ("16", "141.2", "0-5", "140.2", "2-7",
                               "260.2")})
        # Core cycles beside ns: 141.2 ns at 2596.1 MHz.
        self.assertEqual(rows["other-package"]["median cycles"], "366.6")

    def test_far_pairs_named_and_cpus_that_stay_put(self):
        text = summary(PACKAGES)
        self.assertEqual(
            line_of(text, "far from"), "far from their relation's median "
            "(1.5x or more): 2-7 260.2 ns (1.84x other-package)")
        self.assertEqual(line_of(text, "the CPUs"),
                         "the CPUs stay put: none of 28 pairs read at two "
                         "speeds and no contradicting triple")
        self.assertIsNone(line_of(text, "two speeds"))
        # Two CPUs are one pair.
        lines = read(TWO_L3["csv"]).splitlines()
        one = self.file("one.csv", "\n".join(lines[:12]) + "\n")
        text = summary(one)
        self.assertTrue(text.startswith("core to core: %s (machine not "
                                        "recorded, 2 CPUs, 1 pair)\n" % one),
                        text)
        self.assertEqual(line_of(text, "the CPUs"),
                         "the CPUs stay put: none of 1 pair read at two "
                         "speeds and no contradicting triple")

    def test_this_guest_moves_its_cpus_in_every_format(self):
        moved = ("the CPUs move: 2 of 105 pairs read at two speeds and 48 "
                 "contradicting triples; the matrix is no topology")
        cases = [("json", moved), ("csv", moved),
                 ("tsv", "the CPUs move: 48 contradicting triples "
                  "(a table records no rounds, so no pair's two speeds); "
                  "the matrix is no topology")]
        for kind, expected in cases:
            with self.subTest(kind):
                text = summary(GUEST[kind])
                self.assertEqual(line_of(text, "the CPUs"), expected)
                self.assertEqual(line_of(text, "two groups"),
                                 "two groups: 57 close pairs (median 56.3 "
                                 "ns) and 48 far (median 230.1 ns), far "
                                 "from 228.3 ns")
        self.assertEqual(line_of(summary(GUEST["json"]), "two speeds"),
                         "two speeds: 1-6 (59.0 / 229.0 / 58.4 ns), 3-5 "
                         "(59.4 / 229.4 / 58.8 ns)")

    def test_moving_found_from_figures_where_the_record_is_silent(self):
        doc = document(GUEST["json"])
        del doc["pair_findings"]
        text = summary(self.file("g.json", doc))
        self.assertEqual(line_of(text, "the CPUs"), "the CPUs move: 2 of 105 "
                         "pairs read at two speeds and 48 contradicting "
                         "triples; the matrix is no topology")


    def test_the_record_stated_over_what_the_figures_show(self):
        text = read(TWO_L3["csv"]).replace(
            "# cpus_move: no", "# cpus_move: yes").replace(
            "# moved_pairs: 0", "# moved_pairs: 1")
        self.assertEqual(line_of(summary(self.file("m.csv", text)),
                                 "the CPUs"),
                         "the CPUs move: 1 of 6 pairs read at two speeds and "
                         "no contradicting triple; the matrix is no "
                         "topology")


class CompareTest(Scratch):
    def slower_same_l3(self, factor, odd_pair=None):
        """Two-l3 with its same-L3 pairs factor times slower, and one pair
        twice as slow besides."""
        doc = document()
        for p in doc["pairs"]:
            if p["relation"] == "same-l3":
                p["ns"] *= factor
            if [p["cpu_a"], p["cpu_b"]] == odd_pair:
                p["ns"] *= 2
        return self.file("b.json", doc)

    def test_the_relation_that_moved_is_named(self):
        text = summary(TWO_L3["json"], self.slower_same_l3(1.5))
        rows = relation_table(text)
        self.assertEqual({r: v["B/A"] for r, v in rows.items()},
                         {"same-l3": "1.50", "other-l3": "1.00"})
        self.assertEqual(line_of(text, "moved"), "moved: same-l3 (B/A 1.50)")
        self.assertIsNone(line_of(text, "apart"))

    def test_unmoved_a_pair_apart_and_pairs_left_out(self):
        doc = document()
        doc["pairs"] = doc["pairs"][1:]  # without 0-1
        b = self.file("b.json", doc)
        text = summary(TWO_L3["json"], b)
        self.assertEqual(line_of(text, "moved"),
                         "moved: no relation, by 10 % or more")
        self.assertEqual(line_of(text, "left out"), "left out: A's pairs 0-1")
        text = summary(TWO_L3["json"], self.slower_same_l3(1.0, [0, 3]))
        self.assertEqual(line_of(text, "apart"), "apart from their "
                         "relation's B/A (1.5x or more): 0-3 2.00")

    def test_a_compared_picture_has_both_maps_and_what_is_left_out(self):
        out = self.path("cmp.svg")
        r = run(TWO_L3["json"], self.slower_same_l3(1.5), "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        texts = svg_texts(out)
        self.assertIn("B / A", texts)
        self.assertIn("1.50", texts)
        self.assertNotIn("left out", "\n".join(texts))
        doc = document()
        doc["pairs"] = doc["pairs"][1:]  # without 0-1
        r = run(TWO_L3["json"], self.file("b.json", doc), "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("left out: A's pairs 0-1", svg_texts(out))


class PictureTest(Scratch):
    def test_the_map_names_machine_motion_boundaries_and_two_speeds(self):
        legend = {"L3 boundary", "package boundary", "two speeds"}
        cases = [(GUEST["json"], ["AMD EPYC 9B45 (KVM guest), 15 CPUs",
                                  "the CPUs move"], {"two speeds"}),
                 (TWO_L3["csv"], ["the CPUs stay put"], {"L3 boundary"}),
                 (PACKAGES, ["Intel Xeon two-package test, 8 CPUs"],
                  {"package boundary"})]
        for path, title, entries in cases:
            with self.subTest(os.path.basename(path)):
                out = self.path("map.svg")
                r = run(path, "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                texts = svg_texts(out)
                for text in title:
                    self.assertIn(text, "\n".join(texts))
                self.assertEqual(legend & set(texts), entries)

    def test_boundaries_where_package_or_l3_changes(self):
        cases = [(TWO_L3["json"], [(2, pair_draw.L3_LINE)]),
                 (PACKAGES, [(4, pair_draw.PACKAGE_LINE)]),
                 (GUEST["json"], []), (TWO_L3["tsv"], [])]
        for path, expected in cases:
            with self.subTest(os.path.basename(path)):
                self.assertEqual(
                    pair_draw.boundaries(reading.read_result(path)),
                    expected)

    def test_every_title_fits_the_picture(self):
        # Whether the CPUs move, said at length for a table, ran past the
        # edges of a picture of few CPUs and was cut.
        lacking = document()
        lacking["pairs"] = lacking["pairs"][1:]
        cases = [[TWO_L3["tsv"]], [GUEST["json"]],
                 [TWO_L3["tsv"], TWO_L3["json"]],
                 [TWO_L3["json"], self.file("b.json", lacking)]]
        for paths in cases:
            with self.subTest([os.path.basename(p) for p in paths]):
                fig = pair_draw.pairs_figure(
                    [reading.read_result(p) for p in paths])
                fig.canvas.draw()
                for ax in fig.axes:
                    box = ax.title.get_window_extent()
                    self.assertGreaterEqual(box.x0, 0, ax.title.get_text())
                    self.assertLessEqual(box.x1, fig.bbox.width,
                                         ax.title.get_text())

    def test_the_colour_scale_spans_the_pairs(self):
        m = reading.read_result(GUEST["json"])
        norm, _, _ = pair_draw.ns_scale(pair_draw.grid(m, lambda p: p.ns))
        ns = [p.ns for p in m.pairs.values()]
        self.assertEqual((norm.vmin, norm.vmax), (min(ns), max(ns)))


def csv_with(path, change):
    """The CSV with change(row) applied to its first pair's row."""
    lines = read(path).splitlines()
    head = next(csv.reader([lines[0]]))
    at = next(i for i, line in enumerate(lines[1:], 1)
              if not line.startswith("#"))
    row = dict(zip(head, next(csv.reader([lines[at]]))))
    change(row)
    out = io.StringIO()
    csv.writer(out, lineterminator="").writerow([row[h] for h in head])
    lines[at] = out.getvalue()
    return "\n".join(lines) + "\n"


def json_with(change):
    doc = document()
    change(doc)
    return doc


def set_pair(field, value, k=0):
    return lambda doc: doc["pairs"][k].__setitem__(field, value)


def malformed_json():
    """(file name, text, what the refusal says) of JSON pair records the
    sweep never writes."""
    j = "bad.json"
    return [
        (j, json_with(set_pair("cpu_a", 5)), "pair 0: expected cpu_a "
         "below cpu_b, found 5 and 1"),
        (j, json_with(set_pair("cpu_b", 2)), "pair 1: expected each "
         "pair once, found 0-2 again"),
        (j, json_with(set_pair("ns", -3.0)), "pair 0: expected ns to be "
         "a number of ns from above 0 to 1e+09, found -3.0"),
        (j, json_with(set_pair("ns", "57")), "found the string '57'"),
        (j, json_with(set_pair("relation", "near")), "pair 0: expected "
         "relation to be one of smt, same-l3, other-l3, other-package"),
        (j, json_with(set_pair("pass_figures", [40.0, None])),
         "pair 0: expected every item of pass_figures to be a number of ns "
         "from above 0 to 1e+09, found null"),
        (j, json_with(lambda d: d["pair_cpus"].pop()), "pair 0-3: "
         "expected CPUs of the matrix's own (0,2,1), found CPU 3"),
        (j, json_with(lambda d: d.__setitem__("pairs", [])),
         "expected measured CPU pairs, found none"),
        (j, json_with(lambda d: d.__setitem__("cells", [{"mb_s": 1}])),
         "expected CPU pairs or cells, not both"),
        (j, json_with(lambda d: d["pair_cpus"][0].pop("core")),
         "pair_cpus 0: expected core to be a whole number, found none"),
        (j, json_with(set_pair("core_cycles", "x")), "pair 0: expected "
         "core_cycles to be a non-negative number or null, found the string "
         "'x'"),
        (j, json_with(lambda d: d["pair_cpus"][1].__setitem__(
            "smt_siblings", [True])), "pair_cpus 1: expected every item of "
         "smt_siblings to be a CPU number, found true"),
        (j, json_with(lambda d: d.__setitem__("pairs", {})), "the document: "
         "expected pairs to be an array, found an object")]


def malformed_text():
    """The same of CSV and tables."""
    c, t = "bad.csv", "bad.tsv"
    tsv = read(TWO_L3["tsv"]).splitlines()
    return [
        (c, csv_with(TWO_L3["csv"], lambda r: r.update(ns="fast")),
         ":12: expected ns to be a number of ns"),
        (c, csv_with(TWO_L3["csv"], lambda r: r.update(two_speeds="?")),
         ":12: expected two_speeds to be yes or no, found '?'"),
        (c, read(TWO_L3["csv"]).replace("relation", "link", 1),
         ":1: expected the columns cpu_a, cpu_b, ns, relation, "
         "found no relation"),
        (t, "\n".join(tsv[:5] + ["1\t112.4\t"] + tsv[6:]),
         ":6: expected 2 figures in the row of CPU 1, found 1"),
        (t, "\n".join(tsv[:4] + ["3\t40.6\t"] + tsv[5:]),
         ":5: expected the row of CPU 2, found '3'"),
        (t, "\n".join(tsv[:4] + ["2\t4O.6\t"] + tsv[5:]),
         ":5: expected a number of ns from above 0 to 1e+09 in the "
         "column of CPU 0, found '4O.6'")]


class RefusedTest(Scratch):
    def test_never_beside_throughput_nor_merged(self):
        refused = ("talvoren-plot: CPU-pair results are never compared "
                   "with throughput or latency, expected CPU-pair results "
                   "alone")
        # Pairs alone are what was given: a merge expects another kind.
        merge_refused = ("talvoren-plot: CPU-pair results are never merged, "
                         "expected throughput results (--merge is for "
                         "throughput)")
        cases = [((TWO_L3["json"], PINNED), refused),
                 ((PINNED, TWO_L3["csv"], "--summary"), refused),
                 (("--merge", TWO_L3["json"], TWO_L3["csv"]), merge_refused),
                 ((TWO_L3["json"], TWO_L3["csv"], TWO_L3["tsv"]),
                  "talvoren-plot: CPU-pair results are compared two at a "
                  "time, expected one or two, found 3"),
                 ((TWO_L3["json"], "--caches", "L3=32M", "--summary"),
                  "talvoren-plot: --caches: expected with throughput or "
                  "latency results, found CPU-pair results")]
        for args, message in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(self.one_error(r, 2), message)
                self.assertEqual(r.stdout, "")

    def test_malformed_records_one_line_each(self):
        for name, text, message in malformed_json() + malformed_text():
            with self.subTest(message):
                path = self.file(name, text)
                r = run(path, "--summary")
                error = self.one_error(r, 2)
                # A line as FILE:LINE, as every reader writes it.
                self.assertTrue(error.startswith("talvoren-plot: %s"
                                                 % path), error)
                self.assertIn(message, error)
                self.assertEqual(r.stdout, "")


class FleetTest(Scratch):
    def node(self, name, change=lambda p: None, model=None):
        """The two-L3 matrix as a node of the fleet, change applied to each
        pair."""
        doc = document()
        for p in doc["pairs"]:
            change(p)
        if model:
            doc["machine"]["model"] = model
        return self.file(name + ".json", doc)

    def scaled(self, relation, factor):
        def change(p):
            if p["relation"] == relation:
                p["ns"] *= factor
        return change

    def test_same_and_cross_l3_medians_flagged_either_way(self):
        for k in (1, 2, 3):
            self.node("node%d" % k)
        self.node("slow-cross", self.scaled("other-l3", 1.2))
        self.node("fast-same", self.scaled("same-l3", 0.85))
        r = run("--fleet", self.dir.name, "--check")
        self.assertEqual(r.returncode, 3, r.stderr)
        rows = table_rows(r.stdout, "machine")
        self.assertEqual({n: (v["same-l3 ratio"], v["cross-l3 ratio"],
                              v["outliers"]) for n, v in rows.items()},
                         {"node1": ("1.00", "1.00", "-"),
                          "node2": ("1.00", "1.00", "-"),
                          "node3": ("1.00", "1.00", "-"),
                          "slow-cross": ("1.00", "1.20*", "cross-l3"),
                          "fast-same": ("0.85*", "1.00", "same-l3")})
        self.assertEqual(rows["node1"]["same-l3 ns"], "41.4")
        self.assertEqual(rows["node1"]["cross-l3 ns"], "113.8")
        self.assertIn("2 of 5 machines outlying", r.stdout)

    def test_peers_alike_pass_the_check_and_are_drawn(self):
        for k in (1, 2, 3):
            self.node("node%d" % k, self.scaled("same-l3", 1 + k / 100))
        out = self.path("fleet.svg")
        r = run("--fleet", self.dir.name, "--check", "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("0 of 3 machines outlying", r.stdout)
        texts = svg_texts(out)
        self.assertIn("same-l3", texts)
        self.assertIn("cross-l3", texts)

    def test_other_machines_apart_and_moving_cpus_named(self):
        for k in (1, 2, 3):
            self.node("node%d" % k)
        self.node("other", self.scaled("same-l3", 2), model="Other CPU")
        with open(GUEST["json"]) as f:
            self.file("guest.json", f.read())
        r = run("--fleet", self.dir.name)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("group 2: 1 machine, AMD EPYC 9B45 (KVM guest)",
                      r.stdout)
        self.assertIn("group 3: 1 machine, Other CPU", r.stdout)
        rows = table_rows(r.stdout, "machine")
        self.assertEqual(rows["node1"]["outliers"], "-")
        three = document()  # CPUs 0 to 2 of the same processor
        three["pairs"] = [p for p in three["pairs"] if p["cpu_b"] != 3]
        three["pair_cpus"] = [c for c in three["pair_cpus"]
                              if c["cpu"] != 3]
        self.file("three.json", three)
        r = run("--fleet", self.dir.name)
        self.assertIn("group 4: 1 machine, AMD EPYC 9B14 two-L3 test",
                      r.stdout)
        guest = r.stdout.split("group 2:")[1]
        self.assertEqual(table_rows(guest, "machine")["guest"]["differs"],
                         "the CPUs move")

    def test_a_pair_result_among_throughput_is_named(self):
        lone = self.node("pairs")
        for k in (1, 2):
            self.file("t%d.tsv" % k, read(PINNED))
        r = run("--fleet", self.dir.name)
        self.assertEqual(r.returncode, 4)
        self.assertEqual(r.stderr, "talvoren-plot: %s: skipped: core-to-core "
                         "results (pingpong), where the report is on "
                         "surfaces of read\n" % lone)
        self.assertIn("t1", r.stdout)


class BenchTest(unittest.TestCase):
    """bench/pingpong.py's choice of pairs and its agreement figures."""

    def test_pairs_of_every_relation_fastest_and_slowest(self):
        m = reading.read_result(PACKAGES)
        chosen = pingpong.chosen_pairs(m)
        ranked = sorted(m.pairs, key=lambda k: m.pairs[k].ns)
        self.assertGreaterEqual(len(chosen), pingpong.LEAST_PAIRS)
        self.assertEqual(len(set(chosen)), len(chosen))
        self.assertIn(ranked[0], chosen)
        self.assertIn(ranked[-1], chosen)
        for relation in ("smt", "same-l3", "other-package"):
            ns = {k: m.pairs[k].ns for k in m.pairs
                  if m.pairs[k].relation == relation}
            picked = [ns[k] for k in chosen if k in ns]
            self.assertIn(min(ns.values()), picked, relation)
            self.assertIn(max(ns.values()), picked, relation)
        # Fewer picked than asked for: the rest filled up, fastest first.
        guest = reading.read_result(GUEST["json"])
        self.assertEqual(len(set(pingpong.chosen_pairs(guest, 12))), 12)

    def test_agreement_per_pair_and_its_worst_tenth(self):
        a = reading.read_result(GUEST["json"])
        b = reading.parse_text(read(GUEST["json"]), "b")
        for k, p in enumerate(sorted(b.pairs.values(),
                                     key=lambda p: (p.cpu_a, p.cpu_b))):
            p.ns *= 1 + (k % 21) / 100  # 0 to 20 % apart, five times over
        d = pingpong.disagreements(a, b)
        self.assertEqual(len(d), 105)
        # A tenth of 105 is 11 pairs: five at 20 %, five at 19 %, then 18.
        self.assertAlmostEqual(pingpong.worst_tenth(d), 0.18)
        self.assertAlmostEqual(pingpong.worst_tenth([0.5]), 0.5)
        b.pairs[(1, 6)].ns = a.pairs[(1, 6)].ns * 1.5
        b.pairs[(2, 9)].ns = a.pairs[(2, 9)].ns / 1.6
        self.assertEqual([m[0] for m in pingpong.moved_between(a, b)],
                         ["1-6", "2-9"])


if __name__ == "__main__":
    unittest.main()
