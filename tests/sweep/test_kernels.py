"""talvoren-sweep --kernel end to end: the surfaces of every kernel and
thread count in the order asked for, as tables with the kernel in their
titles, as CSV and JSON with the kernel, its access width and the bytes
credited per sample; a name that is no kernel refused in one line."""

import csv
import io
import json
import math
import os
import subprocess
import tempfile
import unittest

SWEEP = os.environ.get("TALVOREN_SWEEP", "talvoren-sweep")
GRID = ["--sizes", "16k-32k", "--strides", "1,3", "--quiet"]
SAMPLE_MIN_BYTES = 1 << 20  # a sample of a kernel, per thread, at least
# A coarser counter's sample (aarch64's generic timer, qemu's): its
# resolution at most 1 % of it with the kernel moving 256 bytes a counter
# cycle (src/kernels/kernel_table.h).
COUNTER_SHARE = 0.01
FASTEST_BYTES_PER_COUNTER_CYCLE = 256
PIECE_MIN_BYTES = 1 << 20  # a team's window piece, a set of 1 MiB or less
WINDOW_PIECES = 64  # a team's pieces per thread and sample, small sets


def listed_kernels():
    r = subprocess.run([SWEEP, "--list-kernels", "--format", "json"],
                       capture_output=True, text=True, check=True)
    return json.loads(r.stdout)["kernels"]


def first_vector_kernel(moves):
    """The first kernel past the base instructions that this CPU runs and
    whose streams move so: read-avx2 and copy-nt on x86-64, read-neon and
    copy-nt-neon on aarch64."""
    for k in listed_kernels():
        if k["feature"] and k["available"] and k["moves"] == moves:
            return k
    raise AssertionError("no kernel of %s listed" % moves)


READ = first_vector_kernel(["load"])
COPY = first_vector_kernel(["load", "nt-store"])
SLOT_BYTES = READ["access_bytes"]
ASKED = ["--kernel", "%s,%s" % (READ["name"], COPY["name"]), "--threads", "1,2"]
ORDER = [(READ["name"], 1), (READ["name"], 2), (COPY["name"], 1),
         (COPY["name"], 2)]


def sample_min_bytes(step_cycles, pair_cycles):
    """The least a sample moves for the counter the run recorded."""
    resolution = max(step_cycles, pair_cycles)
    return max(SAMPLE_MIN_BYTES, math.ceil(
        resolution / COUNTER_SHARE * FASTEST_BYTES_PER_COUNTER_CYCLE))


def csv_sample_min_bytes(text):
    """The same from a CSV's '#' lines."""
    recorded = dict(line[2:].split(": ", 1) for line in text.splitlines()
                    if line.startswith("# counter_"))
    return sample_min_bytes(float(recorded["counter_step_cycles"]),
                            float(recorded["counter_pair_cycles"]))


def sweep(*args):
    # Two CPUs of this process's own, so that 2 threads fit anywhere.
    cpus = ",".join(map(str, sorted(os.sched_getaffinity(0))[:2]))
    return subprocess.run(["taskset", "-c", cpus, SWEEP] + list(args),
                          capture_output=True, text=True, timeout=300)


