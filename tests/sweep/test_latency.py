"""talvoren-sweep's latency end to end, on small working sets: a chase's
figures in JSON agree with each other, latency under load starts with the
chaser alone, and loaders that do not fit beside the chaser are refused
before anything is measured."""

import csv
import io
import json
import os
import statistics
import unittest

from test_sweep_program import sweep, without_advice

import talvoren_plot.latency as latency  # noqa: E402


def two_cpus():
    cpus = sorted(os.sched_getaffinity(0))
    return cpus[:2] if len(cpus) >= 2 else None


class ChaseTest(unittest.TestCase):
    def test_each_cell_carries_ns_cycles_and_loads_that_agree(self):
        r = sweep("--kernel", "chase", "--sizes", "16k-32k", "--strides",
                  "3,8", "--format", "json", "--quiet", "--order",
                  "sequential", "--seed", "9")
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(r.stdout)
        self.assertEqual(len(doc["cells"]), 4)
        for c in doc["cells"]:
            self.assertEqual((c["kernel"], c["order"], c["seed"]),
                             ("chase", "sequential", 9))
            # Time per load from the fastest sample, at the counter's rate.
            ns = c["min_cycles"] / doc["clock"]["used_mhz"] * 1000 / \
                c["loads_per_sample"]
            self.assertAlmostEqual(c["ns_per_load"], ns, places=6)
            self.assertAlmostEqual(c["core_cycles_per_load"],
                                   ns * c["core_mhz"] / 1000, places=6)
            # Whole cycles of the chain: slots of stride * 8 bytes.
            slots = c["size_bytes"] // (8 * c["stride"])
            self.assertEqual(c["loads_per_sample"] % slots, 0)
        self.assertEqual(doc["notes"], [])


class OneFigureTest(unittest.TestCase):
    """A chase cell of ten passes and more says one figure everywhere: the
    fastest fifth of its times (of the speed most passes read at), as
    CSV's and JSON's ns_per_load and figure, the MB/s its loads make in
    it, and what talvoren-plot reads (the table: duration_tests)."""

    GRID = ["--kernel", "chase", "--sizes", "16k-32k", "--strides", "8",
            "--repeat", "12", "--quiet"]

    def test_json_csv_and_plot_say_the_fastest_fifth(self):
        doc = json.loads(self.run_sweep("json"))
        for c in doc["cells"]:
            figures = sorted(c["pass_figures"])
            self.assertGreaterEqual(len(figures), 10)
            if not c["modes"]:
                self.assertEqual(c["figure"], figures[len(figures) // 5 - 1])
            self.assertEqual(c["ns_per_load"], c["figure"])
            self.assertAlmostEqual(c["mb_s"], 8000 / c["figure"], places=6)
            self.assertEqual(c["median"], statistics.median(c["pass_figures"]))
            self.assertLessEqual(c["figure"], c["median"])
        line = latency.parse_latency(json.dumps(doc), "r.json").lines[0]
        self.assertEqual(line.ns, [c["figure"] for c in sorted(
            doc["cells"], key=lambda c: -c["size_bytes"])])
        # Another run's CSV says the same of itself.
        for row in csv.DictReader(line for line in io.StringIO(
                self.run_sweep("csv")) if not line.startswith("#")):
            # Each printed to its own places from the one figure: within
            # half of ns_per_load's last place (rounding "1.1750" again to
            # two places can give 1.18 where the figure itself gave 1.17).
            self.assertLessEqual(
                abs(float(row["ns_per_load"]) - float(row["figure"])), 0.005 + 1e-9)

    def run_sweep(self, form):
        r = sweep(*self.GRID, "--format", form)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout


@unittest.skipUnless(two_cpus(), "needs two CPUs")
class UnderLoadTest(unittest.TestCase):
    def test_the_chaser_alone_first_then_each_pause(self):
        cpus = ",".join(map(str, two_cpus()))
        r = sweep("--load-threads", "all", "--load-delay", "0,400",
                  "--sizes", "1m-1m", "--cpus", cpus, "--format", "csv",
                  "--quiet", "--load-kernel", "read")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(without_advice(r.stderr), "")
        rows = list(csv.DictReader(line for line in io.StringIO(r.stdout)
                                   if not line.startswith("#")))
        self.assertEqual([(p["loaders"], p["load_delay_cycles"])
                          for p in rows], [("0", "0"), ("1", "0"),
                                           ("1", "400")])
        self.assertEqual(float(rows[0]["load_mb_s"]), 0.0)
        self.assertGreater(float(rows[1]["load_mb_s"]), 0.0)
        self.assertEqual(rows[1]["cpus"], str(two_cpus()[1]))
        self.assertEqual({p["chaser_cpu"] for p in rows},
                         {str(two_cpus()[0])})
        # Three rounds when --repeat does not say, each point in each.
        self.assertEqual({p["rounds"] for p in rows}, {"3"})

    def test_each_point_reports_the_median_and_range_of_its_rounds(self):
        cpus = ",".join(map(str, two_cpus()))
        r = sweep("--load-threads", "1", "--load-delay", "0,3200",
                  "--sizes", "1m-1m", "--cpus", cpus, "--format", "json",
                  "--quiet", "--load-kernel", "read", "--repeat", "2",
                  "--cell-time", "0.2s")
        self.assertEqual(r.returncode, 0, r.stderr)
        points = json.loads(r.stdout)["load_points"]
        self.assertEqual(len(points), 3)
        for p in points:
            rounds = p["round_ns_per_load"]
            self.assertEqual((p["rounds"], len(rounds)), (2, 2))
            self.assertEqual((p["ns_min"], p["ns_max"]),
                             (min(rounds), max(rounds)))
            self.assertAlmostEqual(p["ns_per_load"], sum(rounds) / 2)
            self.assertAlmostEqual(p["spread"], (max(rounds) - min(rounds))
                                   / p["ns_per_load"])
        # The end-of-run line names exactly the points marked as falling
        # and those that did not converge in every round.
        def name(p):
            return "1 loader at pause %d" % p["load_delay_cycles"] \
                if p["loaders"] else "the chaser alone"

        falls = [name(p) for p in points if p["below_lighter_load"]]
        unconverged = [name(p) for p in points if not p["converged"]]
        advice = without_advice(r.stderr)
        if falls:
            self.assertIn("falls as the load grows, beyond the spread of its "
                          "rounds, at " + ", ".join(falls), r.stderr)
        if unconverged:
            self.assertIn("%d of 3 points did not converge in every round "
                          "(%s);" % (len(unconverged), ", ".join(unconverged)),
                          r.stderr)
        if not falls and not unconverged:
            self.assertEqual(advice, "")

    def test_loaders_that_do_not_fit_are_refused_before_measuring(self):
        first, second = two_cpus()
        # Two CPUs hold no more than a loader on any machine (loaders that
        # would share the chaser's core: tests/latency_test.cpp).
        r = sweep("--load-threads", "2", "--cpus", "%d,%d" % (first, second))
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr, "talvoren-sweep: --load-threads: 2 "
                         "loaders and the chaser need 3 CPUs, more than the "
                         "2 usable, expected at most 1\n")


if __name__ == "__main__":
    unittest.main()
