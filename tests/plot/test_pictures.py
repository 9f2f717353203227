"""talvoren-plot's throughput pictures laid out: colour bars that cover
every cell and ratio scales as strong either way of 1, footnotes and
legends that overprint nothing, a picture of several kernels that uses its
canvas and gives each kernel its own curves and levels, as the summary
does, and pictures that say what their result is: cut short, of which
core clock, of which group of a fleet."""

import os
import re
import unittest

import matplotlib
matplotlib.use("Agg")
from matplotlib.text import Text  # noqa: E402

import layout_check  # noqa: E402
from test_plot import FIXTURES, read, run  # noqa: E402
from test_results import Scratch, svg_texts  # noqa: E402
from talvoren_plot import draw, model, summary  # noqa: E402
from talvoren_plot.table import KIB, MIB  # noqa: E402

CACHES = {1: 48 * KIB, 2: 1 * MIB, 3: 32 * MIB}
SIZES = [64 * MIB >> i for i in range(13)]  # 64m down to 16k
STRIDES = [1, 2, 8]
NOTE = "cache sizes: as given"
CURVES_TITLE = "stride 1"  # and the stride of one line, where not 1
# What sets two compared results apart, under their heat map.
DIFFERS = ["differs: core clock 3855 MHz in A, 3258 MHz in B (B -15.5 %)",
           "B / A per cell (median): 0.859 in MB/s, 0.987 per core cycle: "
           "the core clock explains the difference"]


def fixture(name):
    return os.path.join(FIXTURES, *name.split("/"))


def stepped(kernel, l1_end, l2_end, speeds=(300.0, 200.0, 100.0, 50.0),
            access_bytes=8):
    """A one-thread surface reading at the first speed up to l1_end, the
    second up to l2_end, the third up to 16m and the last beyond; the
    stride-8 column a quarter of the stride-1 one."""
    def speed(size):
        bounds = (l1_end, l2_end, 16 * MIB, float("inf"))
        return next(v for v, b in zip(speeds, bounds) if size <= b)
    values = [[speed(size) / (4 if s == 8 else 1) for s in STRIDES]
              for size in SIZES]
    return model.Surface(1, SIZES, STRIDES, values, kernel=kernel,
                         access_bytes=access_bytes)


def flat(kernel="read", strides=STRIDES, peak=None):
    """A surface with no step, so that the size rule places every level;
    peak puts one figure far above the others at the largest rows."""
    values = [[100.0 for _ in strides] for _ in SIZES]
    if peak:
        for row in values[:4]:
            row[0] = peak
    return model.Surface(1, SIZES, strides, values, kernel=kernel)


def result(name, *surfaces):
    return model.Result(name, list(surfaces),
                          "Clock frequency is approx. 3000.0 MHz")


def drawn(figure):
    figure.canvas.draw()
    return figure, figure.canvas.get_renderer()


def texts(figure):
    return [t for t in figure.findobj(Text)
            if t.get_visible() and t.get_text().strip()]


def curves_axes(figure):
    return [ax for ax in figure.axes
            if ax.get_title().startswith(CURVES_TITLE)]


def is_footnote(text):
    words = text.get_text()
    return words.startswith(("cache sizes:", "not measured:", "differs:",
                             "B / A per cell (median)")) or \
        "no step in the figures" in words


class ColourScaleTest(unittest.TestCase):
    def test_the_bar_spans_every_cell(self):
        cases = [("a grid, coloured by its faces", flat(peak=40000.0)),
                 ("one row, coloured by its points",
                  model.Surface(1, [16 * KIB], STRIDES,
                                  [[12000.0, 40000.0, 9000.0]]))]
        _, plt = draw._plt()
        for what, surface in cases:
            with self.subTest(what):
                figure = plt.figure()
                art = draw.draw_surface(figure, 111, surface, "t")
                cells = [v for row in surface.values for v in row]
                self.assertEqual((art.norm.vmin, art.norm.vmax),
                                 (min(cells), max(cells)))
                plt.close(figure)


    def test_ratios_as_strong_either_way_and_their_bars_marked(self):
        # B reads twice as fast in one cell and half as fast in another;
        # A's passes spread from 0 to 10 %.
        a = flat()
        b = flat()
        b.values[0][0], b.values[1][0] = 200.0, 50.0
        a.passes = [[[100.0, 90.0, 100.0] for _ in STRIDES] for _ in SIZES]
        compared = draw.build_figure([result("a.json", a),
                                      result("b.json", b)], CACHES, {}, NOTE)
        spread = draw.build_figure([result("a.json", a)], CACHES, {}, NOTE)
        fast, slow = ratio_image(compared).norm([2.0, 0.5])
        self.assertAlmostEqual(fast - 0.5, 0.5 - slow)
        self.assertEqual(colour_bar_labels(compared), ["0.5", "1", "2"])
        bar = colour_bar_labels(spread)
        self.assertIn("10%", bar)
        for text in bar:
            self.assertRegex(text, r"^[0-9]+%$")
        for figure in (compared, spread):
            draw._plt()[1].close(figure)


