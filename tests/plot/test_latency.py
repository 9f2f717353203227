"""talvoren-plot on latency: the summary per cache level from a table and
from CSV, latency under load, the pictures' lines and curves, and latency
refused wherever it would meet throughput."""

import csv
import io
import json
import os
import unittest

from test_plot import PINNED, read, run
from test_results import Scratch, svg_texts

from talvoren_plot import draw, latency
from talvoren_plot.table import KIB, MIB

LATENCY = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       "fixtures", "latency")
TABLE, CSV, MIXED, LOAD = (os.path.join(LATENCY, name) for name in
                           ("chase.tsv", "chase.csv", "mixed.csv", "load.csv"))
# Latency under load in rounds: the same points as a table and as CSV, the
# last falling below the chaser alone beyond both their ranges.
LOAD_ROUNDS = [os.path.join(LATENCY, name) for name in
               ("load-rounds.tsv", "load-rounds.csv")]
CACHES = ["--caches", "L1=32K,L2=512K,L3=32M"]


def blocks(text):
    """{heading: {level: [fields after the level]}} of a summary."""
    found = {}
    for block in text.strip().split("\n\n"):
        head, _, *rows = block.split("\n")
        found[head.split(": ", 1)[1]] = {r.split()[0]: r.split()[1:]
                                         for r in rows}
    return found


class LatencySummaryTest(unittest.TestCase):
    def test_each_level_the_median_of_its_rows_per_line(self):
        r = run(TABLE, "--summary", *CACHES)
        self.assertEqual(r.returncode, 0, r.stderr)
        # The fixture's rows by hand: the median of the rows each level
        # holds; a table records no cycles. Two threads share the L3, so
        # their 16m row is past it.
        self.assertEqual(blocks(r.stdout), {
            "stride 1, random": {
                "L1": ["32K", "16k", "1.2", "-"],
                "L2": ["512K", "256k-64k", "2.8", "-"],
                "L3": ["32M", "1024k-512k", "8.5", "-"],
                "memory": ["-", "64m-32m", "140.0", "-"]},
            "stride 8, random": {
                "L1": ["32K", "16k", "1.4", "-"],
                "L2": ["512K", "256k-64k", "3.3", "-"],
                "L3": ["32M", "1024k-512k", "10.5", "-"],
                "memory": ["-", "64m-32m", "150.0", "-"]},
            "stride 8, sequential, 2 threads": {
                "L1": ["32K", "16k", "1.3", "-"],
                "L2": ["512K", "none", "-", "-"],
                "L3": ["32M", "none", "-", "-"],
                "memory": ["-", "64m-16m", "7.0", "-"]}})

    def test_csv_carries_core_cycles_too(self):
        r = run(CSV, "--summary", *CACHES)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(blocks(r.stdout)["stride 8, random"], {
            "L1": ["32K", "16k", "1.2", "3.7"],
            "L2": ["512K", "256k-128k", "3.2", "9.9"],
            "L3": ["32M", "none", "-", "-"],
            "memory": ["-", "64m-32m", "150.0", "465.0"]})

    def test_under_load_every_point_in_the_order_measured(self):
        r = run(LOAD, "--summary")
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = [line.split() for line in r.stdout.strip().split("\n")[2:]]
        self.assertEqual(rows, [["0", "0", "0", "100.0", "310.0"],
                                ["2", "0", "28000", "130.0", "403.0"],
                                ["2", "1600", "6000", "105.0", "325.5"],
                                ["4", "0", "45000", "190.0", "589.0"],
                                ["4", "1600", "12000", "112.0", "347.2"]])


