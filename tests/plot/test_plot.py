"""talvoren-plot: the table parser, the per-level summary and real renders,
on tables measured on the development machine."""

import functools
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
TOOLS = os.path.join(HERE, os.pardir, os.pardir, "tools")
sys.path.insert(0, TOOLS)

from talvoren_plot import errors, reading, summary  # noqa: E402
from talvoren_plot.table import KIB, MIB, ROW_BYTES, ROW_LABELS  # noqa: E402

PINNED = os.path.join(FIXTURES, "pinned.tsv")
UNPINNED = os.path.join(FIXTURES, "unpinned.tsv")
INTERRUPTED = os.path.join(FIXTURES, "interrupted.tsv")
THIS_MACHINE = "L1=48K,L2=1M,L3=32M"


def svg_texts(path):
    """Every text element of an SVG picture, in order."""
    return [t.text or "" for t in ET.parse(path).iter()
            if t.tag.endswith("text")]


def command():
    """The built command when CTest gives it, else the package's main from
    the sources."""
    built = os.environ.get("TALVOREN_PLOT")
    if built:
        return [built]
    return [sys.executable, "-c", "import sys; sys.path.insert(0, %r); "
            "from talvoren_plot import main; sys.exit(main())" % TOOLS]


def run(*args, stdin=None):
    return subprocess.run(command() + list(args), input=stdin,
                          capture_output=True, text=True, timeout=120)


def read(path):
    with open(path) as f:
        return f.read()


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


