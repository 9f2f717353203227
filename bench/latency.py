#!/usr/bin/python3
"""The sweep's latency against a plain pointer chase over the same chain
(plain_chase), interleaved, medians of RUNS, the chaser pinned to CPU and
the loaders on the ten CPUs after it: 16 KiB in core cycles per load, 256
KiB in cycles beside the plain loop's, the L3 and past it in ns with small
and huge pages; then latency under load from no load to saturation, and
the loaders' MB/s at no pause against the load kernel alone on the same
CPUs.

Usage: bench/latency.py [RUNS] [CPU] [BUILD_DIR] [all|accuracy|load]"""

import csv
import json
import os

import benchlib

KIB, MIB = 1 << 10, 1 << 20
STRIDE = 8  # a cache line per slot
CHECKS = [(16 * KIB, "small"), (256 * KIB, "small"), (8 * MIB, "small"),
          (8 * MIB, "huge"), (256 * MIB, "small"), (256 * MIB, "huge")]
LOADERS = 10
LOAD_SIZE = "256m"
PARTS = ("all", "accuracy", "load")


def rows(text):
    """The CSV's cells, without its '#' lines (conditions, interruption)."""
    lines = [x for x in text.splitlines() if not x.startswith("#")]
    return list(csv.DictReader(lines))


def sweep(build, cpus, *options):
    done = benchlib.run(["taskset", "-c", cpus,
                         os.path.join(build, "talvoren-sweep"), "--quiet",
                         "--format", "csv"] + list(options))
    return rows(done.stdout)


def widest_read(build):
    """The loaders' kernel: the widest plain read this CPU runs (read-avx2
    on x86-64, read-sve or read-neon on aarch64), as the sweep's default
    for them."""
    done = benchlib.run([os.path.join(build, "talvoren-sweep"),
                         "--list-kernels", "--format", "json"])
    reads = [k for k in json.loads(done.stdout)["kernels"]
             if k["available"] and k["moves"] == ["load"]]
    return max(reads, key=lambda k: k["access_bytes"])["name"]


def chase_cell(build, cpu, size, pages):
    """(ns, core cycles, core MHz) of the sweep's one cell."""
    label = "%dk" % (size // KIB)
    c = sweep(build, str(cpu), "--kernel", "chase", "--sizes",
              "%s-%s" % (label, label), "--strides", str(STRIDE), "--pages",
              pages)[0]
    return (float(c["ns_per_load"]), float(c["core_cycles_per_load"]),
            float(c["core_mhz"]))


def plain_ns(build, cpu, size, pages):
    done = benchlib.run(benchlib.pinned(cpu, [
        os.path.join(build, "bench", "plain_chase"), str(size), str(STRIDE),
        "random", "1", pages]))
    return float(done.stdout.split()[0])


def accuracy(build, runs, cpu):
    """{(size, pages): ([sweep ns], [sweep cycles], [plain ns], [plain
    cycles])}, the programs taking turns."""
    seen = {check: ([], [], [], []) for check in CHECKS}
    for _ in range(runs):
        for size, pages in CHECKS:
            ns, cycles, core = chase_cell(build, cpu, size, pages)
            plain = plain_ns(build, cpu, size, pages)
            for k, v in enumerate((ns, cycles, plain, plain * core / 1000)):
                seen[(size, pages)][k].append(v)
    return seen


def under_load(build, runs, cpu):
    """([medians per point], the kernel alone's MB/s, the kernel)."""
    cpus = "%d-%d" % (cpu, cpu + LOADERS)
    loaders = "%d-%d" % (cpu + 1, cpu + LOADERS)
    kernel = widest_read(build)
    points, alone = {}, []
    for _ in range(runs):
        for p in sweep(build, cpus, "--load-threads", str(LOADERS),
                       "--load-kernel", kernel, "--sizes",
                       "%s-%s" % (LOAD_SIZE, LOAD_SIZE)):
            key = (int(p["loaders"]), int(p["load_delay_cycles"]))
            points.setdefault(key, ([], []))
            points[key][0].append(float(p["ns_per_load"]))
            points[key][1].append(float(p["load_mb_s"]))
        alone.append(float(sweep(build, loaders, "--kernel", kernel,
                                 "--threads", str(LOADERS), "--sizes",
                                 "%s-%s" % (LOAD_SIZE, LOAD_SIZE),
                                 "--strides", "1")[0]["mb_s"]))
    return ({k: (benchlib.median(ns), benchlib.median(mb))
             for k, (ns, mb) in points.items()}, benchlib.median(alone), kernel)


def report_accuracy(seen):
    print("working set  pages  sweep ns  plain ns  sweep cycles  "
          "plain cycles  sweep/plain")
    for (size, pages), (ns, cycles, plain, plain_cycles) in seen.items():
        m = [benchlib.median(v) for v in (ns, cycles, plain, plain_cycles)]
        print("%11s  %5s  %8.2f  %8.2f  %12.2f  %12.2f  %11.3f"
              % ("%dk" % (size // KIB), pages, m[0], m[2], m[1], m[3],
                 m[0] / m[2]))


def report_load(points, alone, kernel):
    print("\nloaders  pause  ns (median)  loaders' MB/s (median)")
    for (n, pause), (ns, mb) in sorted(points.items()):
        print("%7d  %5d  %11.1f  %22.0f" % (n, pause, ns, mb))
    busiest = points[(LOADERS, 0)][1]
    print("%s alone on the loaders' CPUs: %.0f MB/s; loaders at no pause: "
          "%.0f MB/s (%.2f of it)" % (kernel, alone, busiest,
                                      busiest / alone))


def part(text):
    if text not in PARTS:
        raise ValueError("one of %s" % ", ".join(PARTS))
    return text


def main():
    runs, cpu, build, what = benchlib.arguments(__doc__, [
        (3, benchlib.count), (4, benchlib.cpu), ("build", str),
        ("all", part)])
    if not os.path.exists(os.path.join(build, "bench", "plain_chase")):
        benchlib.fail("%s has no bench/plain_chase, expected a build with "
                      "-DTALVOREN_BENCHMARKS=ON" % build)
    if what != "load":
        report_accuracy(accuracy(build, runs, cpu))
    if what != "accuracy":
        report_load(*under_load(build, runs, cpu))


if __name__ == "__main__":
    main()