class LoadRoundsTest(Scratch):
    """Latency under load read in rounds, from every format: each point
    with the range of its rounds, the points that fall marked."""

    def test_each_point_with_its_range(self):
        doc = {"load_points": [dict(
            loaders=p[0], load_delay_cycles=p[1], ns_per_load=p[2],
            core_cycles_per_load=p[3], load_mb_s=p[4], ns_min=p[5],
            ns_max=p[6], below_lighter_load=p[7]) for p in (
                (0, 0, 100.0, 310.0, 0.0, 98.0, 104.0, False),
                (2, 0, 130.0, 403.0, 28000.0, 125.0, 140.0, False),
                (2, 1600, 96.0, 297.6, 6000.0, 94.0, 97.0, True))]}
        want = [["0", "0", "0", "100.0", "310.0", "98.0-104.0", "no"],
                ["2", "0", "28000", "130.0", "403.0", "125.0-140.0", "no"],
                ["2", "1600", "6000", "96.0", "297.6", "94.0-97.0", "yes"]]
        for path in LOAD_ROUNDS + [self.file("rounds.json", doc)]:
            with self.subTest(os.path.basename(path)):
                r = run(path, "--summary")
                self.assertEqual(r.returncode, 0, r.stderr)
                lines = r.stdout.strip().split("\n")
                self.assertEqual(lines[1].split(),
                                 ["loaders", "delay", "MB/s", "ns",
                                  "cycles", "range", "falls"])
                self.assertEqual([line.split() for line in lines[2:]], want)

    def test_the_falling_points_marked_in_the_picture(self):
        for path in LOAD_ROUNDS:
            with self.subTest(os.path.basename(path)):
                out = self.path("rounds.svg")
                r = run(path, "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("falls below lighter load beyond its rounds",
                              svg_texts(out))


class LatencyInterruptedTest(Scratch):
    """A chase stopped by a signal is summarised with the warning a
    throughput result gets: its lines hold only the rows measured."""

    def test_each_format_warns_of_the_stop(self):
        marker = "# interrupted: 3 of 9 cells measured\n"
        cell = dict(threads=1, stride=8, order="random", size_bytes=16384,
                    kernel="chase", ns_per_load=1.2,
                    core_cycles_per_load=3.7)
        points = "# interrupted: 2 of 19 points measured\n"
        cases = [("chase.tsv", read(TABLE) + marker,
                  "interrupted (3 of 9 cells measured)"),
                 ("chase.csv", read(CSV) + marker,
                  "interrupted (3 of 9 cells measured)"),
                 ("chase.json", {"interrupted": True, "cells": [cell]},
                  "interrupted; plotting"),
                 ("load.tsv", read(LOAD_ROUNDS[0]) + points,
                  "interrupted (2 of 19 points measured)"),
                 ("load.csv", read(LOAD_ROUNDS[1]) + points,
                  "interrupted (2 of 19 points measured)")]
        for name, text, shown in cases:
            with self.subTest(name):
                r = run(self.file(name, text), "--summary", *CACHES)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("warning: the run was interrupted", r.stderr)
                self.assertIn(shown, r.stderr)

    def test_under_load_stopped_before_its_first_point_is_one_line(self):
        # The sweep's table and CSV of a run stopped that early: the head,
        # then the marker. They were drawn as an empty picture.
        points = "# interrupted: 0 of 19 points measured\n"
        for path in LOAD_ROUNDS:
            head = read(path).split("\n")[:3 if path.endswith(".tsv") else 1]
            name = "none" + os.path.splitext(path)[1]
            with self.subTest(name):
                r = run(self.file(name, "\n".join(head) + "\n" + points),
                        "-o", self.path("none.png"))
                self.assertEqual((r.returncode, r.stderr), (
                    2, "talvoren-plot: %s: expected measured points under "
                    "load, found none\n" % self.path(name)))
                self.assertFalse(os.path.exists(self.path("none.png")))

    def test_a_whole_run_has_no_warning(self):
        doc = {"interrupted": False, "cells": [dict(
            threads=1, stride=8, order="random", size_bytes=16384,
            kernel="chase", ns_per_load=1.2, core_cycles_per_load=3.7)]}
        for path in (TABLE, CSV, self.file("whole.json", doc)):
            with self.subTest(os.path.basename(path)):
                r = run(path, "--summary", *CACHES)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn("interrupted", r.stderr)