class ParserTest(unittest.TestCase):
    def setUp(self):
        self.good = read(PINNED)
        self.lines = self.good.split("\n")

    def with_line(self, index, text):
        lines = list(self.lines)
        lines[index] = text
        return "\n".join(lines)

    def test_good_table(self):
        result = reading.parse_text(self.good, "t.tsv")
        self.assertEqual(result.warnings, [])
        table = result.surfaces[0]
        self.assertEqual(table.labels, ROW_LABELS)
        self.assertEqual(table.sizes, ROW_BYTES)
        self.assertEqual(table.strides, list(range(1, 16)))
        self.assertEqual(table.threads, 1)
        self.assertEqual(table.values[0][0], 35388.0)
        self.assertEqual(table.values[13][14], 109036.0)
        self.assertEqual(result.clock_line,
                         "Clock frequency is approx. 2695.9 MHz")
        # A missing final newline or blank lines after it are harmless.
        for text in (self.good.rstrip("\n"), self.good + "\n\n"):
            self.assertEqual(reading.parse_text(text, "t").surfaces[0].values,
                             table.values)

    def test_bad_tables(self):
        row_64m = self.lines[4]
        cases = [
            ("", "t:1: expected the clock-rate line 'Clock frequency is "
                 "approx. N MHz', found empty input"),
            ("\n".join(self.lines[1:]),
             "t:1: expected the clock-rate line 'Clock frequency is approx. "
             "N MHz', found 'Memory talvoren (MB/sec)'"),
            (self.with_line(1, "Memory (MB/sec)"),
             "t:2: expected the title 'Memory talvoren (MB/sec)', found "
             "'Memory (MB/sec)'"),
            ("\n".join(self.lines[:1]) + "\n",
             "t:2: expected the title 'Memory talvoren (MB/sec)', found end "
             "of input"),
            (self.with_line(2, self.lines[2].replace("s7", "s8")),
             "t:3: expected the header of strides s1 to s15, each followed "
             "by a tab, found"),
            ("\n".join(self.lines[:3]) + "\n",
             "t:4: expected a row such as 128m, found end of input"),
            (self.with_line(3, self.lines[3].replace("128m", "100m")),
             "t:4: expected a row label such as 128m, found '100m'"),
            (self.with_line(4, row_64m.replace("64m", "65m")),
             "t:5: expected the row label '64m', found '65m'"),
            (self.with_line(4, row_64m.rsplit("\t", 2)[0] + "\t"),
             "t:5: expected 15 cells in the 64m row, found 14"),
            (self.with_line(4, row_64m + "17\t"),
             "t:5: expected 15 cells in the 64m row, found 16"),
            (self.with_line(4, row_64m.replace("\t20737\t", "\t-5\t")),
             "t:5: expected a non-negative number in column s2, found '-5'"),
            (self.with_line(4, row_64m.replace("\t20737\t", "\t20k\t")),
             "t:5: expected a non-negative number in column s2, found "
             "'20k'"),
            (self.with_line(4, row_64m.replace("\t20737\t", "\tnan\t")),
             "t:5: expected a non-negative number in column s2, found "
             "'nan'"),
            (self.with_line(4, row_64m.replace("\t20737\t", "\t\t")),
             "t:5: expected a non-negative number in column s2, found "
             "nothing"),
            ("\n".join(self.lines[:8]) + "\n" + self.lines[8][:20],
             "t:9: expected a whole row of 15 cells ending in a newline, "
             "found a ragged last line with 3 cells"),
            (self.good + self.lines[16] + "\n",
             "t:18: expected the row label '8k', found '16k'"),
            (self.good + "\n" + self.lines[0] + "\n",
             "t:20: expected the title 'Memory talvoren (MB/sec)', found "
             "end of input"),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(errors.InputError) as caught:
                    reading.parse_text(text, "t")
                self.assertTrue(
                    str(caught.exception).startswith("talvoren-plot: " +
                                                     message),
                    str(caught.exception))
                self.assertNotIn("\n", str(caught.exception))

    def test_interrupted_table_warns(self):
        result = reading.parse_text(read(INTERRUPTED), "run.tsv")
        self.assertEqual(len(result.surfaces[0].sizes), 7)
        self.assertEqual(result.warnings, [
            "talvoren-plot: run.tsv: warning: the table ends after the 2m "
            "row (7 of 14 rows); plotting what is there"])
        # Stopped within the first row: the sweep writes the head alone.
        head = "\n".join(read(INTERRUPTED).split("\n")[:3])
        for measured in (0, 5):
            with self.assertRaises(errors.InputError) as caught:
                reading.parse_text(
                    "%s\n# interrupted: %d of 210 cells measured\n"
                    % (head, measured), "run.tsv")
            self.assertEqual(str(caught.exception), (
                "talvoren-plot: run.tsv: expected measured rows, found none "
                "(the run was stopped before its first whole row)"))

    def test_cache_lists(self):
        self.assertEqual(summary.parse_caches("L1=32K,L2=512K,L3=32M"),
                         {1: 32 << 10, 2: 512 << 10, 3: 32 << 20})
        self.assertEqual(summary.parse_caches("l2=1m, L3=1G"),
                         {2: 1 << 20, 3: 1 << 30})
        for bad in ("L1", "L1=", "L1=32X", "X1=32K", "L1=0K", "L1=17G",
                    "L1=" + "9" * 5000 + "K"):
            with self.subTest(bad=bad), \
                    self.assertRaises(errors.InputError):
                summary.parse_caches(bad)

    def test_reads_data_and_unified_caches_from_sysfs(self):
        self.assertEqual(summary.read_caches(os.path.join(FIXTURES, "cache")),
                         {1: 32 << 10, 2: 512 << 10, 3: 16 << 20})
        missing = os.path.join(FIXTURES, "missing")
        self.assertEqual(summary.read_caches(missing), {})


class SummaryTest(unittest.TestCase):
    def test_levels_of_this_machine(self):
        caches = summary.parse_caches(THIS_MACHINE)
        got = {name: [ROW_LABELS[i] for i in rows]
               for name, _, rows in summary.levels(caches)}
        self.assertEqual(got, {
            "L1": ["32k", "16k"],
            "L2": ["512k", "256k", "128k", "64k"],
            "L3": ["16m", "8m", "4m", "2m", "1024k"],
            "memory": ["128m", "64m", "32m"],
        })

    def test_one_table(self):
        r = run(PINNED, "--summary", "--caches", THIS_MACHINE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertEqual(r.stdout,
                         "level   cache  effective  rows       s1 MB/s  "
                         "s8 MB/s\n"
                         "L1      48K    32k        32k-16k      78852    "
                         "59644\n"
                         "L2      1M     512k       512k-64k     77100    "
                         "24540\n"
                         "L3      32M    16m        16m-1024k    70923    "
                         "13314\n"
                         "memory  -      -          128m-32m     37348     "
                         "7095\n")
        self.assertFalse(os.path.exists("talvoren.png"))

    def test_two_tables_side_by_side(self):
        r = run(PINNED, UNPINNED, "--summary", "--caches", THIS_MACHINE)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], "A: " + PINNED)
        self.assertEqual(lines[1], "B: " + UNPINNED)
        self.assertEqual(lines[2].split(), ["level", "cache", "effective",
                                            "rows", "s1",
                                            "A", "s1", "B", "s1", "B/A",
                                            "s8", "A", "s8", "B", "s8",
                                            "B/A"])
        self.assertEqual(lines[6].split(), ["memory", "-", "-", "128m-32m",
                                            "37348", "42504", "1.14", "7095",
                                            "7999", "1.13"])

    def test_no_caches_is_one_group(self):
        r = run(PINNED, "--summary", "--caches", "none")
        self.assertEqual(r.stdout.splitlines()[1].split(),
                         ["all", "-", "-", "128m-16k", "74485", "16174"])


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", head[:8]
    return struct.unpack(">II", head[16:24])


class RenderTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def out(self, name):
        return os.path.join(self.dir.name, name)

    def test_png_from_standard_input(self):
        path = self.out("run.png")
        r = run("-o", path, "--caches", THIS_MACHINE, stdin=read(PINNED))
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        width, height = png_size(path)
        self.assertEqual(width, 1600)
        self.assertGreaterEqual(height, 700)  # and as tall as its notes
        self.assertGreater(os.path.getsize(path), 50000)

    def test_svg_has_its_labels(self):
        path = self.out("run.svg")
        r = run(PINNED, UNPINNED, "-o", path, "--caches", THIS_MACHINE)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        texts = " ".join(svg_texts(path))
        for label in ("Clock frequency is approx. 2695.9 MHz", "128m",
                      "1024k", "16k", "s1", "s15", "MB/s", "L2 1M",
                      "L3 32M", "77100", "B / A", "2.31", "stride 8 (B)"):
            self.assertIn(label, texts)

    def test_interrupted_table_is_plotted_with_a_warning(self):
        path = self.out("part.pdf")
        r = run(INTERRUPTED, "-o", path, "--caches", "none")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stderr.splitlines()), 1)
        self.assertIn("warning: the table ends after the 2m row", r.stderr)
        with open(path, "rb") as f:
            self.assertEqual(f.read(5), b"%PDF-")


