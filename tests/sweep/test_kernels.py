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
ASKED = ["--kernel", "read-avx2,copy-nt", "--threads", "1,2"]
ORDER = [("read-avx2", 1), ("read-avx2", 2), ("copy-nt", 1), ("copy-nt", 2)]
SLOT_BYTES = 32
SAMPLE_MIN_BYTES = 1 << 20  # a sample of a kernel, per thread
PIECE_MIN_BYTES = 256 << 10  # a piece of a team's window, per thread
WINDOW_PIECES = 64  # a team's pieces per thread and sample, small sets


def sweep(*args):
    # Two CPUs of this process's own, so that 2 threads fit anywhere.
    cpus = ",".join(map(str, sorted(os.sched_getaffinity(0))[:2]))
    return subprocess.run(["taskset", "-c", cpus, SWEEP] + list(args),
                          capture_output=True, text=True, timeout=300)


def pass_bytes(kernel, size, stride):
    """Bytes one pass moves, from the kernels' definition: every stride-th
    32-byte slot, of each half for a copy, loaded and stored."""
    if kernel.startswith("copy"):
        return 2 * math.ceil(size // 2 // SLOT_BYTES / stride) * SLOT_BYTES
    return math.ceil(size // SLOT_BYTES / stride) * SLOT_BYTES


class KernelSurfacesTest(unittest.TestCase):
    def assert_credited(self, kernel, threads, size, stride, credited):
        """One thread: a whole number of passes, as many as make a sample
        move a mebibyte and no pass more. A team: its window's pieces per
        thread, each as many passes as move 256 KiB and no pass more."""
        one = pass_bytes(kernel, size, stride)
        if threads == 1:
            self.assertEqual(credited % one, 0, (kernel, size, stride))
            self.assertGreaterEqual(credited, SAMPLE_MIN_BYTES)
            self.assertLess(credited - one, SAMPLE_MIN_BYTES)
            return
        piece = math.ceil(PIECE_MIN_BYTES / one) * one
        self.assertEqual(credited, threads * WINDOW_PIECES * piece,
                         (kernel, size, stride))

    def test_tables_in_order_with_the_kernel_in_the_title(self):
        r = sweep(*GRID, *ASKED)
        self.assertEqual(r.returncode, 0, r.stderr)
        titles = [t.split("\n")[1] for t in r.stdout.split("\n\n")]
        self.assertEqual(titles, [
            "Memory talvoren, read-avx2 (MB/sec)",
            "Memory talvoren, read-avx2, 2 threads (MB/sec)",
            "Memory talvoren, copy-nt (MB/sec)",
            "Memory talvoren, copy-nt, 2 threads (MB/sec)"])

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
            self.assertEqual(row["access_bytes"], "32")
            self.assert_credited(row["kernel"], int(row["threads"]),
                                 int(row["size_bytes"]), int(row["stride"]),
                                 int(row["credited_bytes"]))
        self.assertEqual(seen, ORDER)
        self.assertEqual(len(rows), 4 * 2 * 2)

    def test_json_surfaces_and_cells_carry_the_kernel(self):
        r = sweep(*GRID, *ASKED, "--format", "json")
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(r.stdout)
        self.assertEqual(doc["options"]["kernels"], "read-avx2,copy-nt")
        self.assertEqual([(s["kernel"], s["threads"])
                          for s in doc["surfaces"]], ORDER)
        self.assertEqual({s["access_bytes"] for s in doc["surfaces"]}, {32})
        mhz = doc["clock"]["used_mhz"]
        for cell in doc["cells"]:
            self.assert_credited(cell["kernel"], cell["threads"],
                                 cell["size_bytes"], cell["stride"],
                                 cell["credited_bytes"])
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
        for row in ones:
            size, credited = int(row["size_bytes"]), int(row["credited_bytes"])
            self.assertEqual(credited % size, 0, row)
            self.assertGreaterEqual(credited, SAMPLE_MIN_BYTES)
            self.assertLess(credited - size, SAMPLE_MIN_BYTES)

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
