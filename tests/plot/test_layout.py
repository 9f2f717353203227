"""Every kind of picture shows all it writes: each text drawn lies inside
the figure, uncut by its panel, apart from every other text and every
other panel, and no note, level figure or legend lies on a curve (see
layout_check). A table of inputs and modes, each drawn as the command
draws it; footnotes of one line to many among them."""

import os
import shutil
import signal
import unittest
from unittest import mock

import matplotlib
matplotlib.use("Agg")

import layout_check  # noqa: E402
from test_plot import FIXTURES, THIS_MACHINE  # noqa: E402
from test_results import Scratch  # noqa: E402
from talvoren_plot import cli, draw, fleet  # noqa: E402
from talvoren_plot.table import KIB, MIB, row_label  # noqa: E402

STRIDES = (1, 2)  # without stride 8: two lines on what stands in for it
STOPS = (signal.SIGTERM, signal.SIGHUP)  # that the command takes


def fixture(*names):
    return [os.path.join(FIXTURES, *name.split("/")) for name in names]


RUNS = fixture("pinned.tsv", "unpinned.tsv", "pinned.tsv")  # of one grid


def table(sizes, strides, speed):
    """A sweep table of the working sets (largest first) and strides, a
    cell reading speed(size) / stride."""
    rows = ["%s\t%s\t" % (row_label(size), "\t".join(
        "%.0f" % (speed(size) / s) for s in strides)) for size in sizes]
    return "\n".join(["Clock frequency is approx. 3000.0 MHz",
                      "Memory talvoren (MB/sec)",
                      "\t" + "".join("s%d\t" % s for s in strides)] +
                     rows) + "\n"


def crowded_table():
    """16k to 16g by strides 1 to 15: 21 working sets on the curves' axis,
    caches two lines apart (L1 32K, L2 256K) whose names meet."""
    def speed(size):
        return (300 if size <= 32 * KIB else 200 if size <= 256 * KIB
                else 100 if size <= 16 * MIB else 50)
    return table([16384 * MIB >> i for i in range(21)], range(1, 16), speed)


def noted_table():
    """A table whose curves carry six notes and more: stride 8 not
    measured and drawn instead, 16m-4m read past the L3 that holds them,
    L2 faster than L1 at both strides, and the caches given."""
    def speed(size):
        return (300 if size <= 32 * KIB else 330 if size <= 512 * KIB
                else 100 if size <= 2 * MIB else 50)
    return table([64 * MIB >> i for i in range(13)], STRIDES, speed)


def wide_strides_table():
    """16k to 64m by strides 9 to 15 alone: neither stride 1 nor 8
    measured, levels placed by size, four notes under the curves, the
    last the caches' at the figure's foot."""
    def speed(size):
        return (60000 if size <= 32 * KIB else 25000 if size <= MIB
                else 12000 if size <= 32 * MIB else 2000)
    return table([64 * MIB >> i for i in range(13)], range(9, 16), speed)


