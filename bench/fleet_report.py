#!/usr/bin/python3
"""The fleet report over many machines: COUNT result files made from a real
one-thread result of this project's machine with small perturbations (and
a few slow nodes), then the time of the report alone and with its
picture, three runs each, medians.

Usage: bench/fleet_report.py [COUNT] [BUILD_DIR]"""

import json
import os
import random
import statistics
import struct
import tempfile

import benchlib
from talvoren_plot.table import MIB

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                      "tests", "plot", "fixtures", "sweep-threads.json")
SEED = 7
WOBBLE = 0.01  # each figure's relative deviation, as between alike nodes
SLOW_EVERY, SLOW_AT = 97, 13  # about one node in a hundred is slow
SLOW = 0.75
MEMORY_BYTES = 32 * MIB  # beyond the source machine's 32 MiB L3
TIMED_RUNS = 3
PNG_SIZE = slice(16, 24)  # the width and height in the PNG's header


def make_results(folder, count):
    """count nodes' results, one thread each, the figures wobbled and the
    slow nodes' memory rows slowed."""
    with open(SOURCE) as f:
        doc = json.load(f)
    doc["cells"] = [c for c in doc["cells"] if c["threads"] == 1]
    doc["surfaces"] = doc["surfaces"][:1]
    rng = random.Random(SEED)
    for n in range(count):
        slow = SLOW if n % SLOW_EVERY == SLOW_AT else 1.0
        node = json.loads(json.dumps(doc))
        for c in node["cells"]:
            c["mb_s"] *= rng.gauss(1.0, WOBBLE) * (
                slow if c["size_bytes"] >= MEMORY_BYTES else 1.0)
            c["pass_figures"] = [c["mb_s"]]
        with open(os.path.join(folder, "node%04d.json" % n), "w") as f:
            json.dump(node, f)


def time_report(command, count, what):
    """Prints the median time of the command's runs; returns the last run's
    standard output."""
    runs = [benchlib.timed(command) for _ in range(TIMED_RUNS)]
    times = [seconds for seconds, _ in runs]
    print("%s over %d results: %.2f s (runs: %s)"
          % (what, count, statistics.median(times),
             " ".join("%.2f" % t for t in times)))
    return runs[-1][1].stdout


def main():
    count, build = benchlib.arguments(
        __doc__, [(1000, benchlib.count), ("build", str)])
    plot = os.path.join(build, "talvoren-plot")
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "results")
        os.mkdir(folder)
        make_results(folder, count)
        report = time_report([plot, "--fleet", folder], count, "report")
        picture = os.path.join(work, "fleet.png")
        time_report([plot, "--fleet", folder, "-o", picture], count,
                    "picture")
        print(report.splitlines()[-1])
        with open(picture, "rb") as f:
            print("picture: %dx%d pixels"
                  % struct.unpack(">II", f.read(PNG_SIZE.stop)[PNG_SIZE]))


if __name__ == "__main__":
    main()
