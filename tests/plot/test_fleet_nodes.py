"""The fleet report over latency results and over many machines: a
latency fleet reported in ns with its slow machines found, latency under
load skipped in one line, the machines read in a pool of processes
giving the readings and the report of one process, and a stop signal to
the whole command ending it once, quietly, whenever it comes."""

import csv
import io
import json
import os
import re
import signal
import subprocess
import sys
import time
from types import SimpleNamespace

from test_plot import (FIXTURES, THIS_MACHINE, TOOLS, command, node_document,
                       read, run)
from test_results import Scratch, svg_texts

from talvoren_plot import draw, fleet, fleet_nodes, summary

CHASE_CSV = os.path.join(FIXTURES, "latency", "chase.csv")
LOAD_CSV = os.path.join(FIXTURES, "latency", "load.csv")
MEMORY_BYTES = 32 << 20  # the rows beyond the L3 of THIS_MACHINE


def chase_csv(memory_factor=1.0):
    """chase.csv with the ns of its rows beyond the L3 scaled."""
    rows = list(csv.DictReader(io.StringIO(read(CHASE_CSV))))
    for row in rows:
        if int(row["size_bytes"]) >= MEMORY_BYTES:
            row["ns_per_load"] = "%.2f" % (float(row["ns_per_load"]) *
                                           memory_factor)
    out = io.StringIO()
    writer = csv.DictWriter(out, fieldnames=list(rows[0]),
                            lineterminator="\n")
    writer.writeheader()
    writer.writerows(rows)
    return out.getvalue()


def report_rows(stdout):
    """{machine: {column: field}} of the report's table."""
    lines = stdout.splitlines()
    at = next(k for k, line in enumerate(lines) if line.startswith("machine"))
    head = [h.replace(" ", "_") for h in
            re.split(r"  +", lines[at].strip())]
    return {line.split()[0]: dict(zip(head, line.split()))
            for line in lines[at + 1:-1] if not line.startswith("levels:")}


class LatencyFleetTest(Scratch):
    def test_a_latency_fleet_is_reported_in_ns_its_slow_machine_found(self):
        for n in range(5):
            self.file("n%d.csv" % n, chase_csv(1.3 if n == 3 else 1.0))
        r = run("--fleet", self.dir.name, "--caches", THIS_MACHINE,
                "--check")
        self.assertEqual((r.returncode, r.stderr), (3, ""))
        rows = report_rows(r.stdout)
        self.assertEqual(list(rows)[0], "n3")  # the slowest first
        self.assertEqual(rows["n3"]["outliers"], "memory")
        self.assertEqual(rows["n3"]["memory_ratio"], "1.30*")
        self.assertEqual(float(rows["n0"]["memory_ns"]) * 1.3,
                         float(rows["n3"]["memory_ns"]))
        self.assertEqual({rows[n]["outliers"] for n in rows if n != "n3"},
                         {"-"})
        self.assertEqual(r.stdout.splitlines()[-1], "1 of 5 machines "
                         "outlying (more than 10% above the median, or more "
                         "than 3 robust deviations from it)")

    def test_in_a_noisy_fleet_only_the_slow_are_behind(self):
        # Spread wide enough that no machine is three deviations out: the
        # ones more than 10 % slower are behind, the one 15 % faster is not.
        factors = [0.85, 0.9, 1.0, 1.1, 1.15, 1.0, 0.9, 1.1, 1.22]
        for n, factor in enumerate(factors):
            self.file("n%d.csv" % n, chase_csv(factor))
        r = run("--fleet", self.dir.name, "--caches", THIS_MACHINE)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual({n: row["outliers"] for n, row in
                          report_rows(r.stdout).items()
                          if row["outliers"] != "-"},
                         {"n4": "memory", "n8": "memory"})

    def test_latency_is_not_set_against_throughput_nor_load(self):
        for n in range(3):
            self.file("n%d.csv" % n, chase_csv())
        self.file("t.json", node_document())
        self.file("z.csv", read(LOAD_CSV))
        r = run("--fleet", self.dir.name, "--caches", THIS_MACHINE)
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertEqual(r.stderr.splitlines(), [
            "talvoren-plot: %s: skipped: latency under load, which a fleet "
            "report does not compare" % self.path("z.csv")] + [
            "talvoren-plot: %s: skipped: latency by working set (chase, "
            "stride 8, random), where the report is on surfaces of read"
            % self.path("n%d.csv" % n) for n in range(3)])
        self.assertEqual(list(report_rows(r.stdout)), ["t"])


