#!/usr/bin/python3
"""Reading results whose CPU lists are wide ranges: COUNT files, half of
them the sweep's CSV with every line's threads placed on CPUs 0-1048575,
half its JSON with every cache instance '0-1048575', read by the plot
package's reader (every file, in one process pinned to CPU), three runs,
the median and each run printed; given a git REVISION, the same files
read by that revision's package, the runs of the two interleaved.

Usage: bench/wide_cpu_ranges.py [COUNT] [CPU] [REVISION]"""

import json
import os
import statistics
import sys
import tempfile

import benchlib
from talvoren_plot.bounds import MAX_CPU, MAX_THREADS

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, os.pardir, "tests", "plot", "fixtures")
TOOLS = os.path.join(HERE, os.pardir, "tools")
CSV_SOURCE = os.path.join(FIXTURES, "sweep-repeat3.csv")
JSON_SOURCE = os.path.join(FIXTURES, "sweep-threads.json")
WIDE = "0-%d" % MAX_CPU  # every CPU number the readers take
TIMED_RUNS = 3
# Reads every file named on its command line and prints the seconds.
READER = ("import sys, time; sys.path.insert(0, sys.argv[1]); "
          "from talvoren_plot.reading import read_result; "
          "start = time.perf_counter(); "
          "[read_result(p) for p in sys.argv[2:]]; "
          "print(time.perf_counter() - start)")


def wide_csv(text):
    """The CSV with each line's threads (one) made a thread on every CPU,
    placed on all of them."""
    head, *lines = text.splitlines()
    return "\n".join([head] + [
        line.replace('1,"3",', '%d,"%s",' % (MAX_THREADS, WIDE), 1)
        for line in lines]) + "\n"


def wide_json(text):
    """The document with every cache instance spanning every CPU."""
    doc = json.loads(text)
    for cache in doc["machine"]["caches"]:
        cache["instances"] = [WIDE] * len(cache["instances"])
    return json.dumps(doc)


def make_files(folder, count):
    """[path] of count files, CSV and JSON in turn; (lines, ranges) of
    each kind."""
    with open(CSV_SOURCE) as f:
        csv_text = wide_csv(f.read())
    with open(JSON_SOURCE) as f:
        json_text = wide_json(f.read())
    paths = []
    for n in range(count):
        kind, text = (("csv", csv_text), ("json", json_text))[n % 2]
        paths.append(os.path.join(folder, "node%04d.%s" % (n, kind)))
        with open(paths[-1], "w") as f:
            f.write(text)
    return paths, (csv_text.count(WIDE), json_text.count(WIDE))


def read_seconds(cpu, tools, paths):
    done = benchlib.run(benchlib.pinned(cpu, [sys.executable, "-c", READER,
                                              tools] + paths))
    return float(done.stdout)


def main():
    count, cpu, revision = benchlib.arguments(
        __doc__, [(10, benchlib.count), (0, benchlib.cpu), (None, str)])
    with tempfile.TemporaryDirectory() as work:
        paths, (csv_ranges, json_ranges) = make_files(work, count)
        packages = [("this tree", TOOLS)] + (
            [(revision, benchlib.unpacked(revision, work))] if revision else [])
        runs = {what: [] for what, _ in packages}
        for _ in range(TIMED_RUNS):
            for what, tools in packages:
                runs[what].append(read_seconds(cpu, tools, paths))
    print("%d files (a CSV of %d lines and a JSON of %d cache instances in "
          "turn, each CPU list %s), read on CPU %d:"
          % (count, csv_ranges, json_ranges, WIDE, cpu))
    for what, seconds in runs.items():
        median = statistics.median(seconds)
        print("  %s: %.3f s, %.2f ms a file (runs: %s)"
              % (what, median, 1000 * median / count,
                 " ".join("%.3f" % s for s in seconds)))


if __name__ == "__main__":
    main()
