#!/usr/bin/python3
"""talvoren-sweep against likwid-bench (Debian's likwid) with the same
threads and working set per thread, stride 1: each sweep kernel against
the likwid kernel that makes the same accesses, every size per thread and
thread count, RUNS runs of each program interleaved (likwid, the earlier
sweep when given, this sweep; then again), medians.

The same bytes on both sides: a kernel's every load and store counted
once, none for write-allocate (likwid's data volume: 8 bytes an element
for load, 16 for copy, 24 for stream's two loads and store; the sweep's
credited bytes: every access of every stream). likwid's working set is
the total over its threads and both arrays of a copy, all three of a
stream, as the sweep's is per thread with every stream. Each rounds a
thread's share down to whole steps (16 KiB a thread: likwid's stream
takes 16128 bytes, the sweep's triad 16320, both loads 16384); the line
shows likwid's.

Bytes per core cycle beside MB/s, of the whole team: the sweep's own
figure (its core clock measured with the cell), and likwid's MB/s over
the median core clock of the sweep's runs of the same cell, which ran
beside it on the same CPUs. One thread: both pinned to CPU (taskset);
all: the sweep places and pins a thread on every core, likwid one on
every CPU of its domain.

Usage: bench/window_vs_likwid.py [RUNS] [KERNELS] [SIZES] [THREADS] [CPU] [BUILD_DIR] [EARLIER_BUILD]"""

import json
import os
import re

import benchlib
from talvoren_plot.table import GIB, KIB, MIB

OTHER_TOOL = "likwid-bench"
INSTALL = "apt-get install -y likwid"
TOOL_FIGURE = re.compile(r"^MByte/s:\s+(\S+)", re.MULTILINE)
TOOL_SHARE = re.compile(r"^Size per thread:\s+(\d+)", re.MULTILINE)
SIZE_SUFFIXES = {"k": KIB, "m": MIB, "g": GIB}
# The likwid kernel making each sweep kernel's accesses.
PEERS = {"read": "load", "read-avx2": "load_avx", "write-avx2": "store_avx",
         "write-nt": "store_mem_avx", "copy-avx2": "copy_avx",
         "copy-nt": "copy_mem_avx", "read-avx512": "load_avx512",
         "write-avx512": "store_avx512", "copy-avx512": "copy_avx512",
         "triad": "stream", "triad-avx2": "stream_avx",
         "triad-avx512": "stream_avx512"}
GOAL = 1.0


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


def threads_argument(text):
    for t in text.split(","):
        if t not in ("1", "all"):
            raise ValueError("1, all or 1,all")
    return text.split(",")


class Cell:
    """One kernel, size per thread and thread count: where it runs and
    what each program measured of it, run by run."""

    def __init__(self, kernel, size, threads, cpu):
        self.kernel, self.size, self.threads, self.cpu = (kernel, size,
                                                          threads, cpu)
        self.count = 1 if threads == "1" else None  # threads, once known
        self.runs = {"sweep": [], "earlier": [], "likwid": []}
        self.core_mhz = []  # the sweep's, for likwid's bytes a cycle
        self.tool_share = None

    def pinned(self, command):
        return benchlib.pinned(self.cpu, command) if self.threads == "1" \
            else command


def sweep_figure(program, cell):
    """(MB/s, bytes per core cycle, core MHz, threads) of the cell."""
    options = ["--quiet", "--kernel", cell.kernel, "--sizes",
               "%s-%s" % (cell.size, cell.size), "--strides", "1",
               "--format", "json"]
    if cell.threads == "all":
        options += ["--threads", "all"]
    done = benchlib.run(cell.pinned([program] + options))
    try:
        c = json.loads(done.stdout)["cells"][0]
        return c["mb_s"], c["bytes_per_cycle"], c["core_mhz"], c["threads"]
    except (ValueError, KeyError, IndexError):
        benchlib.fail("%s wrote no cell, expected one" % program)


