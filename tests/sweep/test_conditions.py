"""talvoren-sweep's conditions end to end: the JSON's conditions and each
surface's threads as found, the same in the CSV's comment lines, and
--placement."""

import csv
import io
import json
import os
import subprocess
import unittest

SWEEP = os.environ.get("TALVOREN_SWEEP", "talvoren-sweep")
SMALL = ["--sizes", "16k-32k", "--strides", "1", "--quiet"]
CONDITIONS = ["governor", "cpufreq_driver", "hypervisor", "hypervisor_vendor",
              "transparent_hugepages", "steal_share", "mitigations",
              "counter_step_cycles", "counter_pair_cycles", "counter_skews",
              "own_counters"]


def sweep(*args):
    return subprocess.run([SWEEP] + SMALL + list(args), capture_output=True,
                          text=True, timeout=300)


def usable_cpus():
    return len(os.sched_getaffinity(0))


class ConditionsTest(unittest.TestCase):
    def test_json_records_the_conditions_and_where_threads_ran(self):
        threads = "1,2" if usable_cpus() >= 2 else "1"
        for rule in ("spread", "compact"):
            r = sweep("--threads", threads, "--placement", rule,
                      "--format", "json")
            self.assertEqual(r.returncode, 0, r.stderr)
            doc = json.loads(r.stdout)
            c = doc["conditions"]
            self.assertEqual(list(c), CONDITIONS)
            self.assertIsInstance(c["hypervisor"], bool)
            for key in ("governor", "cpufreq_driver", "hypervisor_vendor",
                        "mitigations"):
                self.assertTrue(c[key] is None or c[key], key)
            self.assertEqual(c["transparent_hugepages"],
                             doc["machine"]["transparent_hugepages"])
            self.assertTrue(c["steal_share"] is None
                            or 0 <= c["steal_share"] <= 1)
            self.assertEqual(doc["options"]["placement"], rule)
            for s in doc["surfaces"]:
                self.assertEqual(s["placement_rule"], rule)
                found = s["threads_found"]
                self.assertEqual([t["cpu"] for t in found],
                                 [p["cpu"] for p in s["placement"]])
                # Pinned, so found where pinned.
                self.assertEqual([t["found_cpu"] for t in found],
                                 [t["cpu"] for t in found])
                for t in found:
                    self.assertIn(t["memory_node"], (None, t["cpu_node"]))

    def test_csv_comments_hold_what_the_json_holds(self):
        r = sweep("--format", "csv", "--placement", "compact")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        comments = dict(line[2:].split(": ", 1) for line in lines
                        if line.startswith("# "))
        for key in CONDITIONS + ["placement", "surface", "threads_found"]:
            self.assertIn(key, comments)
        self.assertEqual(comments["placement"], "compact")
        self.assertIn("placement_rule=compact", comments["surface"])
        cells = list(csv.DictReader(
            line for line in io.StringIO(r.stdout) if not line.startswith("#")))
        self.assertEqual(len(cells), 2)
        j = json.loads(sweep("--format", "json").stdout)["conditions"]
        for key in ("transparent_hugepages", "hypervisor_vendor", "governor"):
            self.assertEqual(comments[key],
                             "null" if j[key] is None else j[key], key)
        self.assertEqual(comments["hypervisor"], json.dumps(j["hypervisor"]))

    @unittest.skipUnless(usable_cpus() >= 2, "needs two CPUs")
    def test_a_teams_counters_are_bounded_against_its_first_cpus(self):
        cpus = sorted(os.sched_getaffinity(0))[:2]
        r = sweep("--threads", "1,2", "--cpus", "%d,%d" % tuple(cpus),
                  "--format", "json")
        self.assertEqual(r.returncode, 0, r.stderr)
        c = json.loads(r.stdout)["conditions"]
        skews = c["counter_skews"]
        self.assertEqual([s["cpu"] for s in skews], cpus[1:])
        self.assertLessEqual(skews[0]["low_cycles"], skews[0]["high_cycles"])
        # Off by more than the tolerance only where the whole bound is, and
        # then said in one line and each thread timed by its own counter.
        off = skews[0]["low_cycles"] > 20 or skews[0]["high_cycles"] < -20
        self.assertEqual(c["own_counters"], off)
        self.assertEqual("differ from CPU %d's" % cpus[0] in r.stderr, off)
        # One thread has no other counter to be checked against.
        alone = sweep("--cpus", str(cpus[0]), "--format", "csv")
        self.assertIn("# counter_skews: none\n# own_counters: false\n",
                      alone.stdout)

    def test_an_unknown_placement_is_one_line_and_status_two(self):
        r = sweep("--placement", "scatter")
        self.assertEqual((r.returncode, r.stdout), (2, ""))
        self.assertEqual(r.stderr, "talvoren-sweep: --placement: 'scatter' is "
                         "not a placement, expected spread or compact\n")


if __name__ == "__main__":
    unittest.main()
