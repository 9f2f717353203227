#!/usr/bin/python3
"""The fleet report over many machines: COUNT result files made from a real
one-thread result of this project's machine with small perturbations (and
a few slow nodes, one in 97), then the time of the report alone (three
runs, median) and its peak memory (the largest process, and all of its
processes together, each counting its share of the pages they share),
whether the slow nodes and only they are found, the
time with the picture; given a git REVISION, the same report by that
revision's plot package, timed, and whether its text is the same bytes.

Usage: bench/fleet_report.py [COUNT] [BUILD_DIR] [REVISION]"""

import json
import os
import random
import resource
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

import benchlib
from talvoren_plot.table import MIB

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, os.pardir, "tests", "plot", "fixtures",
                      "sweep-threads.json")
SEED = 7
WOBBLE = 0.01  # each figure's relative deviation, as between alike nodes
SLOW_EVERY, SLOW_AT = 97, 13  # about one node in a hundred is slow
SLOW = 0.75
MEMORY_BYTES = 32 * MIB  # beyond the source machine's 32 MiB L3
TIMED_RUNS = 3
PNG_SIZE = slice(16, 24)  # the width and height in the PNG's header
# Often enough to see a worker's resident memory before it ends: a worker
# lives as long as the report.
SAMPLE_SECONDS = 0.02
OUTLIERS_COLUMN = "outliers"


def node_name(n):
    return "node%04d" % n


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
        with open(os.path.join(folder, node_name(n) + ".json"), "w") as f:
            json.dump(node, f)


def _processes():
    """{pid: parent pid} of every process readable."""
    found = {}
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                found[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
    return found


def _own_kib(pid):
    """A process's proportional share of resident memory (its own pages,
    and a share of those it shares with its forks), or 0 once gone."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


def _tree_kib(root):
    """The proportional resident KiB of root and every process below it."""
    children = {}
    for pid, parent in _processes().items():
        children.setdefault(parent, []).append(pid)
    total, waiting = 0, [root]
    while waiting:
        pid = waiting.pop()
        total += _own_kib(pid)
        waiting += children.get(pid, [])
    return total


def run_sampled(command):
    """(seconds, its standard output, the largest sum of its processes'
    proportional resident KiB seen)."""
    start = time.monotonic()
    proc = subprocess.Popen(command, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    peak = [0]

    def sample():
        while proc.poll() is None:
            peak[0] = max(peak[0], _tree_kib(proc.pid))
            time.sleep(SAMPLE_SECONDS)

    sampler = threading.Thread(target=sample)
    sampler.start()
    stdout = proc.communicate()[0]
    seconds = time.monotonic() - start
    sampler.join()
    if proc.returncode != 0:
        benchlib.fail("%s failed with status %d, expected 0"
                      % (" ".join(command), proc.returncode))
    return seconds, stdout, peak[0]


def time_report(command, count, what):
    """Prints the median time of the command's runs and the peak memory of
    all its processes; returns the last run's standard output."""
    runs = [run_sampled(command) for _ in range(TIMED_RUNS)]
    times = [seconds for seconds, _, _ in runs]
    print("%s over %d results: %.2f s (runs: %s); all processes at most "
          "%.0f MiB" % (what, count, statistics.median(times),
                        " ".join("%.2f" % t for t in times),
                        max(kib for _, _, kib in runs) / 1024))
    return runs[-1][1]


def outliers_found(report, count):
    """Whether the report's outliers are the planted slow nodes."""
    lines = report.splitlines()
    head = lines[0].split("  ")
    column = [h.strip() for h in head if h.strip()].index(OUTLIERS_COLUMN)
    rows = [line.split() for line in lines[1:] if line.startswith("node")]
    found = {r[0] for r in rows if r[column] != "-"}
    planted = {node_name(n) for n in range(count)
               if n % SLOW_EVERY == SLOW_AT}
    print("outliers: %d found, %d planted, the same nodes: %s"
          % (len(found), len(planted), "yes" if found == planted else "NO"))


def revision_command(revision, work):
    """The plot command of a git revision's package, unpacked in work."""
    where = benchlib.unpacked(revision, work)
    return [sys.executable, "-c", "import sys; sys.path.insert(0, %r); "
            "from talvoren_plot import main; sys.exit(main())" % where]


def main():
    count, build, revision = benchlib.arguments(
        __doc__, [(1000, benchlib.count), ("build", str), (None, str)])
    plot = os.path.join(build, "talvoren-plot")
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "results")
        os.mkdir(folder)
        make_results(folder, count)
        report = time_report([plot, "--fleet", folder], count, "report")
        # The largest process waited for: the report's own or a worker.
        kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        print("largest process at most %.0f MiB" % (kib / 1024))
        outliers_found(report, count)
        print(report.splitlines()[-1])
        if revision:
            before = time_report(revision_command(revision, work) +
                                 ["--fleet", folder], count, revision)
            print("report: %s bytes as %s's" % (
                "the same" if before == report else "OTHER", revision))
        picture = os.path.join(work, "fleet.png")
        time_report([plot, "--fleet", folder, "-o", picture], count,
                    "picture")
        with open(picture, "rb") as f:
            print("picture: %dx%d pixels"
                  % struct.unpack(">II", f.read(PNG_SIZE.stop)[PNG_SIZE]))


if __name__ == "__main__":
    main()
