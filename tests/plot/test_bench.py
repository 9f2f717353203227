"""The measurement scripts' own arithmetic on results the plot package
reads: run-to-run differences over the cache-resident rows, working-set
sizes as the sweep's --sizes writes them."""

import json
import os
import statistics
import sys
import unittest

from test_plot import HERE, PINNED, read

from talvoren_plot import reading, table
from talvoren_plot.table import GIB, KIB, MIB

sys.path.insert(0, os.path.join(HERE, os.pardir, os.pardir, "bench"))

import all_cores  # noqa: E402
import repeatability  # noqa: E402


def scaled(text, factor_of):
    """The table with every cell of a row times factor_of(row label)."""
    r = reading.parse_text(text, "t")
    s = r.surfaces[0]
    return table.format_table(r.clock_line, s.threads, s.unit, s.strides, [
        (size, [v * factor_of(label) for v in row])
        for size, label, row in zip(s.sizes, s.labels, s.values)])


class RepeatabilityTest(unittest.TestCase):
    def test_only_the_cache_rows_differ_and_by_the_mean(self):
        # Twice as fast on the cache rows, ten times on the others: every
        # difference counted is |a - 2a| / (3a / 2).
        a = read(PINNED)
        b = scaled(a, lambda label: 2 if label in repeatability.CACHE_ROWS
                   else 10)
        d = repeatability.differences([a, b, b, a], "pair")
        cells = len(repeatability.CACHE_ROWS) * len(table.STRIDES)
        self.assertEqual(len(d), 2 * cells)
        for value in d:
            self.assertAlmostEqual(value, 2 / 3)

    def test_per_core_cycle_beside_mb_s_and_the_clocks(self):
        # B's clock 15 % lower, its MB/s too, its bytes per cycle alike.
        def run_of(mhz, factor):
            return json.dumps({"cells": [dict(
                size_bytes=4 * MIB >> i, stride=s, core_mhz=mhz,
                mb_s=1000.0 * factor, bytes_per_cycle=2.0 + i)
                for i in range(len(repeatability.CACHE_ROWS))
                for s in (1, 8)]})
        a, b = run_of(4000.0, 1.0), run_of(3400.0, 0.85)
        cycle, clocks = repeatability.cycle_lines([a, b, a, a])
        self.assertEqual(cycle.split()[:5],
                         ["per", "core", "cycle", "median", "0.0"])
        self.assertEqual(clocks, "  core clock of each pair (MHz): 4000 "
                         "and 3400; 4000 and 4000")
        mb = repeatability.figure_differences(
            [[c["mb_s"] for c in repeatability.json_cells(t)]
             for t in (a, b)])
        self.assertAlmostEqual(statistics.median(mb), 0.15 / 0.925)

    def test_the_cache_rows_are_4m_to_16k(self):
        rows = repeatability.CACHE_ROWS
        self.assertEqual((rows[0], rows[-1], len(rows)), ("4m", "16k", 9))
        self.assertEqual(rows, table.ROW_LABELS[table.ROW_LABELS.index("4m"):])


class SizeTest(unittest.TestCase):
    def test_sizes_per_thread(self):
        for text, size in (("16k", 16 * KIB), ("256m", 256 * MIB),
                           ("1g", GIB)):
            with self.subTest(text):
                self.assertEqual(all_cores.size_bytes(text), size)
        for text in ("256", "m", "2t", "-3m", "1.5g", ""):
            with self.subTest(text), self.assertRaises(ValueError):
                all_cores.size_bytes(text)


if __name__ == "__main__":
    unittest.main()
