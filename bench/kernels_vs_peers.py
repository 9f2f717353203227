#!/usr/bin/python3
"""The sweep's 256-bit kernels, one thread pinned to CPU, against two
references, interleaved, medians of RUNS each:

- read-avx2 at 16 KiB, stride 1, in bytes per core cycle, against a plain
  unrolled 256-bit read loop (bench/avx2_peak), the load ports' limit;
- each kernel at 16 KiB, 256 KiB, 4 MiB and 256 MiB, stride 1, in MB/s,
  against likwid-bench's kernel of that kind (Debian's likwid; apt-get
  install -y likwid), whose sizes count every array of a copy as the
  sweep's working set does, in kB of 1000 bytes (16kB against 16 KiB).

A core that has idled runs slower for some tens of milliseconds, and the
sweep sleeps a tenth of a second to measure the counter's rate before its
first cell: so the sweep's cell is the median of three passes (--repeat
3) over a grid that starts at sixteen times the size (at most 256 MiB),
as a default sweep reaches its small sizes, and likwid-bench starts after
a tenth of a second of avx2_peak on the same CPU.

Usage: bench/kernels_vs_peers.py [RUNS] [CPU] [BUILD_DIR]"""

import os
import re

import benchlib
from talvoren_plot.table import KIB, MIB, row_label

OTHER_TOOL = "likwid-bench"
TOOL_FIGURE = re.compile(r"^MByte/s:\s+(\S+)", re.MULTILINE)
PEAK_FIGURE = re.compile(r"^bytes_per_core_cycle (\S+)$", re.MULTILINE)
PAIRS = [("read-avx2", "load_avx"), ("write-avx2", "store_avx"),
         ("write-nt", "store_mem_avx"), ("copy-avx2", "copy_avx"),
         ("copy-nt", "copy_mem_avx")]
# (the sweep's size, the other tool's size of the same working set)
SIZES = [("16k", "16kB"), ("256k", "256kB"), ("4m", "4MB"),
         ("256m", "256MB")]
WARM_UP_SAMPLES = "20000"
WARM_UP_FACTOR = 16
WARM_UP_LIMIT = 256 * MIB


def size_bytes(text):
    return int(text[:-1]) * {"k": KIB, "m": MIB}[text[-1]]


def warm(build, cpu, command):
    """command on cpu right after the warm-up there."""
    peak = os.path.join(build, "bench", "avx2_peak")
    return benchlib.pinned(cpu, ["sh", "-c", '"$0" "$1" >/dev/null && shift && exec '
                                 '"$@"', peak, WARM_UP_SAMPLES] + command)


def sweep_figure(build, cpu, kernel, size, *options):
    """The stride-1 figure of the working set size, the smallest of its
    sweep."""
    largest = min(size_bytes(size) * WARM_UP_FACTOR, WARM_UP_LIMIT)
    command = benchlib.pinned(cpu, [
        os.path.join(build, "talvoren-sweep"), "--quiet", "--kernel", kernel,
        "--sizes", "%s-%s" % (size, row_label(max(largest,
                                                  size_bytes(size)))),
        "--strides", "1", "--repeat", "3", "--format", "csv"]
        + list(options))
    done = benchlib.run(command)
    result = benchlib.result(done.stdout, " ".join(command))
    return result.surfaces[0].column(1)[-1]


def peak_figure(build, cpu):
    done = benchlib.run(benchlib.pinned(
        cpu, [os.path.join(build, "bench", "avx2_peak")]))
    found = PEAK_FIGURE.search(done.stdout)
    if not found:
        benchlib.fail("avx2_peak printed no figure, expected "
                      "bytes_per_core_cycle N")
    return float(found.group(1))


def tool_figure(build, cpu, kernel, size):
    done = benchlib.run(warm(build, cpu, [OTHER_TOOL, "-t", kernel, "-w",
                                          "N:%s:1" % size]))
    found = TOOL_FIGURE.search(done.stdout)
    if not found:
        benchlib.fail("%s -t %s printed no MByte/s line" % (OTHER_TOOL, kernel))
    return float(found.group(1))


def report(label, ours, theirs, unit):
    a, b = benchlib.median(ours), benchlib.median(theirs)
    print("%-34s %9.2f %9.2f  %5.3f  %s | %s" % (
        label, a, b, a / b, " ".join("%.1f" % x for x in ours),
        " ".join("%.1f" % x for x in theirs)))


def port_limit(runs, cpu, build):
    ours, plain = [], []
    for _ in range(runs):
        ours.append(sweep_figure(build, cpu, "read-avx2", "16k",
                                 "--unit", "bytes-per-cycle"))
        plain.append(peak_figure(build, cpu))
    print("%-34s %9s %9s  %5s  runs" % ("bytes per core cycle", "sweep",
                                         "plain", "ratio"))
    report("read-avx2 16k s1 vs plain loop", ours, plain, "B/cycle")


def against_the_tool(runs, cpu, build):
    print("%-34s %9s %9s  %5s  runs" % ("MB/s", "sweep", OTHER_TOOL,
                                         "ratio"))
    for size, tool_size in SIZES:
        for kernel, other in PAIRS:
            ours, theirs = [], []
            for _ in range(runs):
                ours.append(sweep_figure(build, cpu, kernel, size))
                theirs.append(tool_figure(build, cpu, other, tool_size))
            report("%s %s vs %s" % (size, kernel, other), ours, theirs,
                   "MB/s")


def main():
    runs, cpu, build = benchlib.arguments(__doc__, [
        (3, benchlib.count), (2, benchlib.cpu), ("build", str)])
    port_limit(runs, cpu, build)
    benchlib.skip_without(OTHER_TOOL, "apt-get install -y likwid")
    against_the_tool(runs, cpu, build)


if __name__ == "__main__":
    main()