def pass_bytes(kernel, size, stride):
    """Bytes one pass moves, from the kernels' definition: every stride-th
    slot, of each half for a copy, loaded and stored."""
    if kernel.startswith("copy"):
        return 2 * math.ceil(size // 2 // SLOT_BYTES / stride) * SLOT_BYTES
    return math.ceil(size // SLOT_BYTES / stride) * SLOT_BYTES


class KernelSurfacesTest(unittest.TestCase):
    def assert_credited(self, kernel, threads, size, stride, credited,
                        least):
        """One thread: a whole number of passes, as many as make a sample
        move the least (a mebibyte, more for a coarse counter) and no pass
        more. A team: its window's pieces per thread, each as many passes
        as move 1 MiB and no pass more."""
        one = pass_bytes(kernel, size, stride)
        if threads == 1:
            self.assertEqual(credited % one, 0, (kernel, size, stride))
            self.assertGreaterEqual(credited, least)
            self.assertLess(credited - one, least)
            return
        piece = math.ceil(PIECE_MIN_BYTES / one) * one
        self.assertEqual(credited, threads * WINDOW_PIECES * piece,
                         (kernel, size, stride))

    def test_tables_in_order_with_the_kernel_in_the_title(self):
        r = sweep(*GRID, *ASKED)
        self.assertEqual(r.returncode, 0, r.stderr)
        titles = [t.split("\n")[1] for t in r.stdout.split("\n\n")]
        self.assertEqual(titles, [
            "Memory talvoren, %s (MB/sec)" % READ["name"],
            "Memory talvoren, %s, 2 threads (MB/sec)" % READ["name"],
            "Memory talvoren, %s (MB/sec)" % COPY["name"],
            "Memory talvoren, %s, 2 threads (MB/sec)" % COPY["name"]])

    def test_csv_names_kernel_width_and_bytes_at_the_end(self):
        r = sweep(*GRID, *ASKED, "--format", "csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        header = r.stdout.split("\n")[0].split(",")
        at = header.index("pass_figures")
        self.assertEqual(header[at:at + 4], ["pass_figures", "kernel",
                                             "access_bytes", "credited_bytes"])
        rows = list(csv.DictReader(line for line in io.StringIO(r.stdout)
                                   if not line.startswith("#")))
        seen = []
        for row in rows:
            key = (row["kernel"], int(row["threads"]))
            if key not in seen:
                seen.append(key)
            self.assertEqual(row["access_bytes"], str(SLOT_BYTES))
            self.assert_credited(row["kernel"], int(row["threads"]),
                                 int(row["size_bytes"]), int(row["stride"]),
                                 int(row["credited_bytes"]),
                                 csv_sample_min_bytes(r.stdout))
        self.assertEqual(seen, ORDER)
        self.assertEqual(len(rows), 4 * 2 * 2)

    def test_json_surfaces_and_cells_carry_the_kernel(self):
        r = sweep(*GRID, *ASKED, "--format", "json")
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(r.stdout)
        self.assertEqual(doc["options"]["kernels"], ASKED[1])
        self.assertEqual([(s["kernel"], s["threads"])
                          for s in doc["surfaces"]], ORDER)
        self.assertEqual({s["access_bytes"] for s in doc["surfaces"]},
                         {SLOT_BYTES})
        mhz = doc["clock"]["used_mhz"]
        least = sample_min_bytes(doc["conditions"]["counter_step_cycles"],
                                 doc["conditions"]["counter_pair_cycles"])
        for cell in doc["cells"]:
            self.assert_credited(cell["kernel"], cell["threads"],
                                 cell["size_bytes"], cell["stride"],
                                 cell["credited_bytes"], least)
            # The figure is the credited bytes over the fastest sample.
            self.assertAlmostEqual(
                cell["mb_s"] / (cell["credited_bytes"] * mhz /
                                cell["min_cycles"]), 1.0, places=9)

    def test_the_default_is_the_scalar_read_of_eight_bytes(self):
        r = sweep(*GRID, "--format", "csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = list(csv.DictReader(line for line in io.StringIO(r.stdout)
                                   if not line.startswith("#")))
        self.assertEqual({(row["kernel"], row["access_bytes"])
                          for row in rows}, {("read", "8")})
        # Passes over the working set at stride 1 until a sample moves a
        # mebibyte, as for every other kernel: one pass of a small set is
        # a few counter steps.
        ones = [row for row in rows if row["stride"] == "1"]
        self.assertEqual(len(ones), 2)
        least = csv_sample_min_bytes(r.stdout)
        for row in ones:
            size, credited = int(row["size_bytes"]), int(row["credited_bytes"])
            self.assertEqual(credited % size, 0, row)
            self.assertGreaterEqual(credited, least)
            self.assertLess(credited - size, least)

    def test_wide_kernels_and_triads_credit_what_their_listing_says(self):
        """Every kernel --list-kernels gives as available here: its cells
        carry its width, and one thread's credit is whole passes of every
        stream's stride-th slots (a triad's three thirds); the summary of
        talvoren-plot names each kernel with its slots."""
        listed = json.loads(sweep("--list-kernels", "--format",
                                  "json").stdout)["kernels"]
        wide = [k for k in listed if k["available"] and k["name"] in
                ("triad", "triad-avx2", "read-avx512", "triad-nt-avx512")]
        if not wide:
            self.skipTest("none of the kernels runs here")
        names = ",".join(k["name"] for k in wide)
        r = sweep(*GRID, "--kernel", names, "--format", "json")
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(r.stdout)
        width = {k["name"]: k["access_bytes"] for k in wide}
        streams = {k["name"]: len(k["moves"]) for k in wide}
        self.assertEqual({s["kernel"]: s["access_bytes"]
                          for s in doc["surfaces"]}, width)
        for cell in doc["cells"]:
            k, size = cell["kernel"], cell["size_bytes"]
            one = streams[k] * math.ceil(
                size // width[k] // streams[k] / cell["stride"]) * width[k]
            self.assertEqual(cell["credited_bytes"] % one, 0, cell)
            self.assertGreaterEqual(cell["credited_bytes"], SAMPLE_MIN_BYTES)
        plot = os.path.join(os.path.dirname(SWEEP), "talvoren-plot")
        if not os.access(plot, os.X_OK):
            return
        summary = subprocess.run([plot, "-", "--summary"], input=r.stdout,
                                 capture_output=True, text=True, timeout=300)
        self.assertEqual(summary.returncode, 0, summary.stderr)
        for k in wide:
            self.assertIn(k["name"], summary.stdout)

    def test_a_name_that_is_no_kernel_is_one_line_and_status_two(self):
        for extra in ([], ["--check-options"]):
            r = sweep(*GRID, "--kernel", "read,nope", *extra)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertEqual(r.stdout, "")
            self.assertRegex(r.stderr, r"^talvoren-sweep: --kernel: 'nope' "
                             r"is not a kernel, expected read, [^\n]* or "
                             r"all[^\n]*\n$")
        r = sweep(*GRID, "--kernel", "all", "--check-options")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))

    def test_a_kernel_this_cpu_cannot_run_is_one_line_and_status_two(self):
        missing = [k for k in listed_kernels() if not k["available"]]
        if not missing:
            self.skipTest("this CPU runs every kernel")
        # --check-options says what the run says.
        for k in missing:
            for extra in ([], ["--check-options"]):
                r = sweep(*GRID, "--kernel", "read," + k["name"], *extra)
                self.assertEqual((r.returncode, r.stdout), (2, ""), r.stderr)
                self.assertEqual(r.stderr, "talvoren-sweep: --kernel: %s "
                                 "needs %s, which this CPU does not have, "
                                 "expected a kernel it can run, such as "
                                 "read\n" % (k["name"], k["feature"]))
        # "all" is what it runs, and runs.
        r = sweep(*GRID, "--kernel", "all", "--format", "json")
        self.assertEqual(r.returncode, 0, r.stderr)
        ran = {s["kernel"] for s in json.loads(r.stdout)["surfaces"]}
        self.assertFalse(ran & {k["name"] for k in missing})


class KernelListingTest(unittest.TestCase):
    def test_the_listing_goes_where_output_says(self):
        # A script that asks for the listing in a file gets the file, or
        # status 1 and one line: never status 0 and no file.
        with tempfile.TemporaryDirectory() as tmp:
            for fmt in ("table", "csv", "json"):
                with self.subTest(fmt=fmt):
                    path = os.path.join(tmp, "kernels." + fmt)
                    shown = sweep("--list-kernels", "--format", fmt)
                    r = sweep("--list-kernels", "--format", fmt,
                              "--output", path)
                    self.assertEqual((r.returncode, r.stdout, r.stderr),
                                     (0, "", ""))
                    with open(path) as f:
                        self.assertEqual(f.read(), shown.stdout)
            missing = os.path.join(tmp, "missing", "kernels.json")
            for path, why in ((missing, "No such file or directory"),
                              ("/dev/full", "No space left on device")):
                with self.subTest(path=path):
                    r = sweep("--list-kernels", "--output", path)
                    self.assertEqual((r.returncode, r.stdout, r.stderr),
                                     (1, "", "talvoren-sweep: cannot write "
                                      "%s: %s\n" % (path, why)))
            self.assertEqual(sorted(os.listdir(tmp)),
                             ["kernels.csv", "kernels.json", "kernels.table"])


if __name__ == "__main__":
    unittest.main()