class CommandErrorsTest(unittest.TestCase):
    def test_errors_are_one_line_with_a_status(self):
        with tempfile.TemporaryDirectory() as d:
            bad = os.path.join(d, "bad.tsv")
            write(bad, read(PINNED).replace("1024k\t", "1000k\t"))
            missing_dir = os.path.join(d, "no", "such", "dir", "x.png")
            cases = [
                ([bad, "-o", os.path.join(d, "x.png")], 2,
                 "talvoren-plot: %s:11: expected the row label '1024k', "
                 "found '1000k'" % bad),
                ([], 2, "talvoren-plot: <stdin>:1: expected the clock-rate "
                        "line 'Clock frequency is approx. N MHz', found "
                        "empty input"),
                ([os.path.join(d, "absent.tsv")], 2,
                 "talvoren-plot: %s: cannot read: No such file or directory"
                 % os.path.join(d, "absent.tsv")),
                ([PINNED, "-o", os.path.join(d, "x.jpg")], 2,
                 "talvoren-plot: %s: expected a .png, .svg or .pdf file "
                 "name, or --picture-format for a name without one, found "
                 "'.jpg'" % os.path.join(d, "x.jpg")),
                ([PINNED, "--caches", "L2=big"], 2,
                 "talvoren-plot: --caches: expected LEVEL=SIZE such as "
                 "L2=512K (levels L1 to L4, sizes in bytes or K, M, G), "
                 "found 'L2=big'"),
                ([PINNED, "--caches", "L1=32K,L1=64K"], 2,
                 "talvoren-plot: --caches: expected each level once, "
                 "found 'L1=64K'"),
                ([PINNED, "--caches", "L2=1K,L1=1M"], 2,
                 "talvoren-plot: --caches: expected sizes that grow with "
                 "the level, found 'L2=1K,L1=1M'"),
            ] + [
                ([PINNED, "--caches", item], 2,
                 "talvoren-plot: --caches: expected LEVEL=SIZE such as "
                 "L2=512K (levels L1 to L4, sizes in bytes or K, M, G), "
                 "found %r" % item)
                for item in ("L0=1K", "L1=", "L1=32KB", "L5=1G")
            ] + [
                ([PINNED, UNPINNED, bad], 2,
                 "talvoren-plot: %s:11: expected the row label '1024k', "
                 "found '1000k'" % bad),
                ([PINNED, "-o", missing_dir], 1,
                 "talvoren-plot: cannot write %s: No such file or directory"
                 % missing_dir),
            ]
            for args, status, message in cases:
                with self.subTest(message=message):
                    r = run(*args, stdin="")
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertEqual(r.stderr, message + "\n")
                    self.assertNotIn("Traceback", r.stderr)

    def test_missing_matplotlib_names_the_package(self):
        code = ("import sys; sys.path.insert(0, %r); "
                "sys.modules['matplotlib'] = None; "
                "import talvoren_plot; "
                "sys.exit(talvoren_plot.main([%r, '-o', 'never.png']))"
                % (TOOLS, PINNED))
        r = subprocess.run([sys.executable, "-c", code], capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr,
                         "talvoren-plot: cannot draw without matplotlib: "
                         "install python3-matplotlib (apt-get install "
                         "python3-matplotlib)\n")
        self.assertFalse(os.path.exists("never.png"))


SWEEP_JSON = os.path.join(FIXTURES, "sweep-threads.json")
SWEEP_TSV = os.path.join(FIXTURES, "sweep-threads.tsv")
REPEAT_CSV = os.path.join(FIXTURES, "sweep-repeat3.csv")