def tool_figure(cell):
    """likwid's MB/s of the cell, and the bytes a thread it took."""
    workgroup = "N:%dB:%d" % (size_bytes(cell.size) * cell.count, cell.count)
    done = benchlib.run(cell.pinned([OTHER_TOOL, "-t", PEERS[cell.kernel],
                                     "-w", workgroup]))
    figure, share = (TOOL_FIGURE.search(done.stdout),
                     TOOL_SHARE.search(done.stdout))
    if not figure or not share:
        benchlib.fail("%s -t %s printed no MByte/s or Size per thread line"
                      % (OTHER_TOOL, PEERS[cell.kernel]))
    return float(figure.group(1)), int(share.group(1))


def measure(cell, runs, sweep, earlier):
    """Every program's runs of the cell, interleaved: peer, old, new."""
    for _ in range(runs):
        if cell.count is None:  # the sweep's team, for likwid's; untimed
            cell.count = sweep_figure(sweep, cell)[3]
        mb_s, cell.tool_share = tool_figure(cell)
        cell.runs["likwid"].append((mb_s, None))
        if earlier:
            cell.runs["earlier"].append(sweep_figure(earlier, cell)[:2])
        mb_s, per_cycle, core_mhz, _ = sweep_figure(sweep, cell)
        cell.runs["sweep"].append((mb_s, per_cycle))
        cell.core_mhz.append(core_mhz)


def medians(cell, who):
    """(MB/s, bytes per core cycle) medians of one program's runs."""
    mb_s = benchlib.median([r[0] for r in cell.runs[who]])
    if who == "likwid":
        return mb_s, mb_s / benchlib.median(cell.core_mhz)
    return mb_s, benchlib.median([r[1] for r in cell.runs[who]])


def show(cell):
    tool_mb_s, tool_per_cycle = medians(cell, "likwid")
    line = "%-13s %-14s %4s %3d %6d" % (cell.kernel, PEERS[cell.kernel],
                                       cell.size, cell.count,
                                       cell.tool_share)
    line += "  %10.0f %7.1f" % (tool_mb_s, tool_per_cycle)
    for who in ("earlier", "sweep"):
        if cell.runs[who]:
            mb_s, per_cycle = medians(cell, who)
            line += "  %10.0f %7.1f %5.3f%s" % (
                mb_s, per_cycle, mb_s / tool_mb_s,
                "" if who == "earlier" or mb_s / tool_mb_s >= GOAL else " <")
    print(line, flush=True)
    for who in ("likwid", "earlier", "sweep"):
        if cell.runs[who]:
            print("    %-7s MB/s: %s" % (who, " ".join(
                "%.0f" % r[0] for r in cell.runs[who])), flush=True)


def main():
    runs, kernels, sizes, threads, cpu, build, earlier = benchlib.arguments(
        __doc__, [(5, benchlib.count), (["read-avx512", "triad-avx512"],
                                        kernels_argument),
                  (["16k", "1m", "64m"], sizes_argument),
                  (["1", "all"], threads_argument), (2, benchlib.cpu),
                  ("build", str), ("", str)])
    benchlib.skip_without(OTHER_TOOL, INSTALL)
    sweep = os.path.join(build, "talvoren-sweep")
    earlier = os.path.join(earlier, "talvoren-sweep") if earlier else ""
    print("MB/s and bytes per core cycle of the whole team, medians of %d;"
          " ratio to likwid (goal %.2f)" % (runs, GOAL))
    print("kernel        likwid         size thr bytes/thr  likwid MB/s B/cyc"
          + ("  earlier MB/s B/cyc ratio" if earlier else "")
          + "    sweep MB/s B/cyc ratio")
    for t in threads:
        for kernel in kernels:
            for size in sizes:
                cell = Cell(kernel, size, t, cpu)
                measure(cell, runs, sweep, earlier)
                show(cell)


if __name__ == "__main__":
    main()
