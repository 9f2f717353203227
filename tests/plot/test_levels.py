"""Cache levels found from the figures, on results of two machines (48 KiB
L1, 1 MiB L2 in pinned.tsv and in this machine's sweeps of read-avx512,
triad-avx512 and the README's grid; 32 KiB L1, 512 KiB L2 and a 32 MiB L3
shared by all cores in the older sweeps), one of them measured beside a
noisy neighbour on its core, and the size rule where no step shows; and,
on real and modelled surfaces of kernels of every access width, the
invariants: levels from the strides that read every line, no row past the
cache that holds it by size unless its figures show it, and figures that
fall from L1 to memory or a line that says they rise."""

import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
sys.path.insert(0, os.path.join(HERE, os.pardir, os.pardir, "tools"))

from talvoren_plot import draw, levels, model, reading, summary  # noqa: E402
from talvoren_plot.table import KIB, MIB  # noqa: E402
from test_plot import read, run  # noqa: E402
from test_results import svg_texts  # noqa: E402

OTHER_MACHINE = "L1=48K,L2=1M,L3=32M"
THIS_MACHINE = "L1=32K,L2=512K,L3=32M"
# The machine the sweeps of the grids ran on (OTHER_MACHINE).
ZEN5 = {1: 48 * KIB, 2: 1 * MIB, 3: 32 * MIB}
LINE_BYTES = 64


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
             ["L1 32K", "effective 32k", "L3 32M", "effective 8m"], False),
            (plateau, OTHER_MACHINE, ["L1 48K"], True),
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



