#!/usr/bin/python3
"""Aggregate stride-1 read throughput of every core, each thread with its own
working set well past the last-level cache: talvoren-sweep, likwid-bench's
scalar load kernel (Debian's likwid) with the same threads and total size,
and a plain multi-threaded scalar loop (team_bench); interleaved, medians
of RUNS. Also the private-cache scaling, all cores against one, of the
sweep and of the plain loop: where the plain loop does not scale either,
the machine's cores share more than the topology shows (a guest's vCPUs
on one physical core, say).

Usage: bench/all_cores.py [RUNS] [SIZE_PER_THREAD] [BUILD_DIR]"""

import csv
import os
import re
import shutil

import benchlib
from talvoren_plot.table import GIB, KIB, MIB, row_label

SIZE_SUFFIXES = {"k": KIB, "m": MIB, "g": GIB}
PRIVATE_BYTES = [16 * KIB << i for i in range(5)]  # per thread, to 256k
PRIVATE_SIZES = "%s-%s" % (row_label(PRIVATE_BYTES[0]),
                           row_label(PRIVATE_BYTES[-1]))
OTHER_TOOL = "likwid-bench"
TOOL_FIGURE = re.compile(r"^MByte/s:\s+(\S+)", re.MULTILINE)
PLAIN = "PlainThreadedRead"


def size_bytes(text):
    """'256m' -> bytes, as the sweep's --sizes reads it."""
    if text[-1:] not in SIZE_SUFFIXES or not text[:-1].isdigit():
        raise ValueError("a size such as 256m")
    return int(text[:-1]) * SIZE_SUFFIXES[text[-1]]


def size_argument(text):
    size_bytes(text)
    return text


def sweep(build, *options):
    """The sweep's result with the options, as the plot tool reads it."""
    done = benchlib.run([os.path.join(build, "talvoren-sweep"), "--quiet"]
                        + list(options))
    return benchlib.result(done.stdout, "talvoren-sweep " + " ".join(options))


def plain_loop(build, pattern):
    """[(threads, bytes per thread, MB/s as printed)] of team_bench's plain
    loop runs that match the pattern."""
    done = benchlib.run([os.path.join(build, "bench", "team_bench"),
                         "--benchmark_format=csv",
                         "--benchmark_filter=%s/%s/" % (PLAIN, pattern)])
    figures = []
    for row in csv.reader(done.stdout.splitlines()):
        if row and PLAIN in row[0]:
            _, threads, size = row[0].split("/")[:3]
            figures.append((int(threads), int(size), row[-1]))
    return figures


def tool_figures(threads, per_thread):
    """The other tool's figures for its load kernel over the same threads
    and total size; none where it is not installed."""
    if shutil.which(OTHER_TOOL) is None:
        return []
    done = benchlib.run([OTHER_TOOL, "-t", "load", "-w", "N:%dkB:%d"
                         % (per_thread * threads // KIB, threads)])
    return TOOL_FIGURE.findall(done.stdout)


def past_the_l3(runs, size, threads, build):
    """Each way's runs past the last-level cache, interleaved, and their
    medians against the sweep's."""
    per_thread = size_bytes(size)
    sweep_runs, tool_runs, plain_runs = [], [], []
    for _ in range(runs):
        result = sweep(build, "--threads", "all", "--sizes", size,
                       "--strides", "1", "--format", "csv")
        sweep_runs.append(str(result.surfaces[0].values[0][0]))
        tool_runs += tool_figures(threads, per_thread)
        plain_runs += [mb_s for _, _, mb_s in
                       plain_loop(build, "%d/%d" % (threads, per_thread))]
    s, tool, plain = (benchlib.median([float(x) for x in figures])
                      for figures in (sweep_runs, tool_runs, plain_runs))
    print("%s threads, stride 1, past the L3 (MB/s, median):" % threads)
    print("  talvoren-sweep   %.0f   (runs: %s)" % (s, " ".join(sweep_runs)))
    if tool:
        print("  %s load %.0f  (runs: %s)  sweep / likwid %.3f"
              % (OTHER_TOOL, tool, " ".join(tool_runs), s / tool))
    if plain:
        print("  plain scalar loop %.0f  (runs: %s)  sweep / plain %.3f"
              % (plain, " ".join(plain_runs), s / plain))
    else:
        print("  plain scalar loop: measured at 256m per thread only")


def private_scaling(runs, threads, build):
    """{(who, threads, bytes per thread): [MB/s of each run]} at the
    private caches' sizes, one thread and all, the runs interleaved."""
    figures = {}
    pattern = "(1|%d)/(%s)" % (threads, "|".join(map(str, PRIVATE_BYTES)))
    for _ in range(runs):
        result = sweep(build, "--threads", "1,%d" % threads, "--sizes",
                       PRIVATE_SIZES, "--strides", "1", "--format", "csv")
        cells = [("sweep", s.threads, size, mb_s) for s in result.surfaces
                 for size, mb_s in zip(s.sizes, s.column(1))]
        cells += [("plain", t, size, float(mb_s))
                  for t, size, mb_s in plain_loop(build, pattern)]
        for who, t, size, mb_s in cells:
            figures.setdefault((who, t, size), []).append(mb_s)
    return figures


def print_scaling(figures):
    """Each size's all-core median against the threads times the one-thread
    median, the sweep's first, largest sizes first."""
    for (who, t, size), values in sorted(
            figures.items(), key=lambda kv: (kv[0][0] != "sweep",
                                             -kv[0][2])):
        if t == 1:
            continue
        one = benchlib.median(figures[(who, 1, size)])
        many = benchlib.median(values)
        print("  %s, %d KiB per thread: %d threads %.0f MB/s = %.2f x threads "
              "x one thread (%.0f), medians of %d"
              % ("talvoren-sweep" if who == "sweep" else "plain loop",
                 size // KIB, t, many, many / (t * one), one, len(values)))


def main():
    runs, size, build = benchlib.arguments(__doc__, [
        (3, benchlib.count), ("256m", size_argument), ("build", str)])
    threads = sweep(build, "--threads", "all", "--sizes", "16k", "--strides",
                    "1", "--format", "json").surfaces[0].threads
    past_the_l3(runs, size, threads, build)
    print_scaling(private_scaling(runs, threads, build))


if __name__ == "__main__":
    main()
