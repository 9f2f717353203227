"""talvoren-plot: the table parser, the per-level summary and real renders,
on tables measured on the development machine."""

import os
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

import talvoren_plot as tp  # noqa: E402
from talvoren_plot import results, summary  # noqa: E402

PINNED = os.path.join(FIXTURES, "pinned.tsv")
UNPINNED = os.path.join(FIXTURES, "unpinned.tsv")
INTERRUPTED = os.path.join(FIXTURES, "interrupted.tsv")
THIS_MACHINE = "L1=48K,L2=1M,L3=32M"


def command():
    """The built command when CTest gives it, else the module itself."""
    built = os.environ.get("TALVOREN_PLOT")
    if built:
        return [built]
    return [sys.executable, os.path.join(TOOLS, "talvoren_plot.py")]


def run(*args, stdin=None):
    return subprocess.run(command() + list(args), input=stdin,
                          capture_output=True, text=True, timeout=120)


def read(path):
    with open(path) as f:
        return f.read()


class ParserTest(unittest.TestCase):
    def setUp(self):
        self.good = read(PINNED)
        self.lines = self.good.split("\n")

    def with_line(self, index, text):
        lines = list(self.lines)
        lines[index] = text
        return "\n".join(lines)

    def test_good_table(self):
        result = results.parse_text(self.good, "t.tsv")
        self.assertEqual(result.warnings, [])
        table = result.surfaces[0]
        self.assertEqual(table.labels, summary.ROW_LABELS)
        self.assertEqual(table.sizes, summary.ROW_BYTES)
        self.assertEqual(table.strides, list(range(1, 16)))
        self.assertEqual(table.threads, 1)
        self.assertEqual(table.values[0][0], 35388.0)
        self.assertEqual(table.values[13][14], 109036.0)
        self.assertEqual(result.clock_line,
                         "Clock frequency is approx. 2695.9 MHz")
        # A missing final newline or blank lines after it are harmless.
        for text in (self.good.rstrip("\n"), self.good + "\n\n"):
            self.assertEqual(results.parse_text(text, "t").surfaces[0].values,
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
             "t:5: expected a non-negative number in column s2, found an "
             "empty line"),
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
                with self.assertRaises(results.InputError) as caught:
                    results.parse_text(text, "t")
                self.assertTrue(
                    str(caught.exception).startswith("talvoren-plot: " +
                                                     message),
                    str(caught.exception))
                self.assertNotIn("\n", str(caught.exception))

    def test_interrupted_table_warns(self):
        result = results.parse_text(read(INTERRUPTED), "run.tsv")
        self.assertEqual(len(result.surfaces[0].sizes), 7)
        self.assertEqual(result.warnings, [
            "talvoren-plot: run.tsv: warning: the table ends after the 2m "
            "row (7 of 14 rows); plotting what is there"])

    def test_cache_lists(self):
        self.assertEqual(summary.parse_caches("L1=32K,L2=512K,L3=32M"),
                         {1: 32 << 10, 2: 512 << 10, 3: 32 << 20})
        self.assertEqual(summary.parse_caches("l2=1m, L3=1G"),
                         {2: 1 << 20, 3: 1 << 30})
        for bad in ("L1", "L1=", "L1=32X", "X1=32K", "L1=0K"):
            with self.subTest(bad=bad), self.assertRaises(results.InputError):
                summary.parse_caches(bad)

    def test_reads_data_and_unified_caches_from_sysfs(self):
        self.assertEqual(summary.read_caches(os.path.join(FIXTURES, "cache")),
                         {1: 32 << 10, 2: 512 << 10, 3: 16 << 20})
        self.assertEqual(summary.read_caches(os.path.join(FIXTURES, "missing")),
                         {})


class SummaryTest(unittest.TestCase):
    def test_levels_of_this_machine(self):
        caches = summary.parse_caches(THIS_MACHINE)
        got = {name: [summary.ROW_LABELS[i] for i in rows]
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
                         "level   cache  rows       s1 MB/s  s8 MB/s\n"
                         "L1      48K    32k-16k      78852    59644\n"
                         "L2      1M     512k-64k     77100    24540\n"
                         "L3      32M    16m-1024k    70923    13314\n"
                         "memory  -      128m-32m     37348     7095\n")
        self.assertFalse(os.path.exists("talvoren.png"))

    def test_two_tables_side_by_side(self):
        r = run(PINNED, UNPINNED, "--summary", "--caches", THIS_MACHINE)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], "A: " + PINNED)
        self.assertEqual(lines[1], "B: " + UNPINNED)
        self.assertEqual(lines[2].split(), ["level", "cache", "rows", "s1",
                                            "A", "s1", "B", "s1", "B/A",
                                            "s8", "A", "s8", "B", "s8",
                                            "B/A"])
        self.assertEqual(lines[6].split(), ["memory", "-", "128m-32m",
                                            "37348", "42504", "1.14", "7095",
                                            "7999", "1.13"])

    def test_no_caches_is_one_group(self):
        r = run(PINNED, "--summary", "--caches", "none")
        self.assertEqual(r.stdout.splitlines()[1].split(),
                         ["all", "-", "128m-16k", "74485", "16174"])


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
        self.assertEqual(png_size(path), (1600, 700))
        self.assertGreater(os.path.getsize(path), 50000)

    def test_svg_has_its_labels(self):
        path = self.out("run.svg")
        r = run(PINNED, UNPINNED, "-o", path, "--caches", THIS_MACHINE)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        texts = " ".join(t.text or "" for t in ET.parse(path).iter()
                         if t.tag.endswith("text"))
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
            with open(bad, "w") as f:
                f.write(read(PINNED).replace("1024k\t", "1000k\t"))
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
                 "name, found '.jpg'" % os.path.join(d, "x.jpg")),
                ([PINNED, "--caches", "L2=big"], 2,
                 "talvoren-plot: --caches: expected LEVEL=SIZE such as "
                 "L2=512K, found 'L2=big'"),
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


if __name__ == "__main__":
    unittest.main()
