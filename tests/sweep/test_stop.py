"""A stop in the middle of a large cell, end to end: whenever SIGINT or
SIGTERM comes, every figure written is one of a measurement that ran to
its end, never one of the empty samples a stop leaves behind."""

import json
import os
import signal
import subprocess
import time
import unittest

SWEEP = os.environ.get("TALVOREN_SWEEP", "talvoren-sweep")
LARGE = 128 << 20
# One core reading 8-byte elements from memory makes tens of GB/s at the
# most: a whole read never gets near a TB/s. The empty samples of a stop
# are counted in tens of nanoseconds (a few steps of the coarsest
# counter), PB/s for this cell. In time, not counter cycles: a counter may
# run at a fortieth of the core clock (aarch64's generic timer).
MOST_MB_S = 1e6


def stopped_run(signo, after_seconds):
    # Passes over one large cell until stopped: nearly all of the run is
    # inside a measurement, so the signal all but surely lands in one.
    p = subprocess.Popen([SWEEP, "--sizes", "128m-128m", "--strides", "1",
                          "--repeat", "1000", "--max-repeat", "1000",
                          "--format", "json", "--quiet"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    time.sleep(after_seconds)
    p.send_signal(signo)
    out, err = p.communicate(timeout=120)
    return p.returncode, out, err


class StopTest(unittest.TestCase):
    def test_every_written_figure_is_of_a_whole_measurement(self):
        cases = [(signal.SIGINT, 130, 0.5), (signal.SIGINT, 130, 2.0),
                 (signal.SIGTERM, 143, 1.0), (signal.SIGTERM, 143, 2.5)]
        for signo, status, after in cases:
            with self.subTest(signal=signo.name, after=after):
                got, out, err = stopped_run(signo, after)
                self.assertEqual(got, status, err)
                doc = json.loads(out)
                self.assertTrue(doc["interrupted"])
                mhz = doc["clock"]["used_mhz"]
                for cell in doc["cells"]:
                    self.assertEqual(cell["size_bytes"], LARGE)
                    self.assertEqual(len(cell["pass_figures"]),
                                     cell["passes"])
                    self.assertGreaterEqual(cell["min_cycles"] / mhz,
                                            LARGE / MOST_MB_S)
                    for figure in cell["pass_figures"] + [cell["mb_s"]]:
                        self.assertLess(figure, MOST_MB_S)


if __name__ == "__main__":
    unittest.main()