class LayoutTest(Scratch):
    def setUp(self):
        super().setUp()
        self.noted = self.file("noted.tsv", noted_table())
        self.crowded = self.file("crowded.tsv", crowded_table())
        self.wide = self.file("wide.tsv", wide_strides_table())
        self.merged = self.path("merged.tsv")
        self.draw("--merge", *RUNS, "-o", self.merged)

    def draw(self, *args):
        """Runs the command in this process (its report and summary to
        nowhere); returns the layout faults of every figure it drew."""
        faults, drawn = [], []
        picture = draw.picture

        def checked(figure, output):
            drawn.append(figure)
            faults.extend(layout_check.layout_faults(figure))
            if output.endswith(".png"):  # drawn already: not again
                draw._plt()[1].close(figure)
                return b""
            return picture(figure, output)
        shown = os.dup(1)
        nowhere = os.open(os.devnull, os.O_WRONLY)
        os.dup2(nowhere, 1)
        # The command takes the stop signals; this process gets them back.
        handlers = {s: signal.getsignal(s) for s in STOPS}
        try:
            with mock.patch.object(draw, "picture", checked):
                status = cli.main(list(args))
        finally:
            for s, handler in handlers.items():
                signal.signal(s, handler)
            os.dup2(shown, 1)
            os.close(shown)
            os.close(nowhere)
        self.assertEqual(status, 0, args)
        return faults, len(drawn)

    def many_machines(self):
        """A fleet past the limit drawn in full: the worst beside each
        level's histogram."""
        nodes = self.path("nodes")
        os.mkdir(nodes)
        for k in range(fleet.DETAIL_LIMIT + 1):
            shutil.copy(fixture("pinned.tsv")[0],
                        os.path.join(nodes, "node%03d.tsv" % k))
        return [nodes]

    def test_every_picture_shows_all_it_writes(self):
        # (what, inputs, the picture's format, the caches given: all but
        # the core-to-core pictures, which take none, are given them, so
        # that no picture depends on the machine the test runs on).
        cases = [
            ("many working sets and strides", [self.crowded], "png",
             "L1=32K,L2=256K,L3=32M"),
            ("many compared", [self.crowded, self.crowded], "png",
             "L1=32K,L2=256K,L3=32M"),
            ("one result, one note", fixture("pinned.tsv"), "png", True),
            ("one result, six notes and more", [self.noted], "png", True),
            ("strides 9 to 15 alone, four notes at the foot", [self.wide],
             "png", True),
            ("the notes as SVG", [self.noted], "svg", True),
            ("the notes as PDF", [self.noted], "pdf", True),
            ("the summary beside", ["--summary", self.noted], "png", True),
            ("kernels of 64-byte slots and write-nt's four notes",
             fixture("sweep-five-kernels.csv"), "png", True),
            ("kernels at two thread counts", fixture("kernels.json"),
             "png", True),
            ("thread counts and scaling", fixture("sweep-threads.json"),
             "png", True),
            ("compared, what differs under the ratios",
             fixture("conditions.json", "sweep-readme-grid.json"), "png",
             True),
            ("compared, B's curves over A's levels",
             fixture("pinned.tsv", "unpinned.tsv"), "png", True),
            ("compared, the notes under both curves",
             [self.noted, self.noted], "png", True),
            ("compared, kernels and thread counts",
             fixture("kernels.json", "kernels.csv"), "png", True),
            ("runs, their median and spread", RUNS, "png", True),
            ("a run's passes and their spread",
             fixture("sweep-repeat3.csv"), "png", True),
            ("a merge drawn", [self.merged], "png", True),
            ("bytes per cycle", fixture("conditions.csv"), "png", True),
            ("strides 2 and 4 alone", fixture("strides-2-4.tsv"), "png",
             True),
            ("latency", fixture("latency/chase.csv"), "png", True),
            ("latency compared",
             fixture("latency/chase.csv", "latency/chase.tsv"), "png",
             True),
            ("latency under load", fixture("latency/load-rounds.csv"),
             "png", True),
            ("core to core", fixture("pairs/measured-15.json"), "png",
             False),
            ("core to core compared",
             fixture("pairs/two-l3.json", "pairs/two-l3.csv"), "png",
             False),
            ("a fleet", ["--fleet"] + RUNS, "png", True),
            ("a fleet of groups", ["--fleet"] + fixture(
                "pairs/two-l3.json", "pairs/guest.json",
                "pairs/measured-15.json"), "png", False),
            ("a fleet of latency", ["--fleet"] + fixture(
                "latency/chase.csv", "latency/chase.tsv"), "png", True),
            ("a fleet of many machines", ["--fleet"] + self.many_machines(),
             "png", True)]
        for what, inputs, form, caches in cases:
            with self.subTest(what):
                given = THIS_MACHINE if caches is True else caches
                faults, drawn = self.draw(
                    *inputs, "-o", self.path("p." + form),
                    *(["--caches", given] if given else []))
                self.assertEqual(drawn, 1)
                self.assertEqual(faults, [])


if __name__ == "__main__":
    unittest.main()
