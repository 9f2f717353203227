#!/usr/bin/python3
"""All-core throughput of talvoren-sweep's team against likwid-bench (Debian's
likwid) with the same threads and working set per thread, stride 1: each
sweep kernel against the likwid kernel that makes the same accesses, every
size per thread, RUNS interleaved runs of each program, medians. An earlier
sweep binary, when given, runs interleaved too (the read kernel only, as it
has no --kernel). likwid's working set is the total over its threads, both
arrays for a copy, as the sweep's is per thread with both halves.

Usage: bench/window_vs_likwid.py [RUNS] [KERNELS] [SIZES] [BUILD_DIR] [EARLIER_SWEEP]"""

import os
import re
import shutil

import benchlib
from talvoren_plot.table import GIB, KIB, MIB

OTHER_TOOL = "likwid-bench"
INSTALL = "apt-get install -y likwid"
TOOL_FIGURE = re.compile(r"^MByte/s:\s+(\S+)", re.MULTILINE)
SIZE_SUFFIXES = {"k": KIB, "m": MIB, "g": GIB}
# The likwid kernel making each sweep kernel's accesses.
PEERS = {"read": "load", "read-avx2": "load_avx", "write-avx2": "store_avx",
         "write-nt": "store_mem_avx", "copy-avx2": "copy_avx",
         "copy-nt": "copy_mem_avx"}
GOAL = 0.95


def size_bytes(text):
    """'64m' -> bytes, as the sweep's --sizes reads it."""
    if text[-1:] not in SIZE_SUFFIXES or not text[:-1].isdigit():
        raise ValueError("a size such as 64m")
    return int(text[:-1]) * SIZE_SUFFIXES[text[-1]]


def sizes_argument(text):
    for size in text.split(","):
        size_bytes(size)
    return text.split(",")


def kernels_argument(text):
    if text == "all":
        return list(PEERS)
    for k in text.split(","):
        if k not in PEERS:
            raise ValueError("kernels among %s, or all" % ",".join(PEERS))
    return text.split(",")


def sweep_figure(program, kernel, size):
    """MB/s of every core's stride-1 cell, or None where the program has
    no such kernel."""
    options = ["--quiet", "--threads", "all", "--sizes", size, "--strides",
               "1", "--format", "csv"]
    if kernel != "read":
        options += ["--kernel", kernel]
    done = benchlib.run([program] + options)
    result = benchlib.result(done.stdout, os.path.basename(program))
    return result.surfaces[0].values[0][0], result.surfaces[0].threads


def tool_figure(kernel, threads, size):
    done = benchlib.run([OTHER_TOOL, "-t", PEERS[kernel], "-w", "N:%dB:%d"
                         % (size_bytes(size) * threads, threads)])
    figures = TOOL_FIGURE.findall(done.stdout)
    if not figures:
        benchlib.fail("%s -t %s printed no MByte/s" % (OTHER_TOOL,
                                                       PEERS[kernel]))
    return float(figures[0])


def cell(runs, kernel, size, sweep, earlier):
    """{who: [MB/s of each run]}, the programs interleaved run by run."""
    figures = {"sweep": [], "earlier": [], "likwid": []}
    for _ in range(runs):
        mb_s, threads = sweep_figure(sweep, kernel, size)
        figures["sweep"].append(mb_s)
        if earlier and kernel == "read":
            figures["earlier"].append(sweep_figure(earlier, kernel, size)[0])
        figures["likwid"].append(tool_figure(kernel, threads, size))
    return figures, threads


def show(kernel, size, threads, figures):
    s, tool = (benchlib.median(figures[w]) for w in ("sweep", "likwid"))
    line = "%-10s %-13s %5s %3d  %9.0f  %9.0f  %5.3f%s" % (
        kernel, PEERS[kernel], size, threads, s, tool, s / tool,
        "" if s / tool >= GOAL else " <")
    if figures["earlier"]:
        e = benchlib.median(figures["earlier"])
        line += "   earlier %9.0f  %5.3f" % (e, e / tool)
    print(line, flush=True)
    for who in ("sweep", "earlier", "likwid"):
        if figures[who]:
            print("    %-7s runs: %s" % (who, " ".join(
                "%.0f" % x for x in figures[who])), flush=True)


def main():
    runs, kernels, sizes, build, earlier = benchlib.arguments(__doc__, [
        (3, benchlib.count), (["read"], kernels_argument),
        (["16k", "256k", "64m"], sizes_argument), ("build", str), ("", str)])
    if shutil.which(OTHER_TOOL) is None:
        benchlib.fail("%s is missing; install it with: %s" % (OTHER_TOOL,
                                                              INSTALL))
    sweep = os.path.join(build, "talvoren-sweep")
    print("kernel     likwid        size thr  sweep MB/s likwid MB/s ratio"
          " (goal %.2f, medians of %d)" % (GOAL, runs))
    for kernel in kernels:
        for size in sizes:
            figures, threads = cell(runs, kernel, size, sweep, earlier)
            show(kernel, size, threads, figures)


if __name__ == "__main__":
    main()