class SweepResultsTest(unittest.TestCase):
    """talvoren-sweep's formats, measured on the development machine: one
    surface per thread count, rows that belong to a level by the data the
    threads keep in it."""

    def test_every_format_gives_a_surface_per_thread_count(self):
        for path in (SWEEP_JSON, SWEEP_TSV):
            with self.subTest(path=path):
                r = reading.parse_text(read(path), path)
                self.assertEqual(r.warnings, [])
                self.assertEqual([s.threads for s in r.surfaces], [1, 2, 4])
                for s in r.surfaces:
                    self.assertEqual(s.strides, [1, 2, 4, 8])
                    self.assertEqual(s.labels[0], "128m")
                    self.assertEqual(s.labels[-1], "16k")
                    self.assertTrue(all(v > 0 for row in s.values
                                        for v in row))
        j = reading.parse_text(read(SWEEP_JSON), "j")
        self.assertEqual(len(j.surfaces[2].cpus), 4)
        self.assertEqual(j.machine["caches"][0]["level"], 1)
        csv_result = reading.parse_text(read(REPEAT_CSV), "c")
        s = csv_result.surfaces[0]
        self.assertTrue(all(len(c) >= 3 for row in s.passes for c in row))
        self.assertIsNotNone(s.spreads())

    def test_strides_in_the_order_given_read_as_in_csv(self):
        # --strides 8,1,2 heads the sweep's table s8 s1 s2; a CSV of the
        # same cells gives them by stride, and both read alike.
        table = ("Clock frequency is approx. 2000.0 MHz\n"
                 "Memory talvoren (MB/sec)\n\ts8\ts1\ts2\t\n"
                 "32k\t30\t10\t20\t\n16k\t31\t11\t21\t\n")
        s = reading.parse_text(table, "given.tsv").surfaces[0]
        self.assertEqual((s.strides, s.values),
                         ([1, 2, 8], [[10, 20, 30], [11, 21, 31]]))
        with self.assertRaises(errors.InputError) as caught:
            reading.parse_text(table.replace("\ts2\t\n", "\ts8\t\n"), "t")
        self.assertIn("t:3: expected the header of strides",
                      str(caught.exception))

    def test_rows_past_128m_and_cut_runs(self):
        text = ("Clock frequency is approx. 2000.0 MHz\n"
                "Memory talvoren, 2 threads (MB/sec)\n\ts1\ts8\t\n"
                "512m\t10\t1\t\n256m\t11\t1\t\n128m\t12\t1\t\n")
        r = reading.parse_text(text, "big")
        self.assertEqual(r.surfaces[0].labels, ["512m", "256m", "128m"])
        self.assertEqual(r.surfaces[0].threads, 2)
        self.assertEqual(r.warnings, [])  # a sweep's whole table
        lines = read(REPEAT_CSV).splitlines()
        cut = "\n".join(lines[:6] + ["# interrupted: 5 of 28 cells "
                                     "measured"]) + "\n"
        r = reading.parse_text(cut, "cut.csv")
        self.assertTrue(r.interrupted)
        self.assertEqual(len(r.surfaces[0].sizes), 2)  # whole rows only
        with self.assertRaises(errors.InputError) as caught:
            reading.parse_text('{"cells": []}', "x.json")
        self.assertEqual(str(caught.exception),
                         "talvoren-plot: x.json: expected a talvoren-sweep "
                         "JSON document, found other JSON")

    def test_shared_caches_count_every_thread_that_shares_them(self):
        r = reading.parse_text(read(SWEEP_JSON), "j")
        caches, sharing = summary.caches_of_machine(r.machine)
        self.assertEqual(caches, {1: 32 << 10, 2: 512 << 10, 3: 32 << 20})
        got = {}
        for s in r.surfaces:
            groups = summary.levels(caches, s.sizes, lambda level, s=s:
                                    summary.threads_sharing(level, s,
                                                            sharing))
            got[s.threads] = {name: summary.rows_text(s.labels, rows)
                              for name, _, rows in groups}
        # L1 and L2 are private: the per-thread size decides. The L3 is
        # shared by all: 4 threads of 8m fill it.
        self.assertEqual(got[1], {"L1": "16k", "L2": "256k-32k",
                                  "L3": "16m-512k", "memory": "128m-32m"})
        self.assertEqual(got[4], {"L1": "16k", "L2": "256k-32k",
                                  "L3": "4m-512k", "memory": "128m-8m"})
        # Without the result's sharing, L3 and up count as shared.
        table = reading.parse_text(read(SWEEP_TSV), "t").surfaces[2]
        groups = summary.levels(caches, table.sizes, lambda level:
                                summary.threads_sharing(level, table, {}))
        self.assertEqual(summary.rows_text(table.labels, groups[2][2]),
                         "4m-512k")

    def test_summary_has_a_column_per_thread_count(self):
        r = run(SWEEP_JSON, "--summary")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0].split(), ["level", "cache", "effective",
                                            "rows", "s1", "1", "thread", "s1",
                                            "2", "threads", "s1", "4",
                                            "threads"])
        memory = lines[4].split()
        self.assertEqual(memory[:4], ["memory", "-", "-", "128m-32m"])
        # Aggregate figures grow with the threads.
        self.assertLess(float(memory[4]), float(memory[6]))
        # 4 threads of 16m fill twice the shared 32M L3: their column's
        # memory figure is of 128m-16m, and a line says so, as the rows
        # column names the first count's rows.
        self.assertEqual(lines[5:], [
            "4 threads: its column reads the rows of its own levels, "
            "L3 8m-1024k, memory 128m-16m"])
        four = reading.parse_text(read(SWEEP_JSON), "j").surfaces[2]
        own = [four.column(1)[four.labels.index(label)]
               for label in ("128m", "64m", "32m", "16m")]
        self.assertEqual(memory[6], "%.0f" % statistics.median(own))

    def test_picture_has_a_surface_per_thread_count_and_the_scaling(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "threads.svg")
            r = run(SWEEP_TSV, "-o", path, "--caches", "L1=32K,L2=512K,L3=32M")
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            texts = " ".join(svg_texts(path))
        for label in ("1 thread", "2 threads", "4 threads", "scaling",
                      "ideal (1 thread x threads)", "threads", "memory"):
            self.assertIn(label, texts)


