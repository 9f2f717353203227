#!/usr/bin/python3
"""talvoren-sweep with its defaults against talvoren, interleaved, pinned to
one core: per pair of runs the geometric mean of the stride-1 cells'
ratio (sweep / talvoren) and of the run times; then the medians.

Usage: bench/sweep_vs_talvoren.py [RUNS] [CPU] [BUILD_DIR]"""

import math
import os
import statistics

import benchlib

PROGRAMS = ("talvoren", "talvoren-sweep")


def stride_one(text, name):
    """{row label: stride-1 figure} of the output's first table."""
    surface = benchlib.result(text, name).surfaces[0]
    return dict(zip(surface.labels, surface.column(1)))


def one_pair(run, cpu, build):
    """(stride-1 figures, seconds) of each program, one run after the
    other."""
    pair = []
    for program in PROGRAMS:
        seconds, done = benchlib.timed(benchlib.pinned(
            cpu, [os.path.join(build, program)]))
        pair.append((stride_one(done.stdout, "%s run %d" % (program, run)),
                     seconds))
    return pair


def main():
    runs, cpu, build = benchlib.arguments(
        __doc__, [(3, benchlib.count), (2, benchlib.cpu), ("build", str)])
    pairs = [one_pair(i, cpu, build) for i in range(1, runs + 1)]
    ratios, times = [], []
    for i, ((a, ta), (b, tb)) in enumerate(pairs, start=1):
        common = [k for k in a if k in b]
        # The geometric mean, so that a row twice as fast and one half as
        # fast cancel.
        g = math.exp(statistics.mean(math.log(b[k] / a[k]) for k in common))
        ratios.append(g)
        times.append(tb / ta)
        print("run %d: stride-1 geometric-mean ratio %.3f over %d rows; "
              "run time %.1f s against %.1f s (%.2fx)"
              % (i, g, len(common), tb, ta, tb / ta))
    print("median: stride-1 ratio %.3f, run-time ratio %.2f"
          % (statistics.median(ratios), statistics.median(times)))


if __name__ == "__main__":
    main()
