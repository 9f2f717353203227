#!/usr/bin/python3
"""The 512-bit kernels and the triads beside the 256-bit kernels and plain
loops, interleaved, medians of RUNS each (no peer tool is installed here:
the references are plain loops of our own, bench/wide_peak):

- at 16 KiB, one thread pinned to CPU, stride 1, in bytes per core cycle:
  read-avx512 (the sweep's cell) against a plain unrolled 512-bit load
  loop and against read-avx2; the kernels' own loops in the plain loop's
  harness (wide_peak ... kernel) beside them, which tells the kernel from
  the sweep's measurement of it;
- every 512-bit kernel, the triads and their 256-bit twins at 16k, 256k,
  4m and 64m on one thread pinned to CPU, and at 16k, 256k and 64m per
  thread on all cores, stride 1, in MB/s and bytes per core cycle beside
  it (each cell's own core clock).

The limits this machine's cores document: two 64-byte loads and one
64-byte store a core cycle (128 bytes a cycle read, 64 written).

Usage: bench/wide_kernels.py [RUNS] [CPU] [BUILD_DIR]"""

import json
import os

import benchlib

KERNELS = ["read-avx512", "read-avx2", "write-avx512", "write-avx2",
           "write-nt-avx512", "write-nt", "copy-avx512", "copy-avx2",
           "copy-nt-avx512", "copy-nt", "triad", "triad-avx2",
           "triad-avx512", "triad-nt-avx512", "triad-nt-avx2"]
ONE_THREAD_SIZES = ["16k", "256k", "4m", "64m"]
ALL_CORES_SIZES = ["16k", "256k", "64m"]
CELL_TIME = "1s"


def sweep_cell(build, kernel, size, cpu=None, repeat="1"):
    """(MB/s, bytes per core cycle) of the stride-1 cell of one size: one
    thread pinned to cpu, or every core when cpu is None."""
    command = [os.path.join(build, "talvoren-sweep"), "--quiet",
               "--kernel", kernel, "--sizes", "%s-%s" % (size, size),
               "--strides", "1", "--repeat", repeat, "--cell-time",
               CELL_TIME, "--format", "json"]
    command = (benchlib.pinned(cpu, command) if cpu is not None
               else command + ["--threads", "all"])
    done = benchlib.run(command)
    try:
        cell = json.loads(done.stdout)["cells"][0]
        return cell["mb_s"], cell["bytes_per_cycle"]
    except (ValueError, KeyError, IndexError):
        benchlib.fail("%s wrote no cell, expected one" % " ".join(command))


def plain(build, cpu, width, *mode):
    done = benchlib.run(benchlib.pinned(
        cpu, [os.path.join(build, "bench", "wide_peak"), width] + list(mode)))
    words = done.stdout.split()
    if len(words) != 2 or words[0] != "bytes_per_core_cycle":
        benchlib.fail("wide_peak printed %r, expected bytes_per_core_cycle N"
                      % done.stdout)
    return float(words[1])


def show(label, values):
    print("%-44s %8.2f   %s" % (label, benchlib.median(values),
                                " ".join("%.1f" % v for v in values)))


def load_ports(runs, cpu, build):
    figures = {k: [] for k in ("sweep512", "plain512", "kernel512",
                               "sweep256", "plain256", "kernel256")}
    for _ in range(runs):
        figures["sweep512"].append(
            sweep_cell(build, "read-avx512", "16k", cpu, "3")[1])
        figures["plain512"].append(plain(build, cpu, "512"))
        figures["kernel512"].append(plain(build, cpu, "512", "kernel"))
        figures["sweep256"].append(
            sweep_cell(build, "read-avx2", "16k", cpu, "3")[1])
        figures["plain256"].append(plain(build, cpu, "256"))
        figures["kernel256"].append(plain(build, cpu, "256", "kernel"))
    print("16 KiB, stride 1, CPU %d: bytes per core cycle (median, runs)"
          % cpu)
    show("read-avx512, the sweep's cell", figures["sweep512"])
    show("plain 512-bit load loop", figures["plain512"])
    show("read-avx512's loop in the plain harness", figures["kernel512"])
    show("read-avx2, the sweep's cell", figures["sweep256"])
    show("plain 256-bit load loop", figures["plain256"])
    show("read-avx2's loop in the plain harness", figures["kernel256"])
    m = {k: benchlib.median(v) for k, v in figures.items()}
    print("ratios: read-avx512 / plain 512 %.3f, read-avx512 / read-avx2 "
          "%.3f, plain 512 / plain 256 %.3f, read-avx512 kernel / plain "
          "512 %.3f" % (m["sweep512"] / m["plain512"],
                        m["sweep512"] / m["sweep256"],
                        m["plain512"] / m["plain256"],
                        m["kernel512"] / m["plain512"]))


def kernels_at(runs, build, cpu, sizes, label):
    cells = {(k, s): [] for k in KERNELS for s in sizes}
    for _ in range(runs):
        for size in sizes:
            for kernel in KERNELS:
                cells[(kernel, size)].append(
                    sweep_cell(build, kernel, size, cpu))
    print()
    print("%s, stride 1: MB/s and bytes per core cycle (medians of %d "
          "runs)" % (label, runs))
    print("%-16s" % "kernel" + "".join("%22s" % s for s in sizes))
    for kernel in KERNELS:
        row = ""
        for size in sizes:
            got = cells[(kernel, size)]
            row += "%13.0f %7.2f" % (benchlib.median([g[0] for g in got]),
                                     benchlib.median([g[1] for g in got]))
            row += "  "
        print("%-16s%s" % (kernel, row))


def main():
    runs, cpu, build = benchlib.arguments(__doc__, [
        (3, benchlib.count), (2, benchlib.cpu), ("build", str)])
    load_ports(runs, cpu, build)
    kernels_at(runs, build, cpu, ONE_THREAD_SIZES,
               "one thread on CPU %d" % cpu)
    kernels_at(runs, build, None, ALL_CORES_SIZES,
               "all cores, the size per thread")


if __name__ == "__main__":
    main()