class MergeTest(unittest.TestCase):
    def test_merge_writes_the_per_cell_median_as_a_table(self):
        third = read(PINNED).replace("35388", "99999")
        with tempfile.TemporaryDirectory() as d:
            third_path = write(os.path.join(d, "third.tsv"), third)
            out = os.path.join(d, "median.tsv")
            r = run("--merge", PINNED, UNPINNED, third_path, "-o", out)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            merged = reading.parse_text(read(out), out)
        a = reading.parse_text(read(PINNED), "a").surfaces[0]
        b = reading.parse_text(read(UNPINNED), "b").surfaces[0]
        c = reading.parse_text(third, "c").surfaces[0]
        m = merged.surfaces[0]
        self.assertEqual(merged.warnings, [])
        self.assertEqual(m.labels, ROW_LABELS)
        # 128m s1: 35388, the unpinned figure and 99999: the middle one.
        self.assertEqual(m.values[0][0], sorted([35388, b.values[0][0],
                                                 99999])[1])
        for i in range(14):
            for j in range(15):
                self.assertEqual(m.values[i][j], sorted(
                    [a.values[i][j], b.values[i][j], c.values[i][j]])[1])

    def test_mismatched_grids_and_machines_are_refused(self):
        other_clock = read(PINNED).replace("2695.9", "3400.0")
        with tempfile.TemporaryDirectory() as d:
            elsewhere = write(os.path.join(d, "elsewhere.tsv"), other_clock)
            cases = [
                ([PINNED, INTERRUPTED], "talvoren-plot: %s: expected the "
                 "grid of %s (the same thread counts, sizes and strides), "
                 "found another" % (INTERRUPTED, PINNED)),
                ([PINNED, SWEEP_TSV], "talvoren-plot: %s: expected the grid "
                 "of %s (the same thread counts, sizes and strides), found "
                 "another" % (SWEEP_TSV, PINNED)),
                ([PINNED, elsewhere], "talvoren-plot: %s: expected a run on "
                 "the machine of %s, found another (clock rate 3400.0 MHz "
                 "against 2695.9)" % (elsewhere, PINNED)),
            ]
            for inputs, message in cases:
                with self.subTest(message=message):
                    r = run("--merge", *inputs, "-o",
                            os.path.join(d, "m.tsv"))
                    self.assertEqual(r.returncode, 2)
                    self.assertEqual(r.stderr.splitlines()[-1], message)
                    self.assertFalse(os.path.exists(os.path.join(d, "m.tsv")))

    def test_runs_give_a_median_surface_and_a_spread(self):
        r = run(REPEAT_CSV, "--summary", "--caches", "L1=32K,L2=512K,L3=32M")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0].split()[-1], "spread")
        self.assertRegex(lines[1], r"^L1 .* \d+\.\d%$")
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "runs.svg")
            r = run(PINNED, UNPINNED, PINNED, "-o", path, "--caches", "none")
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            texts = " ".join(svg_texts(path))
        # Three runs are no run's three passes, and a run's passes no runs.
        self.assertIn("median of 3 runs", texts)
        self.assertIn("spread per cell: (max - min) / median of its runs",
                      texts)
        self.assertNotIn("passes", texts)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "passes.svg")
            r = run(REPEAT_CSV, "-o", path, "--caches", "none")
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            texts = " ".join(svg_texts(path))
        self.assertRegex(texts, r"the figure of \d+( to \d+)? passes a cell")
        self.assertIn("spread per cell: (max - min) / median of its passes",
                      texts)
        self.assertNotIn("runs", texts)


