"""The table's format: row labels, talvoren's grid, the clock, title and
header lines, and a table written back as talvoren writes it."""

import unittest

from test_plot import PINNED, SWEEP_TSV, read

from talvoren_plot import reading, table
from talvoren_plot.table import CYCLE_UNIT, GIB, KIB, MB_UNIT, MIB


class LabelTest(unittest.TestCase):
    def test_rows_are_labelled_in_mebibytes_only_above_one(self):
        cases = [(4 * KIB, "4k"), (16 * KIB, "16k"), (512 * KIB, "512k"),
                 (MIB, "1024k"), (2 * MIB, "2m"), (128 * MIB, "128m"),
                 (16 * GIB, "16384m")]
        for size, label in cases:
            with self.subTest(label):
                self.assertEqual(table.row_label(size), label)
                self.assertEqual(table.label_bytes(label), size)

    def test_what_is_not_a_row_label(self):
        for text in ("16", "16K", "16g", "k", "1.5m", " 16k", "16kb"):
            with self.subTest(text):
                self.assertIsNone(table.label_bytes(text))

    def test_talvorens_grid(self):
        self.assertEqual(table.ROW_LABELS[0], "128m")
        self.assertEqual(table.ROW_LABELS[-1], "16k")
        self.assertEqual(len(table.ROW_BYTES), 14)
        self.assertEqual([a // b for a, b in zip(table.ROW_BYTES,
                                                 table.ROW_BYTES[1:])],
                         [2] * 13)
        self.assertEqual(table.STRIDES, list(range(1, 16)))


class LinesTest(unittest.TestCase):
    def test_clock_lines(self):
        self.assertEqual(table.clock_line(2695.94),
                         "Clock frequency is approx. 2695.9 MHz")
        self.assertEqual(table.clock_line(800),
                         "Clock frequency is approx. 800.0 MHz")
        for mhz in ("2695.9", "800", "3400.25"):
            line = "Clock frequency is approx. %s MHz" % mhz
            self.assertEqual(table.CLOCK_RE.fullmatch(line).group(1), mhz)
        for line in ("Clock frequency is approx. 2695.9MHz",
                     "Clock frequency is approx. MHz",
                     "Clock frequency is approx. -5 MHz"):
            self.assertIsNone(table.CLOCK_RE.fullmatch(line), line)

    def test_titles(self):
        cases = [(1, MB_UNIT, "read", "Memory talvoren (MB/sec)"),
                 (1, CYCLE_UNIT, "read", "Memory talvoren (bytes/cycle)"),
                 (2, MB_UNIT, "read", "Memory talvoren, 2 threads (MB/sec)"),
                 (16, CYCLE_UNIT, "read", "Memory talvoren, 16 threads "
                                          "(bytes/cycle)"),
                 (4, MB_UNIT, "read-avx2",
                  "Memory talvoren, read-avx2, 4 threads (MB/sec)"),
                 (1, MB_UNIT, "write-nt",
                  "Memory talvoren, write-nt (MB/sec)"),
                 (2, CYCLE_UNIT, "copy-avx2",
                  "Memory talvoren, copy-avx2, 2 threads (bytes/cycle)"),
                 # A kernel the plot has never seen is named as any other.
                 (8, MB_UNIT, "read-avx512",
                  "Memory talvoren, read-avx512, 8 threads (MB/sec)")]
        for threads, unit, kernel, title in cases:
            with self.subTest(title):
                self.assertEqual(table.title_line(threads, unit, kernel),
                                 title)
                m = table.TITLE_RE.fullmatch(title)
                self.assertEqual((m.group("kernel") or "read",
                                  int(m.group("threads") or 1),
                                  m.group("unit")), (kernel, threads, unit))
        for title in ("Memory talvoren (GB/s)", "Memory talvoren MB/sec",
                      "Memory talvoren, 2 thread (MB/sec)",
                      "Memory talvoren, read, 2 threads (MB/sec)",
                      "Memory talvoren, 2 threads, read-avx2 (MB/sec)",
                      "Memory talvoren, Read-SSE (MB/sec)",
                      "Memory talvoren, read- (MB/sec)"):
            self.assertIsNone(table.TITLE_RE.fullmatch(title), title)

    def test_header_ends_every_stride_in_a_tab(self):
        self.assertEqual(table.header_line([1, 2, 15]), "\ts1\ts2\ts15\t")
        self.assertTrue(table.HEADER_RE.fullmatch(
            table.header_line(table.STRIDES)))


class WrittenTableTest(unittest.TestCase):
    def test_figures_rounded_as_the_sweep_writes_them(self):
        rows = [(2 * MIB, [1.4, 2.5]), (MIB, [2.6, 0.0])]
        self.assertEqual(
            table.format_table("C", 2, MB_UNIT, [1, 8], rows),
            "C\nMemory talvoren, 2 threads (MB/sec)\n\ts1\ts8\t\n"
            "2m\t1\t2\t\n1024k\t3\t0\t\n")
        self.assertEqual(
            table.format_table("C", 1, CYCLE_UNIT, [4], [(16 * KIB,
                                                          [3.14159])]),
            "C\nMemory talvoren (bytes/cycle)\n\ts4\t\n16k\t3.14\t\n")

    def test_talvorens_and_the_sweeps_tables_written_back_byte_for_byte(self):
        for path in (PINNED, SWEEP_TSV):
            with self.subTest(path):
                text = read(path)
                result = reading.parse_text(text, path)
                self.assertEqual("\n".join(
                    table.format_surface(s, result.clock_line)
                    for s in result.surfaces), text)


if __name__ == "__main__":
    unittest.main()