class LatencyPictureTest(Scratch):
    def test_a_line_per_stride_order_and_threads_with_the_caches(self):
        out = self.path("lat.svg")
        r = run(TABLE, *CACHES, "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        texts = svg_texts(out)
        for label in ("stride 1, random", "stride 8, random",
                      "stride 8, sequential, 2 threads", "L2 512K",
                      "L3 32M", "ns per load"):
            self.assertIn(label, texts)

    def test_under_load_a_curve_per_number_of_loaders(self):
        out = self.path("load.svg")
        r = run(LOAD, "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        texts = svg_texts(out)
        self.assertIn("2 loaders", texts)
        self.assertIn("4 loaders", texts)
        self.assertIn("loaders' MB/s", texts)
        self.assertNotIn("falls below lighter load beyond its rounds", texts)


def chase_cell(size, ns, passes=None, modes=None, stride=8):
    """A chase cell as the sweep's JSON records it."""
    return dict(threads=1, stride=stride, order="random", size_bytes=size,
                kernel="chase", ns_per_load=ns, core_cycles_per_load=3 * ns,
                pass_figures=passes or [ns],
                modes=[dict(figure=f, share=w) for f, w in modes or []])


def as_csv(cells):
    """The same cells as the sweep's CSV lists them."""
    head = ["threads", "stride", "order", "size_bytes", "kernel",
            "ns_per_load", "core_cycles_per_load", "pass_figures",
            "mode_figures", "mode_shares"]
    lines = [",".join(head)]
    for c in cells:
        modes = c["modes"]
        lines.append(",".join(str(x) for x in (
            c["threads"], c["stride"], c["order"], c["size_bytes"],
            c["kernel"], c["ns_per_load"], c["core_cycles_per_load"],
            ";".join(str(f) for f in c["pass_figures"]),
            ";".join(str(m["figure"]) for m in modes),
            ";".join(str(m["share"]) for m in modes))))
    return "\n".join(lines) + "\n"


def latency_axes(result):
    """The picture of a latency result, drawn; its axes."""
    _, plt = draw._plt()
    figure = latency.draw(plt, [result], {}, {}, "")
    figure.canvas.draw()
    return figure.axes[0]


MARKED = [chase_cell(8 * MIB, 16.0, [15.0, 16.0, 90.0],
                     [(16.0, 0.6), (88.0, 0.4)]),
          chase_cell(4 * MIB, 14.0, [13.5, 14.0, 14.6]),
          chase_cell(2 * MIB, 11.0), chase_cell(1 * MIB, 6.0)]


class LatencyMarksTest(Scratch):
    def test_every_format_with_passes_gives_the_spread_and_two_speeds(self):
        cases = [("m.json", {"cells": MARKED}), ("m.csv", as_csv(MARKED))]
        for name, text in cases:
            with self.subTest(name):
                line, = latency.parse_latency(
                    text if isinstance(text, str) else json.dumps(text),
                    name).lines
                self.assertEqual(line.passes, [c["pass_figures"]
                                               for c in MARKED])
                self.assertEqual(line.modes, [[(16.0, 0.6), (88.0, 0.4)],
                                              None, None, None])

    def test_passes_or_modes_that_are_no_figures_are_one_line(self):
        cases = [(dict(pass_figures=[15.0, "16"]), "cell 0: expected every "
                  "item of pass_figures to be a non-negative number, found "
                  "the string '16'"),
                 (dict(modes={}), "cell 0: expected modes to be an array, "
                  "found an object"),
                 (dict(modes=[3]), "cell 0: expected every item of modes to "
                  "be an object, found 3"),
                 (dict(modes=[dict(figure=16.0)]), "cell 0: expected share "
                  "to be a non-negative number, found none"),
                 (dict(modes=[dict(figure=-1, share=1.0)]), "cell 0: "
                  "expected figure to be a non-negative number, found -1")]
        for change, message in cases:
            with self.subTest(message):
                cells = [dict(MARKED[0], **change)] + MARKED[1:]
                path = self.file("bad.json", {"cells": cells})
                self.assertEqual(self.one_error(run(path, "--summary"), 2),
                                 "talvoren-plot: %s: %s" % (path, message))

    def test_spread_bars_and_rings_where_the_cells_have_them(self):
        cases = [("passes and two speeds", MARKED, 2, 1),
                 ("one pass each", [chase_cell(c["size_bytes"],
                                               c["ns_per_load"])
                                    for c in MARKED], 0, 0)]
        for what, cells, bars, rings in cases:
            with self.subTest(what):
                ax = latency_axes(latency.parse_latency(
                    json.dumps({"cells": cells}), "m.json"))
                self.assertEqual(len(ax.containers), bars)
                ringed = [m for m in ax.lines if m.get_xdata().size and
                          m.get_markerfacecolor() == "none"]
                self.assertEqual(len(ringed), rings)
                legend = [t.get_text() for t in ax.get_legend().get_texts()]
                self.assertEqual(
                    ["bar: fastest to slowest pass" in legend,
                     "ringed: two speeds, each a dash" in legend],
                    [bars > 0, rings > 0])

    def test_the_axis_names_plain_figures_however_narrow_its_range(self):
        cases = [("a thousandth apart", [1.103, 1.105, 1.109]),
                 ("a factor of three", [1.8, 3.0, 5.5]),
                 ("three decades", [1.2, 14.0, 170.0])]
        for what, figures in cases:
            with self.subTest(what):
                ax = latency_axes(latency.parse_latency(json.dumps(
                    {"cells": [chase_cell(16 * KIB << k, ns) for k, ns in
                               enumerate(figures)]}), "n.json"))
                low, high = ax.get_ylim()
                shown = [t.get_text() for t in ax.get_yticklabels()
                         if t.get_text() and
                         low <= t.get_position()[1] <= high]
                self.assertGreaterEqual(len(shown), 3, shown)
                for text in shown:
                    self.assertRegex(text, r"^[0-9]+(\.[0-9]+)?$")

    def test_the_load_title_names_working_set_stride_and_loaders(self):
        rows = list(csv.DictReader(io.StringIO(read(LOAD))))
        doc = {"load_points": [dict(
            r, loaders=int(r["loaders"]),
            load_delay_cycles=int(r["load_delay_cycles"]),
            size_bytes=int(r["size_bytes"]), stride=int(r["stride"]),
            ns_per_load=float(r["ns_per_load"]),
            core_cycles_per_load=float(r["core_cycles_per_load"]),
            load_mb_s=float(r["load_mb_s"])) for r in rows]}
        table = ("Clock frequency is approx. 3100.0 MHz\n"
                 "Memory talvoren latency under load, 128m at stride 8, "
                 "read-avx2 loaders (ns)\n" + latency.LOAD_HEADER + "\n" +
                 "".join("%s\t%s\t%s\t%s\t%s\t\n" % (
                     r["loaders"], r["load_delay_cycles"], r["ns_per_load"],
                     r["core_cycles_per_load"], r["load_mb_s"])
                     for r in rows))
        sequential = read(LOAD).replace(",random,", ",sequential,")
        cases = [("load.csv", read(LOAD), "128m at stride 8"),
                 ("load.json", json.dumps(doc), "128m at stride 8"),
                 ("load.tsv", table, "128m at stride 8"),
                 ("sequential.csv", sequential,
                  "128m sequential at stride 8")]
        for name, text, where in cases:
            with self.subTest(name):
                ax = latency_axes(latency.parse_latency(text, name))
                # Over the file's name, the title wrapped where long.
                *lines, named = ax.get_title().split("\n")
                self.assertEqual((" ".join(lines), named),
                                 ("latency under load, %s, read-avx2 "
                                  "loaders: one curve per number of "
                                  "loaders" % where, name))


class LoadPointFieldsTest(Scratch):
    def test_a_title_field_of_another_kind_is_one_line(self):
        point = dict(loaders=0, load_delay_cycles=0, ns_per_load=7.5,
                     core_cycles_per_load=27.0, load_mb_s=0.0,
                     size_bytes=1 << 20, stride=8, load_kernel="read")
        cases = [("size_bytes", [1]), ("size_bytes", 3), ("stride", "8"),
                 ("load_kernel", 5)]
        for key, bad in cases:
            with self.subTest(key=key, bad=bad):
                path = self.file("bad.json",
                                 {"load_points": [dict(point, **{key: bad})]})
                r = run(path, "--summary")
                self.one_error(r, 2)
                self.assertIn("load point 0: expected %s to be" % key,
                              r.stderr)
        good = self.file("good.json", {"load_points": [point]})
        self.assertEqual(run(good, "--summary").returncode, 0)


class LatencyRefusedTest(unittest.TestCase):
    def test_never_merged_or_compared_with_throughput(self):
        refused = "talvoren-plot: latency results are never compared " \
                  "with throughput, expected latency results alone"
        # Latency alone is what was given: a merge expects another kind.
        merge_refused = "talvoren-plot: latency results are never " \
                        "merged, expected throughput results (--merge is " \
                        "for throughput)\n"
        cases = [((TABLE, PINNED), refused + "\n"),
                 ((PINNED, CSV, "--summary"), refused + "\n"),
                 (("--merge", TABLE, CSV), merge_refused),
                 (("--merge", TABLE, PINNED), merge_refused),
                 ((MIXED, "--summary"), "talvoren-plot: %s: holds "
                  "throughput and latency, expected one of them (run the "
                  "chase apart from the bandwidth kernels)\n" % MIXED),
                 ((TABLE, LOAD, "--summary"), "talvoren-plot: latency by "
                  "working set and latency under load are drawn apart, "
                  "expected one kind\n")]
        for args, message in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr, message)
                self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main()