@functools.lru_cache(maxsize=None)
def sweep_json_text():
    return read(SWEEP_JSON)


def node_document(scale_memory=1.0, model=None, wobble=0.0, scale=1.0,
                  grid=None):
    """A one-thread result of the development machine, its figures moved by
    a small wobble or scaled, its memory rows scaled, its processor
    renamed, its grid cut to grid's {"sizes_bytes": ..., "strides": ...}."""
    doc = json.loads(sweep_json_text())
    doc["cells"] = [c for c in doc["cells"] if c["threads"] == 1]
    doc["surfaces"] = doc["surfaces"][:1]
    for axis, cell_key in (("sizes_bytes", "size_bytes"),
                           ("strides", "stride")):
        kept = (grid or {}).get(axis, doc["surfaces"][0][axis])
        doc["surfaces"][0][axis] = kept
        doc["cells"] = [c for c in doc["cells"] if c[cell_key] in kept]
    for k, c in enumerate(doc["cells"]):
        factor = scale * (1 + wobble * (((k * 7) % 5) - 2) / 2)
        if c["size_bytes"] >= 32 * MIB:  # beyond the 32 MiB L3
            factor *= scale_memory
        c["mb_s"] *= factor
        c["pass_figures"] = [c["mb_s"]]
    if model:
        doc["machine"]["model"] = model
    return doc


class FleetTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def node(self, name, **how):
        write(os.path.join(self.dir.name, name + ".json"),
              json.dumps(node_document(**how)))

    def identical(self, count):
        for i in range(count):
            self.node("n%02d" % i, wobble=0.004 * ((i % 3) - 1))

    def test_identical_machines_have_no_outlier(self):
        self.identical(8)
        # Exact copies leave no deviation at all: a machine 2 % off is still
        # no outlier.
        for i in range(5):
            self.node("copy%d" % i)
        self.node("near", scale=0.98)
        r = run("--fleet", self.dir.name, "--check")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0].split()[:5], ["machine", "L1", "MB/s", "L2",
                                                "MB/s"])
        self.assertEqual(len(lines), 1 + 14 + 2)
        self.assertTrue(all(line.split()[-1] == "-" for line in lines[1:15]))
        self.assertTrue(lines[-2].startswith("levels: L1 "), lines[-2])
        self.assertEqual(lines[-1], "0 of 14 machines outlying (more than 10% "
                                    "below the median, or more than 3 robust "
                                    "deviations from it)")

    def test_slow_memory_is_flagged_in_memory_only(self):
        self.identical(7)
        self.node("slow", scale_memory=0.8)
        r = run("--fleet", self.dir.name, "--check")
        self.assertEqual(r.returncode, 3, r.stderr)
        rows = {line.split()[0]: line.split()
                for line in r.stdout.splitlines()[1:-2]}
        self.assertEqual(rows["slow"][-1], "memory")
        self.assertRegex(rows["slow"][-2], r"^0\.[78]\d\*$")
        self.assertEqual([n for n, row in rows.items() if row[-1] != "-"],
                         ["slow"])
        self.assertEqual(r.stdout.splitlines()[1].split()[0], "slow")  # worst
        # Without --check the report is the same and the status 0.
        self.assertEqual(run("--fleet", self.dir.name).returncode, 0)
        # A looser threshold does not hide a 20 % fall behind 3 MADs.
        loose = run("--fleet", self.dir.name, "--threshold", "30", "--check")
        self.assertEqual(loose.returncode, 3)

    def test_another_machine_or_grid_is_grouped_apart(self):
        epyc = "AMD EPYC, caches L1 32K L2 512K L3 32M"
        cases = [
            ({"model": "Other Processor 9000"}, "Other Processor 9000, "
             "caches L1 32K L2 512K L3 32M; differs from the majority in "
             "processor"),
            ({"grid": {"strides": [1, 2]}}, epyc + "; differs from the "
             "majority in strides (1-2 against 1-8)"),
            # The same range: the strides in full.
            ({"grid": {"strides": [1, 2, 8]}}, epyc + "; differs from the "
             "majority in strides (1,2,8 against 1,2,4,8)"),
            ({"grid": {"sizes_bytes": [64 * MIB, 32 * MIB, 16 * KIB]},
              "model": "Other"}, "Other, caches L1 32K L2 512K L3 32M; "
             "differs from the majority in processor and sizes (16k-64m "
             "against 16k-128m)"),
        ]
        for how, heading in cases:
            with self.subTest(how=how):
                self.setUp()
                self.identical(5)
                self.node("odd", scale_memory=0.5, **how)
                r = run("--fleet", self.dir.name, "--check")
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                # Each heading a line of its own, from its first column.
                lines = r.stdout.splitlines()
                self.assertIn("group 1: 5 machines, %s" % epyc, lines)
                self.assertIn("group 2: 1 machine, %s, not compared with "
                              "it" % heading, lines)

    def test_bad_inputs_are_named_and_the_rest_reported(self):
        self.identical(4)
        whole = json.dumps(node_document())
        write(os.path.join(self.dir.name, "cut.json"), whole[:len(whole) // 2])
        write(os.path.join(self.dir.name, "notes.txt"), "racked on tuesday\n")
        interrupted = node_document()
        interrupted["interrupted"] = True
        write(os.path.join(self.dir.name, "stopped.json"),
              json.dumps(interrupted))
        r = run("--fleet", self.dir.name)
        self.assertEqual(r.returncode, 2)
        errors = r.stderr.splitlines()
        self.assertEqual(len(errors), 3, r.stderr)
        self.assertTrue(errors[0].startswith(
            "talvoren-plot: %s: expected a talvoren-sweep JSON document, "
            "found invalid JSON" % os.path.join(self.dir.name, "cut.json")))
        self.assertEqual(errors[1], "talvoren-plot: %s:1: expected the "
                         "clock-rate line 'Clock frequency is approx. N MHz', "
                         "found 'racked on tuesday'"
                         % os.path.join(self.dir.name, "notes.txt"))
        self.assertEqual(errors[2], "talvoren-plot: %s: expected a whole "
                         "result, found one cut short"
                         % os.path.join(self.dir.name, "stopped.json"))
        self.assertIn("0 of 4 machines outlying", r.stdout)

    def test_tables_are_results_too_and_pictures_stay_readable(self):
        for i, path in enumerate((PINNED, UNPINNED, PINNED)):
            write(os.path.join(self.dir.name, "t%d.tsv" % i), read(path))
        r = run("--fleet", self.dir.name, "--caches", THIS_MACHINE)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(sorted(line.split()[0]
                                for line in r.stdout.splitlines()[1:-2]),
                         ["t0", "t1", "t2"])
        for count, name in ((12, "few.png"), (150, "many.png")):
            with tempfile.TemporaryDirectory() as d:
                for i in range(count):
                    write(os.path.join(d, "n%03d.json" % i),
                          json.dumps(node_document(
                              wobble=0.01 * ((i % 5) - 2),
                              scale_memory=0.7 if i == 3 else 1.0)))
                path = os.path.join(self.dir.name, name)
                r = run("--fleet", d, "-o", path)
                self.assertEqual(r.returncode, 0, r.stderr)
                width, height = png_size(path)
                self.assertLess(height, 2000)  # the worst, not all 150


if __name__ == "__main__":
    unittest.main()
