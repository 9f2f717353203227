#!/usr/bin/python3
"""How far two back-to-back runs differ per cell on the cache-resident rows
(4m to 16k), pinned to one core: talvoren, talvoren-sweep, and
talvoren-sweep --repeat 3; PAIRS pairs of each, interleaved. Prints the
median and 90th percentile of |a - b| / mean(a, b) over every cell of
every pair, what --repeat 3 re-measured and settled, how far the core
clock moved, and the run time of --repeat 3 against three plain sweeps.

Usage: bench/repeatability.py [PAIRS] [CPU] [BUILD_DIR]"""

import csv
import io
import os
import statistics

import benchlib
from talvoren_plot.table import MIB, row_label

CACHE_ROWS = [row_label(4 * MIB >> i) for i in range(9)]  # 4m to 16k
REPEAT = 3
KINDS = {"talvoren": ["talvoren"],
         "sweep": ["talvoren-sweep", "--quiet"],
         "repeat": ["talvoren-sweep", "--quiet", "--repeat", str(REPEAT),
                    "--format", "csv"]}
NAMES = {"talvoren": "talvoren", "sweep": "talvoren-sweep",
         "repeat": "talvoren-sweep --repeat %d" % REPEAT}
TAIL = 0.9  # the share of cells below the percentile printed


def measure(pairs, cpu, build):
    """{kind: [(seconds, output) of each run]}, the kinds' pairs
    interleaved. A run that fails counts with what it wrote, as a slowed
    one does."""
    runs = {kind: [] for kind in KINDS}
    for _ in range(pairs):
        for kind, command in KINDS.items():
            for _ in "ab":
                seconds, done = benchlib.timed(benchlib.pinned(
                    cpu, [os.path.join(build, command[0])] + command[1:]),
                    check=False)
                runs[kind].append((seconds, done.stdout))
    return runs


def cache_cells(text, name):
    """The first table's cells of the cache-resident rows, row by row."""
    surface = benchlib.result(text, name).surfaces[0]
    rows = dict(zip(surface.labels, surface.values))
    return [x for label in CACHE_ROWS for x in rows[label]]


def differences(outputs, kind):
    """|a - b| / mean(a, b) for every cache-resident cell of every pair."""
    d = []
    for p in range(0, len(outputs), 2):
        a, b = (cache_cells(outputs[p + r], "%s run %d" % (kind, p + r + 1))
                for r in (0, 1))
        d += [abs(x - y) / ((x + y) / 2) for x, y in zip(a, b)]
    return d


def percentile(values, share):
    values = sorted(values)
    return values[min(len(values) - 1, int(share * len(values)))]


def repeat_line(outputs):
    """What --repeat re-measured and settled, and how far the core clock
    moved, over every cell of every run: columns of the CSV that the plot
    tool's reader leaves out."""
    remeasured = settled = total = 0
    clocks = []
    for text in outputs:
        for cell in csv.DictReader(line for line in io.StringIO(text)
                                   if not line.startswith("#")):
            total += 1
            remeasured += int(cell["passes"]) > REPEAT
            settled += cell["settled"] == "yes"
            clocks.append(float(cell["core_mhz"]))
    return ("--repeat %d: %d of %d cells re-measured, %d settled; core clock "
            "%.0f to %.0f MHz (%.1f %%)"
            % (REPEAT, remeasured, total, settled, min(clocks), max(clocks),
               100 * (max(clocks) - min(clocks)) / statistics.median(clocks)))


def main():
    pairs, cpu, build = benchlib.arguments(
        __doc__, [(3, benchlib.count), (4, benchlib.cpu), ("build", str)])
    runs = measure(pairs, cpu, build)
    for kind in KINDS:
        d = differences([text for _, text in runs[kind]], kind)
        print("%-22s median %.1f %%, %dth percentile %.1f %% (%d cells)"
              % (NAMES[kind], 100 * statistics.median(d), 100 * TAIL,
                 100 * percentile(d, TAIL), len(d)))
    print(repeat_line([text for _, text in runs["repeat"]]))
    repeat = statistics.median(s for s, _ in runs["repeat"])
    one = statistics.median(s for s, _ in runs["sweep"])
    print("run time: --repeat %d %.1f s against three plain sweeps %.1f s "
          "(%.2fx)" % (REPEAT, repeat, REPEAT * one, repeat / (REPEAT * one)))


if __name__ == "__main__":
    main()