def sizes_between(low, high):
    """Every power of two from high down to low, as a sweep's rows."""
    return [high >> i for i in range((high // low).bit_length())]


def modelled(kernel, width, sizes, strides, speeds, holds=None):
    """A surface whose cells read at the speed of the level that holds the
    lines they touch: the whole working set up to the stride of one line,
    one line in so many of it past that stride (a 64-byte access at stride
    8 reads an eighth of the working set). speeds: per level, L1 first and
    memory last, (stride-1 figure, figure at the other strides); holds:
    the bytes each cache keeps, where less than ZEN5 says. A ripple of 2 %
    keeps the plateaus from being flat."""
    kept = {**ZEN5, **(holds or {})}
    line = max(1, LINE_BYTES // width)

    def figure(i, j):
        touched = sizes[i] * min(1.0, line / strides[j])
        level = sum(1 for lv in sorted(kept) if touched >= kept[lv])
        ripple = 1 + 0.01 * ((3 * i + j) % 5 - 2)
        return speeds[level][0 if strides[j] == 1 else 1] * ripple

    values = [[figure(i, j) for j in range(len(strides))]
              for i in range(len(sizes))]
    return model.Surface(1, sizes, strides, values, kernel=kernel,
                         access_bytes=width)


def recorded(name):
    """(the first surface, its caches and sharing) of a fixture."""
    surface, r = surface_of(name)
    return (surface,) + summary.caches_of_machine(r.machine)


SCALAR_SPEEDS = [(85000, 77000), (82000, 23000), (74000, 13000),
                 (33000, 7000)]  # the scalar read caps stride 1 alike
WIDE_SPEEDS = [(510000, 480000), (240000, 110000), (130000, 68000),
               (60000, 30000)]
TRIAD_SPEEDS = [(660000, 470000), (245000, 170000), (105000, 100000),
                (55000, 60000)]
# The three faults, real and modelled, and kernels of every width
# on grids that lack the line's stride, skip lines, or outgrow a cache.
# (what, (surface, caches, sharing), rows per level or None, the rows
# whose figures place them past the cache that holds them).
CASES = [
    ("read-avx512 16k-1m s1,8, this machine", recorded(
        "sweep-read-avx512.json"),
     {"L1": "32k-16k", "L2": "512k-64k", "L3": "1024k", "memory": "none"},
     []),
    ("read-avx512 16k-1m s1,8", (modelled(
        "read-avx512", 64, sizes_between(16 * KIB, MIB), [1, 8],
        WIDE_SPEEDS), ZEN5, {}),
     {"L1": "32k-16k", "L2": "512k-64k", "L3": "1024k", "memory": "none"},
     []),
    ("triad-avx512 16k-64m s1,8, this machine", recorded(
        "sweep-triad-avx512.json"),
     {"L1": "32k-16k", "L2": "1024k-64k", "L3": "16m-2m",
      "memory": "64m-32m"}, []),
    ("triad-avx512 16k-64m s1,8", (modelled(
        "triad-avx512", 64, sizes_between(16 * KIB, 64 * MIB), [1, 8],
        TRIAD_SPEEDS), ZEN5, {}),
     {"L1": "32k-16k", "L2": "512k-64k", "L3": "16m-1024k",
      "memory": "64m-32m"}, []),
    ("read 16k-4m s1-15, this machine", recorded("sweep-readme-grid.json"),
     {"L1": "32k-16k", "L2": "512k-64k", "L3": "4m-1024k", "memory": "none"},
     []),
    ("read 16k-4m s1-15", (modelled(
        "read", 8, sizes_between(16 * KIB, 4 * MIB), list(range(1, 16)),
        SCALAR_SPEEDS), ZEN5, {}),
     {"L1": "32k-16k", "L2": "512k-64k", "L3": "4m-1024k", "memory": "none"},
     []),
    ("read-avx2 16k-64m s1,2,4,8: a line is two strides", (modelled(
        "read-avx2", 32, sizes_between(16 * KIB, 64 * MIB), [1, 2, 4, 8],
        WIDE_SPEEDS), ZEN5, {}),
     {"L1": "32k-16k", "L2": "512k-64k", "L3": "16m-1024k",
      "memory": "64m-32m"}, []),
    ("read 16k-64m s1,2,4: stride 4 for the line's", (modelled(
        "read", 8, sizes_between(16 * KIB, 64 * MIB), [1, 2, 4],
        SCALAR_SPEEDS), ZEN5, {}),
     {"L1": "32k-16k", "L2": "512k-64k", "L3": "16m-1024k",
      "memory": "64m-32m"}, []),
    ("read-avx512 16k-64m s2,4: every stride skips lines", (modelled(
        "read-avx512", 64, sizes_between(16 * KIB, 64 * MIB), [2, 4],
        WIDE_SPEEDS), ZEN5, {}), None, []),
    ("an L3 that keeps 4 MiB: 4m-16m read as 64m does", (modelled(
        "read-avx512", 64, sizes_between(16 * KIB, 64 * MIB), [1],
        WIDE_SPEEDS, {3: 4 * MIB}), ZEN5, {}),
     {"L1": "32k-16k", "L2": "512k-64k", "L3": "2m-1024k",
      "memory": "64m-4m"}, ["16m", "8m", "4m"]),
    # 1024k, the L2's size, reads nearer the L2's 240000 than 4m-16m's
    # 60000, and may stay in it.
    ("that L3 on a grid that stops at its size: nothing past it", (
        modelled("read-avx512", 64, sizes_between(16 * KIB, 32 * MIB), [1],
                 WIDE_SPEEDS, {3: 4 * MIB}), ZEN5, {}),
     {"L1": "32k-16k", "L2": "1024k-64k", "L3": "16m-2m", "memory": "32m"},
     []),
    # The older machine's sweep with the caches of a larger one: 1024k fits
    # the 2M L2 and reads as 512k does at stride 1 (43536 against 44310),
    # midway at stride 8; 32m fits the 64M L3 and reads as 64m does.
    ("sweep-threads.json with caches of 64K, 2M and 64M", (
        surface_of("sweep-threads.json")[0],
        {1: 64 * KIB, 2: 2 * MIB, 3: 64 * MIB}, {}),
     {"L1": "32k-16k", "L2": "1024k-64k", "L3": "16m-2m",
      "memory": "128m-32m"}, ["32m"]),
    ("an L3 faster than the L2", (modelled(
        "read-avx512", 64, sizes_between(16 * KIB, 64 * MIB), [1],
        [(510000, 0), (240000, 0), (300000, 0), (60000, 0)]), ZEN5, {}),
     {"L1": "32k-16k", "L2": "512k-64k", "L3": "16m-1024k",
      "memory": "64m-32m"}, []),
]


class InvariantTest(unittest.TestCase):
    """Per case: the rows of each level, no row past the cache that holds
    it by size but those whose figures show it (named under the levels),
    and figures that do not rise from L1 to memory or a line that says
    they do."""

    def test_levels_hold_what_their_caches_hold(self):
        for what, (surface, caches, sharing), rows, past in CASES:
            with self.subTest(what):
                groups = summary.found_surface_levels(surface, caches,
                                                      sharing)
                notes = summary.level_notes(surface, groups, caches,
                                            sharing)
                if rows is not None:
                    self.assertEqual({name: summary.rows_text(
                        surface.labels, indices)
                        for name, _, indices, _ in groups}, rows)
                self.assert_none_past(surface, caches, sharing, groups,
                                      past, notes)
                self.assert_falling(surface, groups, notes)

    def assert_none_past(self, surface, caches, sharing, groups, past,
                         notes):
        rule = summary.levels(caches, surface.sizes,
                              lambda lv: summary.threads_sharing(
                                  lv, surface, sharing))
        level_by_size = {i: k for k, (_, _, rows) in enumerate(rule)
                         for i in rows}
        placed = {surface.labels[i]: k for k, (_, _, rows, _) in
                  enumerate(groups) for i in rows if k > level_by_size[i]}
        self.assertEqual(list(placed), past)
        for k in sorted(set(placed.values())):
            rows = [label for label in past if placed[label] == k]
            one = "s" if len(rows) == 1 else ""
            self.assertIn("%s: %s fit%s the %s (%s) by size, and read%s as "
                          "the rows past it do" % (
                              groups[k][0], "-".join(dict.fromkeys(
                                  [rows[0], rows[-1]])), one,
                              rule[k - 1][0],
                              summary.format_size(rule[k - 1][1]), one),
                          notes)

    def assert_falling(self, surface, groups, notes):
        held = [(name, rows) for name, _, rows, _ in groups if rows]
        for stride in levels.shown_strides(surface):
            for (low, a), (high, b) in zip(held, held[1:]):
                below = summary.level_median(surface, a, stride)
                above = summary.level_median(surface, b, stride)
                rises = above > below * (1 + levels.MIN_STEP_SHARE)
                said = any(n.startswith("%s reads faster than %s at stride "
                                        "%d" % (high, low, stride))
                           for n in notes)
                self.assertEqual(rises, said, (high, low, stride, notes))


class LineStrideTest(unittest.TestCase):
    def test_levels_come_from_the_strides_that_read_every_line(self):
        cases = [
            ("read", 8, list(range(1, 16)), [1, 8]),
            ("read", None, [1, 8], [1, 8]),  # a table's scalar read
            ("read-avx2", 32, [1, 2, 4, 8], [1, 2]),
            ("read-avx512", 64, [1, 8], [1]),
            ("read", 8, [1, 2, 4], [1, 4]),
            ("read", 8, [8, 12], [8]),
            ("read-avx512", 64, [2, 4], []),
            ("read-avx2", None, [1, 8], [1]),  # a table's: width unknown
        ]
        for kernel, width, strides, expected in cases:
            with self.subTest(kernel=kernel, width=width, strides=strides):
                surface = model.Surface(1, [16 * KIB], strides,
                                        [[1.0] * len(strides)],
                                        kernel=kernel, access_bytes=width)
                self.assertEqual(levels.level_strides(surface), expected)

    def test_the_summary_shows_and_names_what_it_reads(self):
        cases = [
            ("sweep-read-avx512.json", ["s1 read-avx512 MB/s"], None),
            ("sweep-readme-grid.json", ["s1 MB/s", "s8 MB/s"], None),
        ]
        for name, heads, note in cases:
            with self.subTest(name):
                r = run(os.path.join(FIXTURES, name), "--summary")
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                head = re.split(r"\s{2,}", r.stdout.splitlines()[0])
                self.assertEqual(head[4:], heads)
        skipping = CASES[8][1]
        notes = summary.level_notes(skipping[0], summary.found_surface_levels(
            *skipping), *skipping[1:])
        self.assertEqual(notes, [
            "levels placed by size: every stride measured skips lines "
            "(64-byte accesses read every line up to stride 1)"])


class LabelsTest(unittest.TestCase):
    def test_each_level_is_written_between_its_caches(self):
        for name in ("sweep-read-avx512.json", "sweep-triad-avx512.json",
                     "sweep-readme-grid.json"):
            with self.subTest(name):
                surface, caches, sharing = recorded(name)
                r = reading.read_result(os.path.join(FIXTURES, name))
                figure = draw.build_figure([r], caches, sharing, "")
                ax = next(a for a in figure.axes
                          if a.get_title().startswith("stride 1"))
                bounds = [0] + [caches[lv] for lv in sorted(caches)] + \
                    [float("inf")]
                names = [levels.level_name(lv) for lv in sorted(caches)] + \
                    [levels.MEMORY]
                boxes = {t.get_text().split("\n")[0]: t.get_position()[0]
                         for t in ax.texts if t.get_bbox_patch()}
                for k, level in enumerate(names):
                    if level in boxes:
                        self.assertTrue(bounds[k] <= boxes[level]
                                        <= bounds[k + 1], (level, boxes))
                draw._plt()[1].close(figure)


if __name__ == "__main__":
    unittest.main()