def ratio_image(figure):
    """The heat map of a figure (the image its colour bar shows)."""
    image, = [im for ax in figure.axes for im in ax.images]
    return image


def colour_bar_labels(figure):
    """The figures the heat map's colour bar is marked with, as drawn."""
    bar = ratio_image(figure).colorbar.ax
    placed, _ = layout_check.drawn_texts(figure)
    return [p.text.get_text() for p in placed
            if p.owner is bar and p.text is not bar.yaxis.label]


class CurvesLayoutTest(unittest.TestCase):
    def test_footnotes_and_legend_overprint_nothing(self):
        cases = [("compared, every level placed by size",
                  [result("a.json", flat()), result("b.json", flat())]),
                 ("stride 8 not measured, every level placed by size",
                  [result("a.json", flat(strides=[1, 2]))]),
                 ("kernels of one thread count",
                  [result("k.json", stepped("read", 32 * KIB, 512 * KIB),
                          flat("write-nt"))])]
        for what, inputs in cases:
            with self.subTest(what):
                figure, renderer = drawn(draw.build_figure(
                    inputs, CACHES, {}, NOTE, "", DIFFERS))
                self.check_footnotes(figure, renderer)
                self.check_legends(figure, renderer)
                draw._plt()[1].close(figure)

    def check_footnotes(self, figure, renderer):
        every = texts(figure)
        notes = [t for t in every if is_footnote(t)]
        # The cache sizes under each curves panel, and at least one more.
        self.assertGreater(len(notes), len(curves_axes(figure)))
        for note in notes:
            box = note.get_window_extent(renderer)
            for other in every:
                if other is not note:
                    self.assertFalse(
                        box.overlaps(other.get_window_extent(renderer)),
                        "%r over %r" % (note.get_text(), other.get_text()))
            for ax in figure.axes:
                self.assertFalse(box.overlaps(ax.bbox), note.get_text())

    def check_legends(self, figure, renderer):
        for ax in curves_axes(figure):
            legend = ax.get_legend().get_window_extent(renderer)
            self.assertFalse(legend.overlaps(ax.bbox))
            boxes = [t for t in ax.texts if t.get_bbox_patch() is not None]
            self.assertGreater(len(boxes), 0)
            for level in boxes:
                self.assertFalse(legend.overlaps(
                    level.get_window_extent(renderer)), level.get_text())


class KernelsPictureTest(unittest.TestCase):
    def test_each_kernel_its_row_its_curves_and_its_levels(self):
        kernels = result("all.json", stepped("read", 32 * KIB, 512 * KIB),
                         stepped("read-avx2", 32 * KIB, 1 * MIB,
                                 access_bytes=32),
                         stepped("copy-nt", 16 * KIB, 256 * KIB,
                                 access_bytes=32))
        figure, _ = drawn(draw.build_figure([kernels], CACHES, {}, NOTE))
        curves = curves_axes(figure)
        # Each kernel's stride 1 and the stride of its accesses one line
        # apart.
        self.assertEqual([ax.get_title().split(";")[0] for ax in curves],
                         ["stride 1 and stride 8, read, 1 thread",
                          "stride 1 and stride 2, read-avx2, 1 thread",
                          "stride 1 and stride 2, copy-nt, 1 thread"])
        # The caches named over the curves (the levels' figures in boxes).
        effective = [[t.get_text() for t in ax.texts
                      if re.match(r"L[0-9] [0-9]+[KMG]\n", t.get_text())]
                     for ax in curves]
        self.assertEqual(effective, [
            ["L1 48K\neffective 32k", "L2 1M\neffective 512k",
             "L3 32M\neffective 16m"],
            ["L1 48K\neffective 32k", "L2 1M\neffective 1024k",
             "L3 32M\neffective 16m"],
            ["L1 48K\neffective 16k", "L2 1M\neffective 256k",
             "L3 32M\neffective 16m"]])
        # Each row spans the canvas: its surface at the left edge (beside
        # its colour bar), its curves at the right.
        surfaces = [ax for ax in figure.axes if ax.name == "3d"]
        self.assertEqual(len(surfaces), 3)
        for surface, ax in zip(surfaces, curves):
            self.assertLess(surface.get_position().x0, 0.2)
            self.assertGreater(ax.get_position().x1, 0.9)
            middle = (surface.get_position().y0 +
                      surface.get_position().y1) / 2
            self.assertTrue(ax.get_position().y0 < middle <
                            ax.get_position().y1)
        draw._plt()[1].close(figure)

    def test_the_scaling_axis_names_plain_figures(self):
        # 1 and 2 threads, the second twice as fast: a range of 4 times,
        # where the marks at 1, 2 and 5 of a decade would name 200 and 500.
        speeds = (300.0, 250.0, 200.0, 150.0)
        one = stepped("read", 32 * KIB, 512 * KIB, speeds)
        two = stepped("read", 32 * KIB, 512 * KIB,
                      tuple(2 * v for v in speeds))
        two.threads = 2
        figure, _ = drawn(draw.build_figure([result("t.json", one, two)],
                                            CACHES, {}, NOTE))
        ax, = [a for a in figure.axes if a.get_title().startswith("scaling")]
        low, high = ax.get_ylim()
        shown = [t.get_text() for t in ax.get_yticklabels()
                 if t.get_text() and low <= t.get_position()[1] <= high]
        self.assertGreaterEqual(len(shown), 4, shown)
        for text in shown:
            self.assertRegex(text, r"^[0-9]+$")
        draw._plt()[1].close(figure)


