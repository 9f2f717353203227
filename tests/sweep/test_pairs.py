"""talvoren-sweep's core-to-core matrix end to end on a few CPUs: the
three formats say the same pairs, each pair's record agrees with itself
(its fastest round's cycles and round trips, samples of at least 50 us),
the options recorded are the pair run's, --strict and the one line on
pairs that did not converge, a stop writes the pairs measured so far and
counts them of those planned, and what a pair kernel cannot do is refused
in one line before anything is measured. Figures are not judged."""

import csv
import io
import json
import os
import re
import signal
import subprocess
import time
import unittest

from test_sweep_program import SWEEP, sweep


def cpus(n):
    allowed = sorted(os.sched_getaffinity(0))
    return allowed[:n] if len(allowed) >= n else None


def cpu_list(n):
    return ",".join(map(str, cpus(n)))


def csv_rows(text):
    return list(csv.DictReader(line for line in io.StringIO(text)
                               if not line.startswith("#")))


def stopped(extra):
    """A matrix of N CPUs stopped by SIGINT after 2 s: its output, its
    standard error and its status."""
    p = subprocess.Popen([SWEEP, "--kernel", "pingpong", "--cpus",
                          cpu_list(N), "--quiet"] + extra,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    # On a busy machine the program may take a second and more to reach
    # its first pair (under an emulator longer still: 0.5 s once saw none
    # measured); the runs asked for last far longer than the wait.
    time.sleep(3.0 if os.environ.get("TALVOREN_EMULATED") else 2.0)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=60)
    return out, err, p.returncode


# Three CPUs where the machine has them, so a row holds more than one pair.
N = 3 if cpus(3) else 2


