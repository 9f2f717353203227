"""talvoren-sweep's core-to-core matrix end to end on a few CPUs: the
three formats say the same pairs, a stop writes the pairs measured so far
and says so, and what a pair kernel cannot do is refused in one line
before anything is measured. Figures are not judged."""

import csv
import io
import json
import os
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
        rows = list(csv.DictReader(
            line for line in io.StringIO(runs["csv"].stdout)
            if not line.startswith("#")))
        self.assertEqual([(int(r["cpu_a"]), int(r["cpu_b"])) for r in rows],
                         wanted)
        self.assertIn("# cpus_move: ", runs["csv"].stdout)
        lines = runs["table"].stdout.splitlines()
        self.assertEqual(lines[1], "Memory talvoren core to core (ns)")
        self.assertEqual(lines[2], "\t" + "".join("%d\t" % c for c in chosen))
        # The lower triangle: row i holds i figures.
        self.assertEqual([len(l.split("\t")) - 2 for l in lines[3:]],
                         list(range(N)))

    def test_a_stop_writes_the_pairs_measured_so_far(self):
        p = subprocess.Popen([SWEEP, "--kernel", "pingpong", "--cpus",
                              cpu_list(N), "--format", "json", "--repeat",
                              "400", "--quiet"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        # On a busy machine the program may take a second and more to reach
        # its first pair (under an emulator longer still: 0.5 s once saw
        # none measured); 400 passes of three pairs last far longer than
        # the wait.
        time.sleep(3.0 if os.environ.get("TALVOREN_EMULATED") else 2.0)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 130, err)
        doc = json.loads(out)
        self.assertTrue(doc["interrupted"])
        self.assertTrue(doc["pairs"])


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