class SaysWhatItIsTest(Scratch):
    def test_a_picture_names_what_its_reader_cannot_see(self):
        pair_stop = "# interrupted: 64 of 75 pair rounds measured\n"
        stop = "# interrupted: 28 of 40 cells measured\n"
        cut = self.file("cut.tsv", read(fixture("sweep-noisy.tsv")) + stop)
        cases = [
            ("a sweep interrupted", [cut],
             "the run was interrupted (28 of 40 cells measured)"),
            ("compared with it", [fixture("sweep-noisy.tsv"), cut],
             "the run was interrupted (28 of 40 cells measured) (B)"),
            ("a merge of it", [cut, cut, cut],
             "interrupted: 28 of 40 cells measured"),
            ("a talvoren table cut short", [fixture("interrupted.tsv")],
             "the table ends after the 2m row (7 of 14 rows)"),
            ("a chase interrupted",
             [self.file("cut.csv", read(fixture("latency/chase.csv")) +
                        "# interrupted: 9 of 12 cells measured\n")],
             "the run was interrupted (9 of 12 cells measured)"),
            ("a pair matrix interrupted",
             [self.file("cut-pairs.tsv",
                        read(fixture("pairs/two-l3.tsv")) + pair_stop)],
             "the run was interrupted (64 of 75 pair rounds measured)"),
            ("which pair each ratio map is of",
             [fixture("kernels.json"), fixture("kernels.csv")],
             "B / A per cell, read-avx2, 2 threads   (A: kernels.json, B: "
             "kernels.csv)"),
            # The counter's clock beside the cores' where recorded.
            ("the cores' clock", [fixture("kernels.json")],
             "Clock frequency is approx. 2445.4 MHz, core clock 3251 MHz"),
            ("each machine's group, one alone",
             ["--fleet"] + [fixture("pairs/%s.json" % n)
                            for n in ("two-l3", "guest", "measured-15")],
             "guest, group 2 (alone)")]
        for what, inputs, said in cases:
            with self.subTest(what):
                picture = self.path("p.svg")
                r = run(*inputs, "-o", picture)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(said, svg_texts(picture))
        # A table records no core clock: none is named.
        r = run(fixture("pinned.tsv"), "-o", picture, "--caches", "none")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse([t for t in svg_texts(picture)
                          if "core clock" in t])


class KernelsSummaryTest(unittest.TestCase):
    def test_each_kernel_summarised_with_its_own_levels(self):
        alone = [stepped("read", 32 * KIB, 512 * KIB),
                 stepped("read-avx2", 32 * KIB, 1 * MIB, access_bytes=32)]
        together = summary.summary_text([result("all.json", *alone)],
                                        CACHES)
        blocks = together.rstrip("\n").split("\n\n")
        self.assertEqual(len(blocks), len(alone))
        for block, surface in zip(blocks, alone):
            head, rest = block.split("\n", 1)
            self.assertEqual(head, "kernel " + surface.kernel)
            self.assertEqual(rest + "\n", summary.summary_text(
                [result("one.json", surface)], CACHES))
        l2_rows = [[line.split()[3] for line in block.splitlines()
                    if line.startswith("L2 ")] for block in blocks]
        self.assertEqual(l2_rows, [["512k-64k"], ["1024k-64k"]])


if __name__ == "__main__":
    unittest.main()
