#!/usr/bin/python3
"""How far two back-to-back runs differ per cell on the cache-resident rows
(4m to 16k), pinned to one core; PAIRS pairs of each kind, interleaved.
Kinds: talvoren; sweep and repeat (talvoren-sweep, and with --repeat 3,
over the default grid); sweep4m and repeat4m (the same over 16k-4m only);
and a time such as 15s, 60s or 5m (talvoren-sweep --sizes 16k-4m
--duration TIME). Prints the median and 90th percentile of
|a - b| / mean(a, b) over every cell of every pair; for kinds with
passes, the same for other figures of a cell's passes (the fastest, a
trimmed mean) beside the median the sweep reports, and what was
re-measured, settled and found two-valued; how far the core clock moved,
and each kind's run time. For the sweep's kinds, the same difference per
core cycle beside the one in MB/s, and each pair's two core clocks (the
median of its cells'), since the host moves the clock between runs.
SAVE_DIR, when given, keeps every output.

Usage: bench/repeatability.py [PAIRS] [CPU] [BUILD_DIR] [KINDS] [SAVE_DIR]"""

import json
import os
import re
import statistics

import benchlib
from talvoren_plot.table import MIB, row_label

CACHE_ROWS = [row_label(4 * MIB >> i) for i in range(9)]  # 4m to 16k
REPEAT = 3
SMALL_GRID = ["--sizes", "16k-4m"]
SWEEP = ["talvoren-sweep", "--quiet", "--format", "json"]
FIXED_KINDS = {"talvoren": ["talvoren"],
               "sweep": SWEEP,
               "repeat": SWEEP + ["--repeat", str(REPEAT)],
               "sweep4m": SWEEP + SMALL_GRID,
               "repeat4m": SWEEP + SMALL_GRID + ["--repeat", str(REPEAT)]}
TIME_RE = re.compile(r"[0-9]+[smh]")
DEFAULT_KINDS = "talvoren,sweep,repeat"
TAIL = 0.9  # the share of cells below the percentile printed
TRIM = 0.25  # of each end, for the trimmed mean


def kinds_of(text):
    kinds = text.split(",")
    for k in kinds:
        if k not in FIXED_KINDS and not TIME_RE.fullmatch(k):
            raise ValueError("kinds among %s or times such as 60s"
                             % ", ".join(FIXED_KINDS))
    return kinds


def command_of(kind):
    if kind in FIXED_KINDS:
        return FIXED_KINDS[kind]
    return SWEEP + SMALL_GRID + ["--duration", kind]


def measure(pairs, cpu, build, kinds, save):
    """{kind: [(seconds, output) of each run]}, the kinds' pairs
    interleaved. A run that fails counts with what it wrote, as a slowed
    one does."""
    runs = {kind: [] for kind in kinds}
    for p in range(pairs):
        for kind in kinds:
            command = command_of(kind)
            for r in "ab":
                seconds, done = benchlib.timed(benchlib.pinned(
                    cpu, [os.path.join(build, command[0])] + command[1:]),
                    check=False)
                runs[kind].append((seconds, done.stdout))
                if save:
                    with open(os.path.join(save, "%s-%d%s.out"
                                           % (kind, p + 1, r)), "w") as f:
                        f.write(done.stdout)
    return runs


def cache_cells(text, name):
    """The first table's cells of the cache-resident rows, row by row."""
    surface = benchlib.result(text, name).surfaces[0]
    rows = dict(zip(surface.labels, surface.values))
    return [x for label in CACHE_ROWS for x in rows[label]]


def json_cells(text):
    """The JSON's cells of the cache-resident rows, row by row."""
    cells = {(row_label(c["size_bytes"]), c["stride"]): c
             for c in json.loads(text)["cells"]}
    return [cells[k] for k in sorted(cells, key=lambda k: (
        CACHE_ROWS.index(k[0]), k[1])) if k[0] in CACHE_ROWS]


