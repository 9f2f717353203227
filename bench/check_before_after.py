#!/usr/bin/python3
"""Whether the check of every kernel's work after each cell moves the timed
figures: two builds of talvoren-sweep (BEFORE without the check, AFTER
with it) run the same grid, pinned to CPUS, interleaved (the order swapped
every round), ROUNDS times each. Prints, per kernel, thread count and
working set, the median MB/s and bytes per core cycle (each cell's own
core clock) of each build and AFTER's over BEFORE's; the median of those
ratios over every cell; and the median wall time of a whole run of each.
The same build as both (an A/A run) shows the machine's own spread.

Usage: bench/check_before_after.py BEFORE AFTER [ROUNDS] [CPUS] [KERNELS] [SIZES] [THREADS]"""

import collections
import json

import benchlib

DEFAULT_KERNELS = ("read,read-avx512,write-avx512,copy-avx512,triad-avx512,"
                   "triad-nt-avx512")


def grid(sizes, kernels, threads):
    return ["--quiet", "--format", "json", "--kernel", kernels, "--sizes",
            sizes, "--strides", "1", "--threads", threads]


def cells(text):
    """(kernel, threads, size) to (MB/s, bytes per core cycle)."""
    try:
        return {(c["kernel"], c["threads"], c["size_bytes"]):
                (c["mb_s"], c["bytes_per_cycle"])
                for c in json.loads(text)["cells"]}
    except (ValueError, KeyError, TypeError):
        benchlib.fail("a run wrote no cells, expected a JSON result")


def main():
    before, after, rounds, cpus, kernels, sizes, threads = benchlib.arguments(
        __doc__, [(None, str), (None, str), (5, benchlib.count), ("2", str),
                  (DEFAULT_KERNELS, str), ("16k-64m", str), ("1", str)])
    if before is None or after is None:
        benchlib.fail("expected BEFORE and AFTER", benchlib.EXIT_USAGE)
    figures = {before: collections.defaultdict(list),
               after: collections.defaultdict(list)}
    seconds = {before: [], after: []}
    for r in range(rounds):
        for build in ([before, after] if r % 2 == 0 else [after, before]):
            took, done = benchlib.timed(
                ["taskset", "-c", cpus, build] + grid(sizes, kernels, threads))
            seconds[build].append(took)
            for key, figure in cells(done.stdout).items():
                figures[build][key].append(figure)
    ratios = []
    print("%-16s %3s %10s %11s %11s %7s %7s %7s %6s" % (
        "kernel", "thr", "size", "before_mb_s", "after_mb_s", "ratio",
        "b_B/cyc", "a_B/cyc", "ratio"))
    for key in sorted(figures[before], key=lambda k: (k[0], k[1], -k[2])):
        b, a = figures[before][key], figures[after][key]
        bm, am = (benchlib.median([f[0] for f in b]),
                  benchlib.median([f[0] for f in a]))
        bc, ac = (benchlib.median([f[1] for f in b]),
                  benchlib.median([f[1] for f in a]))
        print("%-16s %3d %10d %11.0f %11.0f %7.3f %7.2f %7.2f %6.3f" % (
            key[0], key[1], key[2], bm, am, am / bm, bc, ac, ac / bc))
        ratios.append((am / bm, ac / bc))
    print("median ratio over %d cells: MB/s %.3f, bytes per core cycle %.3f"
          % (len(ratios), benchlib.median([r[0] for r in ratios]),
             benchlib.median([r[1] for r in ratios])))
    print("wall seconds, median of %d: before %.1f, after %.1f" % (
        rounds, benchlib.median(seconds[before]),
        benchlib.median(seconds[after])))


if __name__ == "__main__":
    main()