class PoolTest(Scratch):
    def many(self):
        """More machines than the pool's least and the picture's detail
        limit, every 37th slow in memory; returns how many."""
        count = 2 * fleet_nodes.POOL_FROM + 3
        for n in range(count):
            self.file("n%03d.json" % n, node_document(
                wobble=0.01 * ((n % 5) - 2),
                scale_memory=0.7 if n % 37 == 5 else 1.0))
        return count

    def test_the_pool_reads_as_one_process_does(self):
        count = self.many()
        paths = fleet.input_files([self.dir.name], [])
        choice = ("auto", summary.choose_caches("auto", [])[:2])
        pooled = fleet_nodes.read_nodes(paths, choice, workers=3)
        alone = fleet_nodes.read_nodes(paths, choice, workers=1)
        # Compared one by one: a failing comparison of the whole lists
        # would take minutes to show.
        self.assertEqual(len(pooled), count)
        for a, b in zip(pooled, alone):
            self.assertTrue(a == b, (a, b))
        r = run("--fleet", self.dir.name)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        slow = {n for n, row in report_rows(r.stdout).items()
                if row["outliers"] != "-"}
        self.assertEqual(slow, {"n%03d" % n for n in range(count)
                                if n % 37 == 5})

    def test_many_machines_are_drawn_as_the_worst_and_distributions(self):
        count = self.many()
        picture = self.path("fleet.svg")
        r = run("--fleet", self.dir.name, "-o", picture)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        texts = svg_texts(picture)
        self.assertIn("the 40 worst of %d machines, 4 outlying: ratio to "
                      "the median per level" % count, texts)
        self.assertEqual([t for t in texts if ": ratio to the median, " in t],
                         ["L1: ratio to the median, 0 outlying (red)",
                          "L2: ratio to the median, 0 outlying (red)",
                          "L3: ratio to the median, 0 outlying (red)",
                          "memory: ratio to the median, 4 outlying (red)"])
        # The slow machines are the worst, named first.
        self.assertEqual(sorted([t for t in texts if t.startswith("n")][:4]),
                         ["n%03d" % n for n in (5, 42, 79, 116)])

    def test_one_outlier_among_many_shows_as_a_bar(self):
        # On the log count axis the least bar set the axis's foot, so one
        # machine (or a few, beside hundreds) all but vanished.
        nodes = [SimpleNamespace(ratios={"L1": 0.95 + (n % 10) / 100},
                                 outliers=set()) for n in range(300)]
        nodes.append(SimpleNamespace(ratios={"L1": 0.5}, outliers={"L1"}))
        _, plt = draw._plt()
        fig = plt.figure()
        draw._fleet_histograms(fig, fig.add_gridspec(1, 1)[0, 0], nodes,
                               ["L1"])
        ax = fig.axes[0]
        red = [p for p in ax.patches if p.get_height() == 1]
        self.assertTrue(red)
        # The bar's top, as a share of the axis's height above its foot.
        fig.canvas.draw()
        _, top = ax.transAxes.inverted().transform(
            ax.transData.transform((0.5, 1)))
        self.assertGreater(top, 0.1)
        plt.close(fig)

    def test_a_machine_is_compared_on_its_groups_caches(self):
        # Alike machines, two threads on CPUs 2 and 3, whose results record
        # the L3 shared by both or (the third) one each: the group's levels
        # are found with the first one's, as one process found them.
        for n in range(3):
            doc = two_threads_document()
            if n == 2:
                doc["machine"]["caches"][-1]["instances"] = ["0-2", "3-14"]
            self.file("n%d.json" % n, doc)
        paths = fleet.input_files([self.dir.name], [])
        choice = ("auto", ({}, {}))
        readings = fleet_nodes.read_nodes(paths, choice)
        self.assertNotEqual(readings[2].series[0].levels,
                            readings[0].series[0].levels)
        nodes, _ = fleet.one_kernel(readings, [])
        fleet.same_caches(nodes, choice)
        self.assertEqual([n.levels for n in nodes],
                         [readings[0].series[0].levels] * 3)