@unittest.skipUnless(cpus(2), "needs two CPUs")
class MatrixTest(unittest.TestCase):
    def test_table_csv_and_json_hold_the_same_pairs(self):
        runs = {f: sweep("--kernel", "pingpong", "--cpus", cpu_list(N),
                         "--format", f, "--quiet")
                for f in ("table", "csv", "json")}
        for f, r in runs.items():
            self.assertEqual(r.returncode, 0, f + r.stderr)
        chosen = cpus(N)
        wanted = [(a, b) for i, a in enumerate(chosen) for b in chosen[i + 1:]]
        doc = json.loads(runs["json"].stdout)
        self.assertEqual([(p["cpu_a"], p["cpu_b"]) for p in doc["pairs"]],
                         wanted)
        self.assertEqual([p["cpu"] for p in doc["pair_cpus"]], chosen)
        for p in doc["pairs"]:
            self.assertEqual(p["passes"], 5)
            self.assertEqual(len(p["pass_figures"]), 5)
            self.assertGreater(p["ns"], 0)
        rows = csv_rows(runs["csv"].stdout)
        self.assertEqual([(int(r["cpu_a"]), int(r["cpu_b"])) for r in rows],
                         wanted)
        self.assertIn("# cpus_move: ", runs["csv"].stdout)
        lines = runs["table"].stdout.splitlines()
        self.assertEqual(lines[1], "Memory talvoren core to core (ns)")
        self.assertEqual(lines[2], "\t" + "".join("%d\t" % c for c in chosen))
        # The lower triangle: row i holds i figures.
        self.assertEqual([len(l.split("\t")) - 2 for l in lines[3:]],
                         list(range(N)))

    def test_a_stop_counts_the_pair_rounds_measured_of_those_planned(self):
        pairs = N * (N - 1) // 2
        # Without --duration the plan is every pair in each round; under
        # it, the rounds the duration holds at their pace, far more than
        # the rounds begun within 2 s of 30.
        for extra, about in ((["--repeat", "400"], ""),
                             (["--duration", "30s"], "about ")):
            with self.subTest(extra=extra):
                out, err, status = stopped(["--format", "csv"] + extra)
                self.assertEqual(status, 130, err)
                measured = sum(int(r["passes"]) for r in csv_rows(out))
                m = re.fullmatch(r"# interrupted: (\d+) of %s(\d+) pair "
                                 r"rounds measured" % about,
                                 out.splitlines()[-1])
                self.assertIsNotNone(m, out.splitlines()[-1])
                self.assertEqual(int(m[1]), measured)
                planned = int(m[2])
                self.assertEqual(planned % pairs, 0)
                if not about:
                    self.assertEqual(planned, pairs * 400)
                else:
                    begun = max(int(r["passes"]) for r in csv_rows(out))
                    self.assertGreater(planned // pairs, begun + 1)

    def test_a_stop_writes_the_pairs_measured_so_far(self):
        out, err, status = stopped(["--format", "json", "--repeat", "400"])
        self.assertEqual(status, 130, err)
        doc = json.loads(out)
        self.assertTrue(doc["interrupted"])
        self.assertTrue(doc["pairs"])


@unittest.skipUnless(cpus(2), "needs two CPUs")
class RecordTest(unittest.TestCase):
    """One run in CSV and one in JSON, both under --strict."""

    @classmethod
    def setUpClass(cls):
        cls.runs = {f: sweep("--kernel", "pingpong", "--cpus", cpu_list(N),
                             "--format", f, "--quiet", "--strict")
                    for f in ("csv", "json")}

    def test_min_cycles_round_trips_and_rounds_agree(self):
        doc = json.loads(self.runs["json"].stdout)
        clock = doc["clock"]
        for p in doc["pairs"]:
            self.assertEqual(len(p["pass_figures"]), p["passes"])
            self.assertGreaterEqual(p["samples"], 3 * p["passes"])
            # The fastest round's sample: its ns one way is the least of
            # the rounds', and it lasted the man page's 50 us at least.
            ns = p["min_cycles"] / (2 * p["round_trips_per_sample"]) / \
                clock["used_mhz"] * 1000
            self.assertAlmostEqual(ns / min(p["pass_figures"]), 1, places=9)
            self.assertGreaterEqual(p["min_cycles"] / clock["counter_mhz"],
                                    50)
        # The CSV has no clock: every pair's figures must give one, the
        # same for all (to the digits printed) and the JSON run's.
        rows = csv_rows(self.runs["csv"].stdout)
        mhz = [1000 * float(r["min_cycles"]) /
               (2 * int(r["round_trips_per_sample"]) *
                min(map(float, r["pass_figures"].split(";"))))
               for r in rows]
        for m in mhz:
            self.assertAlmostEqual(m / mhz[0], 1, delta=1e-4)
            self.assertAlmostEqual(m / clock["used_mhz"], 1, delta=0.01)
        for r, m in zip(rows, mhz):
            self.assertGreaterEqual(float(r["min_cycles"]) / m, 50 * 0.99)

    def test_options_are_what_rules_a_pair_run(self):
        doc = json.loads(self.runs["json"].stdout)
        self.assertEqual(doc["options"], {
            "cpus": doc["options"]["cpus"], "format": "json", "repeat": 1,
            "strict": True, "duration_seconds": 0.0, "kernels": "pingpong"})
        self.assertNotIn("# placement:", self.runs["csv"].stdout)

    def test_strict_ends_in_status_3_with_one_line_for_pairs_unconverged(self):
        for f, r in self.runs.items():
            with self.subTest(format=f):
                if f == "json":
                    flags = [p["converged"] for p in
                             json.loads(r.stdout)["pairs"]]
                else:
                    flags = [row["converged"] == "yes"
                             for row in csv_rows(r.stdout)]
                unconverged = flags.count(False)
                self.assertEqual(r.returncode, 3 if unconverged else 0,
                                 r.stderr)
                warned = re.findall(r"^talvoren-sweep: (\d+) of %d pairs did "
                                    r"not converge \(.*\); quiet the "
                                    r"machine, or take more rounds "
                                    r"\(--repeat\)" % len(flags),
                                    r.stderr, re.M)
                self.assertEqual(warned, [str(unconverged)] if unconverged
                                 else [], r.stderr)
                self.assertLessEqual(r.stderr.count("\n"), 1, r.stderr)
        # --check-options judges --strict as the run does.
        r = sweep("--check-options", "--kernel", "pingpong", "--cpus",
                  cpu_list(N), "--strict")
        self.assertEqual((r.returncode, r.stderr), (0, ""))


class RefusalTest(unittest.TestCase):
    def test_one_line_and_status_2_before_measuring(self):
        one = str(sorted(os.sched_getaffinity(0))[0])
        cases = [
            (["--cpus", one], "--cpus: pingpong needs two CPUs or more"),
            (["--kernel", "pingpong,read"],
             "--kernel: pingpong measures pairs of CPUs alone"),
            (["--sizes", "16k-32k"], "--sizes: pingpong bounces one cache"),
            (["--strides", "1"], "--strides: pingpong bounces"),
            (["--pages", "huge"], "--pages: pingpong bounces"),
            (["--threads", "2"], "--threads: pingpong bounces"),
        ]
        for extra, start in cases:
            args = ["--kernel", "pingpong"] + extra
            if extra[0] == "--kernel":
                args = extra
            with self.subTest(args=args):
                r = sweep(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertTrue(r.stderr.startswith("talvoren-sweep: " + start),
                                r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)

    def test_a_dry_run_counts_the_pairs(self):
        if not cpus(4):
            self.skipTest("needs four CPUs")
        r = sweep("--kernel", "pingpong", "--cpus", cpu_list(4), "--dry-run")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("pairs   6: every pair of 4 CPUs\n"),
                        r.stdout)


if __name__ == "__main__":
    unittest.main()
