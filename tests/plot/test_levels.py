"""Cache levels found from the figures, on results of two machines (48 KiB
L1, 1 MiB L2 in pinned.tsv; 32 KiB L1, 512 KiB L2 and a 32 MiB L3 shared by
all cores in the sweeps), one of them measured beside a noisy neighbour on
its core, and the size rule where no step shows."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
sys.path.insert(0, os.path.join(HERE, os.pardir, os.pardir, "tools"))

from talvoren_plot import levels, reading, summary  # noqa: E402
from test_plot import read, run  # noqa: E402
from test_results import svg_texts  # noqa: E402

OTHER_MACHINE = "L1=48K,L2=1M,L3=32M"
THIS_MACHINE = "L1=32K,L2=512K,L3=32M"


def surface_of(name, k=0):
    r = reading.read_result(os.path.join(FIXTURES, name))
    return r.surfaces[k], r


def caches_for(result, listing):
    if listing:
        return summary.parse_caches(listing), {}
    return summary.caches_of_machine(result.machine)


def shown(surface, groups):
    """{level: (rows, effective row or None)} as the summary writes them."""
    return {name: (summary.rows_text(surface.labels, rows),
                   effective and summary.row_label(effective))
            for name, _, rows, effective in groups}


def found(name, listing=None, k=0):
    surface, r = surface_of(name, k)
    caches, sharing = caches_for(r, listing)
    return surface, shown(surface, summary.found_surface_levels(
        surface, caches, sharing))


class FoundLevelsTest(unittest.TestCase):
    def test_levels_of_real_results(self):
        cases = [
            # The other machine: every row at or below a cache's size reads
            # at that level's speed.
            ("pinned.tsv", OTHER_MACHINE, 0,
             {"L1": ("32k-16k", "32k"), "L2": ("512k-64k", "512k"),
              "L3": ("16m-1024k", "16m"), "memory": ("128m-32m", None)}),
            # This machine: 32k reads at L1 speed (48098 MB/s at s1, 31498
            # at s8, against 12208 at 64k); 16m falls short of the L3's.
            ("sweep-threads.json", None, 0,
             {"L1": ("32k-16k", "32k"), "L2": ("512k-64k", "512k"),
              "L3": ("16m-1024k", "8m"), "memory": ("128m-32m", None)}),
            # Four threads share the L3: 8m each fill it and read nearer its
            # speed than memory's, if 11 % short of it; 16m each read near
            # memory's.
            ("sweep-threads.json", None, 2,
             {"L1": ("32k-16k", "32k"), "L2": ("512k-64k", "256k"),
              "L3": ("8m-1024k", "4m"), "memory": ("128m-16m", None)}),
            # Pinned to CPU 8, 16k to 512m: 16m read at memory speed at s1.
            ("sweep-cpu8.json", None, 0,
             {"L1": ("32k-16k", "32k"), "L2": ("512k-64k", "512k"),
              "L3": ("16m-1024k", "8m"), "memory": ("512m-32m", None)}),
            # A process sharing the core dirtied its caches: the L3's
            # stride-8 figures scatter by a fifth and more.
            ("sweep-noisy.tsv", THIS_MACHINE, 0,
             {"L1": ("32k-16k", "32k"), "L2": ("512k-64k", "512k"),
              "L3": ("16m-1024k", "8m"), "memory": ("128m-32m", None)}),
        ]
        for name, listing, k, expected in cases:
            with self.subTest(name=name, surface=k):
                self.assertEqual(found(name, listing, k)[1], expected)

    def test_the_row_of_a_caches_size_goes_where_its_figures_say(self):
        # The size rule puts 32k in the L2 at one thread and 8m in memory
        # at four; the figures put them in the L1 and the L3.
        for k, row, rule_level, level in ((0, "32k", "L2", "L1"),
                                          (2, "8m", "memory", "L3")):
            surface, r = surface_of("sweep-threads.json", k)
            caches, sharing = caches_for(r, None)
            i = surface.labels.index(row)

            def level_of(groups):
                return next(g[0] for g in groups if i in g[2])

            with self.subTest(row=row):
                self.assertEqual(level_of(summary.levels(
                    caches, surface.sizes, lambda lv: summary.threads_sharing(
                        lv, surface, sharing))), rule_level)
                self.assertEqual(level_of(summary.found_surface_levels(
                    surface, caches, sharing)), level)

    def test_latency_steps_as_throughput_does(self):
        # A chase's nanoseconds grow where throughput falls: the same steps.
        surface, r = surface_of("sweep-cpu8.json")
        caches, _ = caches_for(r, None)
        columns = levels.step_columns(surface)
        latency = [[64e3 / f for f in c] for c in columns]
        self.assertEqual(levels.found_levels(caches, surface.sizes, latency),
                         levels.found_levels(caches, surface.sizes, columns))


class RuleTest(unittest.TestCase):
    """Where the figures show no step the rule places the level's end, and
    its effective size is unknown."""

    def test_no_step_falls_back_to_the_rule(self):
        surface, _ = surface_of("pinned.tsv")
        caches = summary.parse_caches(OTHER_MACHINE)
        flat = [[1000.0] * len(surface.sizes)] * 2
        plateau = [i for i, s in enumerate(surface.sizes)
                   if 64 << 10 <= s <= 256 << 10]
        cases = [
            ("flat figures", surface.sizes, flat),
            ("one plateau", [surface.sizes[i] for i in plateau],
             [[c[i] for i in plateau] for c in levels.step_columns(surface)]),
        ]
        for what, sizes, columns in cases:
            with self.subTest(what):
                got = levels.found_levels(caches, sizes, columns)
                self.assertEqual([g[:3] for g in got],
                                 levels.rule_levels(caches, sizes))
                self.assertEqual([g[3] for g in got], [None] * len(got))

    def test_the_summary_says_where_the_rule_placed(self):
        lines = read(os.path.join(FIXTURES, "pinned.tsv")).splitlines(True)
        part = "".join(lines[:3] + lines[12:15])  # 256k, 128k, 64k
        r = run("-", "--summary", "--caches", OTHER_MACHINE, stdin=part)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = r.stdout.splitlines()
        self.assertEqual(out[2].split()[:4], ["L2", "1M", "-", "256k-64k"])
        self.assertEqual(out[-1], "L2: no step in the figures, so placed by "
                         "size (a working set belongs to the smallest cache "
                         "larger than itself)")
        whole = run(os.path.join(FIXTURES, "pinned.tsv"), "--summary",
                    "--caches", OTHER_MACHINE)
        self.assertNotIn("no step", whole.stdout)



class PictureTest(unittest.TestCase):
    def test_the_curves_name_effective_sizes_and_the_rule(self):
        lines = read(os.path.join(FIXTURES, "pinned.tsv")).splitlines(True)
        plateau = "".join(lines[:3] + lines[12:15])  # 256k, 128k, 64k
        cases = [
            (read(os.path.join(FIXTURES, "sweep-cpu8.json")), THIS_MACHINE,
             [" L1 32K, effective 32k", " L3 32M, effective 8m"], False),
            (plateau, OTHER_MACHINE, [" L2 1M"], True),
        ]
        for text, listing, labels, ruled in cases:
            with self.subTest(ruled=ruled), \
                    tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "levels.svg")
                r = run("-", "-o", path, "--caches", listing, stdin=text)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                texts = svg_texts(path)
                for label in labels:
                    self.assertIn(label, texts)
                self.assertEqual(any("no step in the figures" in t
                                     for t in texts), ruled, texts)


if __name__ == "__main__":
    unittest.main()