def two_threads_document():
    """sweep-threads.json with only its surface of two threads, every
    figure alike, so that no step shows the levels and the caches' sizes
    and sharing place them."""
    doc = json.loads(read(os.path.join(FIXTURES, "sweep-threads.json")))
    doc["surfaces"] = [s for s in doc["surfaces"] if s["threads"] == 2]
    doc["cells"] = [dict(c, mb_s=1000.0, pass_figures=[1000.0])
                    for c in doc["cells"] if c["threads"] == 2]
    return doc


FLEET_FIXTURES = os.path.join(FIXTURES, "fleet")
# Enough results of the smallest grid for a pool of several workers.
MANY_RESULTS = 10 * fleet_nodes.POOL_FROM
# Seconds from the pool's workers appearing to the signal: in the reading
# (it lasts about a tenth of a second), then in the report and the
# picture; many short ones, as a worker's traceback came from a race.
STOP_DELAYS = (0, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.4)
STOPS = ((signal.SIGTERM, 143), (signal.SIGINT, 130), (signal.SIGHUP, 129))
WAIT_SECONDS = 60
POLL_SECONDS = 0.001
SUCCESSFUL_RUNS = 10


# A SIGTERM that lands in a callback of the garbage collector, where Python
# prints and drops what the handler raises.
LOST_IN_A_CALLBACK = """import os, signal, sys, time, weakref
sys.path.insert(0, %r)
from talvoren_plot import stops
stops.catch_stops()
class Thing:
    pass
def callback(_ref):
    os.kill(os.getpid(), signal.SIGTERM)
thing = Thing()
ref = weakref.ref(thing, callback)
try:
    del thing
    time.sleep(%d)
except stops.Stopped as e:
    sys.exit(stops.stopped_status(e.signum))
"""
LOST_WAIT_SECONDS = 5