def trimmed_mean(values):
    values = sorted(values)
    cut = int(TRIM * len(values))
    return statistics.mean(values[cut:len(values) - cut])


# Figures of a cell's passes to compare with the median it reports.
FIGURES = {"fastest pass": max, "trimmed mean": trimmed_mean,
           "median of passes": statistics.median,
           "a fifth reach": lambda v: sorted(v, reverse=True)[
               len(v) // 5 - 1] if len(v) >= 10 else statistics.median(v)}


def differences(outputs, kind):
    """|a - b| / mean(a, b) for every cache-resident cell of every pair."""
    return figure_differences([cache_cells(text, "%s run %d" % (kind, k + 1))
                               for k, text in enumerate(outputs)])


def figure_differences(figures):
    """|a - b| / mean(a, b) for every cell of every pair of runs' figures."""
    d = []
    for p in range(0, len(figures) - 1, 2):
        d += [abs(x - y) / ((x + y) / 2)
              for x, y in zip(figures[p], figures[p + 1])]
    return d


def percentile(values, share):
    values = sorted(values)
    return values[min(len(values) - 1, int(share * len(values)))]


def agreement(d):
    return "median %.1f %%, %dth percentile %.1f %% (%d cells)" % (
        100 * statistics.median(d), 100 * TAIL, 100 * percentile(d, TAIL),
        len(d))


def cycle_lines(outputs):
    """The pairs' difference per core cycle, and each pair's two core
    clocks: where the clock moved, MB/s differ and bytes per cycle need
    not."""
    runs = [json_cells(text) for text in outputs]
    d = figure_differences([[c["bytes_per_cycle"] for c in cells]
                            for cells in runs])
    clocks = [statistics.median(c["core_mhz"] for c in cells)
              for cells in runs]
    pairs = ["%.0f and %.0f" % (clocks[p], clocks[p + 1])
             for p in range(0, len(clocks) - 1, 2)]
    return ["  %-20s %s" % ("per core cycle", agreement(d)),
            "  core clock of each pair (MHz): %s" % "; ".join(pairs)]


def passes_lines(kind, outputs):
    """For a kind with passes: other figures of the passes against the
    reported one, what was re-measured, settled and two-valued, and how
    far the core clock moved."""
    runs = [json_cells(text) for text in outputs]
    lines = ["  %-20s %s" % (name, agreement(figure_differences(
        [[f(c["pass_figures"]) for c in cells] for cells in runs])))
        for name, f in FIGURES.items()]
    cells = [c for r in runs for c in r]
    clocks = [c["core_mhz"] for c in cells]
    passes = [c["passes"] for c in cells]
    lines.append(
        "  passes per cell %d to %d (median %d); %d of %d cells settled, %d "
        "two-valued; core clock %.0f to %.0f MHz (%.1f %%)"
        % (min(passes), max(passes), statistics.median(passes),
           sum(c["settled"] for c in cells), len(cells),
           sum(bool(c.get("modes")) for c in cells), min(clocks), max(clocks),
           100 * (max(clocks) - min(clocks)) / statistics.median(clocks)))
    return lines


def main():
    pairs, cpu, build, kinds, save = benchlib.arguments(
        __doc__, [(3, benchlib.count), (4, benchlib.cpu), ("build", str),
                  (kinds_of(DEFAULT_KINDS), kinds_of), (None, str)])
    if save:
        os.makedirs(save, exist_ok=True)
    runs = measure(pairs, cpu, build, kinds, save)
    for kind in kinds:
        outputs = [text for _, text in runs[kind]]
        print("%-10s %s; run %.1f s" % (
            kind, agreement(differences(outputs, kind)),
            statistics.median(s for s, _ in runs[kind])))
        if kind != "talvoren":
            print("\n".join(cycle_lines(outputs)))
        if kind != "talvoren" and kind not in ("sweep", "sweep4m"):
            print("\n".join(passes_lines(kind, outputs)))


if __name__ == "__main__":
    main()