def children(pid):
    """The process ids pid has forked and not yet reaped."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return f.read().split()
    except OSError:
        return []


class StopTest(Scratch):
    """A fleet read in a pool, stopped by a signal to its whole process
    group (as Ctrl-C and timeout send it) at many moments: nothing on
    standard error, the status of that signal, no picture and no
    temporary file; run to its end, no line from a worker."""

    def fleet(self):
        text = read(os.path.join(FLEET_FIXTURES, "read.csv"))
        os.mkdir(self.path("fleet"))
        for n in range(MANY_RESULTS):
            self.file(os.path.join("fleet", "n%04d.csv" % n), text)
        os.mkdir(self.path("out"))
        return self.path("fleet"), self.path(os.path.join("out", "f.png"))

    def stopped(self, args, signum, delay):
        """(status, standard output, standard error) of the command sent
        signum delay seconds after its workers appear."""
        p = subprocess.Popen(
            command() + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, start_new_session=True,
            preexec_fn=lambda: [signal.signal(s, signal.SIG_DFL)
                                for s, _ in STOPS])
        try:
            deadline = time.monotonic() + WAIT_SECONDS
            while not children(p.pid) and p.poll() is None and \
                    time.monotonic() < deadline:
                time.sleep(POLL_SECONDS)
            time.sleep(delay)
            os.killpg(p.pid, signum)
            out, err = p.communicate(timeout=WAIT_SECONDS)
            return p.returncode, out, err
        finally:
            if p.poll() is None:  # hung: ended here, the test fails
                os.killpg(p.pid, signal.SIGKILL)
                p.communicate()

    def test_a_stop_anywhere_ends_the_command_once_and_quietly(self):
        folder, picture = self.fleet()
        whole = run("--fleet", folder)
        self.assertEqual((whole.returncode, whole.stderr), (0, ""))
        ended_by_it = {}
        for signum, status in STOPS:
            for delay in STOP_DELAYS:
                with self.subTest(signal=signum.name, delay=delay):
                    code, out, err = self.stopped(
                        ["--fleet", folder, "-o", picture], signum, delay)
                    self.assertEqual(err, "")
                    left = os.listdir(os.path.dirname(picture))
                    for name in left:
                        os.remove(os.path.join(os.path.dirname(picture),
                                               name))
                    if code == 0:  # it ended before the signal came
                        self.assertEqual((out, left),
                                         (whole.stdout, ["f.png"]))
                    else:
                        self.assertIn(code, (status, -signum))
                        self.assertEqual(left, [])
                        ended_by_it[signum] = ended_by_it.get(signum, 0) + 1
        # Most runs were stopped by the signal, not ended before it.
        self.assertEqual({s for s, count in ended_by_it.items()
                          if count > len(STOP_DELAYS) // 2},
                         {s for s, _ in STOPS})

    def test_a_stop_lost_in_a_callback_is_raised_again(self):
        r = subprocess.run([sys.executable, "-c", LOST_IN_A_CALLBACK
                            % (TOOLS, LOST_WAIT_SECONDS)],
                           capture_output=True, text=True,
                           timeout=WAIT_SECONDS)
        self.assertEqual((r.returncode, r.stderr), (143, ""))

    def test_a_report_run_to_its_end_has_nothing_on_standard_error(self):
        folder, _ = self.fleet()
        for _ in range(SUCCESSFUL_RUNS):
            r = run("--fleet", folder, "--check")
            self.assertEqual((r.returncode, r.stderr), (0, ""))


class JsonCellsTest(Scratch):
    def test_cells_that_are_no_array_of_cells_are_one_line(self):
        chase = {"kernel": "chase", "threads": 1, "stride": 8,
                 "order": "random", "size_bytes": 16384,
                 "ns_per_load": 1.2, "core_cycles_per_load": 4.0}
        cases = [
            ("NaN", "the document: expected cells to be an array, found "
             "NaN"),
            ("3", "the document: expected cells to be an array, found 3"),
            ('"x"', "the document: expected cells to be an array, found "
             "the string 'x'"),
            ("null", "the document: expected cells to be an array, found "
             "null"),
            ("[1]", "the document: expected every item of cells to be an "
             "object, found 1"),
            (json.dumps([dict(chase, ns_per_load=None)]), "cell 0: expected "
             "ns_per_load to be a non-negative number, found null"),
            (json.dumps([{k: v for k, v in chase.items() if k != "order"}]),
             "cell 0: expected order to be a string, found none"),
        ]
        for cells, message in cases:
            with self.subTest(cells):
                path = self.file("c.json", '{"program": {"name": '
                                 '"talvoren-sweep"}, "cells": %s}' % cells)
                r = run(path, "--summary")
                self.assertEqual(self.one_error(r, 2),
                                 "talvoren-plot: %s: %s" % (path, message))

    def test_latency_csv_lines_not_as_written_are_one_line(self):
        text = read(CHASE_CSV)
        head, first = text.splitlines()[:2]
        cases = [
            (first[:12], "expected 24 fields, found 3"),
            (",".join(first.split(",")[:-3]), "expected 24 fields, found 21"),
            (first.replace(",random,", ",,"), "expected a word in order, "
             "found nothing"),
            ("x" + first[1:], "expected a whole number from 1 to 1048576 in "
             "threads, found 'x'"),
        ]
        for line, message in cases:
            with self.subTest(message):
                path = self.file("c.csv", "\n".join([head, line]) + "\n")
                r = run(path, "--summary")
                self.assertEqual(self.one_error(r, 2),
                                 "talvoren-plot: %s:2: %s" % (path, message))
