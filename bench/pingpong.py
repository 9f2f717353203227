#!/usr/bin/python3
"""The sweep's core-to-core figures against a plain two-thread ping-pong
(plain_pingpong) on the same CPUs: a matrix of CPUS picks the pairs (the
fastest and slowest pair of each relation, the fastest and slowest of all,
and the quartiles' between, at least five), then each pair is measured
RUNS times by both programs taking turns, pinned to its two CPUs, and the
medians are set side by side with their ratio. Then two matrices of CPUS
back to back: how far each pair's figures lie apart (the median and the
worst tenth of the pairs), the pairs that moved between them, each
matrix's time, and what its record says of CPUs that move and of stolen
time.

Usage: bench/pingpong.py [RUNS] [CPUS] [BUILD_DIR]"""

import math
import os
import statistics

import benchlib

from talvoren_plot import pair_summary
from talvoren_plot.pair_findings import FAR_FACTOR, relations
from talvoren_plot.pair_model import is_pairs, pair_text

LEAST_PAIRS = 5
QUARTILES = (0.25, 0.5, 0.75)
WORST_SHARE = 0.1  # the worst tenth of the pairs


def matrix(build, cpus):
    """(seconds, the sweep's matrix of the CPUs, its standard error)."""
    seconds, done = benchlib.timed(
        ["taskset", "-c", cpus, os.path.join(build, "talvoren-sweep"),
         "--kernel", "pingpong", "--cpus", cpus, "--format", "json"],
        stderr=benchlib.subprocess.PIPE)
    result = benchlib.result(done.stdout, "the sweep's matrix of %s" % cpus)
    if not is_pairs(result):
        benchlib.fail("the sweep wrote no CPU pairs for --kernel pingpong")
    return seconds, result, done.stderr


def chosen_pairs(m, least=LEAST_PAIRS):
    """[(cpu_a, cpu_b)] to hold against the plain loop: each relation's
    fastest and slowest pair, the matrix's, and the pairs at its quartiles,
    until there are least (or every pair)."""
    ranked = sorted(m.pairs.values(), key=lambda p: (p.ns, p.cpu_a, p.cpu_b))
    picked = [ranked[0], ranked[-1]]
    for r in relations(m):
        picked += [r.fastest(), r.slowest()]
    picked += [ranked[min(len(ranked) - 1, int(q * len(ranked)))]
               for q in QUARTILES]
    keys = list(dict.fromkeys((p.cpu_a, p.cpu_b) for p in picked))
    rest = [(p.cpu_a, p.cpu_b) for p in ranked
            if (p.cpu_a, p.cpu_b) not in keys]
    return keys + rest[:max(0, least - len(keys))]


def sweep_ns(build, a, b):
    cpus = "%d,%d" % (a, b)
    _, m, _ = matrix(build, cpus)
    return m.pairs[(a, b)].ns


def plain_ns(build, a, b):
    done = benchlib.run(["taskset", "-c", "%d,%d" % (a, b),
                         os.path.join(build, "bench", "plain_pingpong"),
                         str(a), str(b)])
    return float(done.stdout.split()[0])


def side_by_side(build, runs, pairs):
    """{pair: ([sweep ns], [plain ns])}, the programs taking turns, the
    first of each turn alternating."""
    seen = {p: ([], []) for p in pairs}
    for k in range(runs):
        for a, b in pairs:
            takers = [(0, sweep_ns), (1, plain_ns)]
            for slot, measure in takers if k % 2 == 0 else takers[::-1]:
                seen[(a, b)][slot].append(measure(build, a, b))
    return seen


def disagreements(first, second):
    """|B / A - 1| of every pair both matrices hold."""
    return [abs(second.pairs[k].ns / p.ns - 1)
            for k, p in first.pairs.items() if k in second.pairs]


def moved_between(first, second):
    """[(pair text, A ns, B ns)] of the pairs FAR_FACTOR or more apart
    between the matrices: a host that moved the CPUs between them, which
    neither record can show."""
    return [(pair_text(p), p.ns, second.pairs[k].ns)
            for k, p in sorted(first.pairs.items()) if k in second.pairs
            and max(second.pairs[k].ns / p.ns,
                    p.ns / second.pairs[k].ns) >= FAR_FACTOR]


def worst_tenth(values):
    """The difference a tenth of the pairs reach or pass."""
    ranked = sorted(values, reverse=True)
    return ranked[max(1, math.ceil(WORST_SHARE * len(ranked))) - 1]


def report_side_by_side(seen, mhz):
    """Per pair the medians, their ratio, and the median of each turn's
    ratio: a turn's two figures lie seconds apart, where a host that moves
    the CPUs between fast and slow spells moves them less often."""
    print("pair   sweep ns  plain ns  sweep/plain  turns' ratio  "
          "sweep cycles  runs (sweep; plain)")
    for (a, b), (sweep, plain) in seen.items():
        s, p = statistics.median(sweep), statistics.median(plain)
        turns = statistics.median(x / y for x, y in zip(sweep, plain))
        print("%-5s  %8.1f  %8.1f  %11.3f  %12.3f  %12.0f  %s; %s" % (
            "%d-%d" % (a, b), s, p, s / p, turns, s * mhz / 1000,
            " ".join("%.1f" % v for v in sweep),
            " ".join("%.1f" % v for v in plain)))


def report_matrix(tag, seconds, m, stderr):
    steal = m.conditions.get("steal_share")
    print("%s: %.1f s, %d pairs, steal %s; %s" % (
        tag, seconds, len(m.pairs),
        "unknown" if steal is None else "%.2f %%" % (100 * steal),
        pair_summary.motion_line(m)))
    for line in stderr.splitlines():
        print("  sweep said: " + line)


def main():
    runs, cpus, build = benchlib.arguments(__doc__, [
        (3, benchlib.count), ("0-5", str), ("build", str)])
    if not os.path.exists(os.path.join(build, "bench", "plain_pingpong")):
        benchlib.fail("%s has no bench/plain_pingpong, expected a build "
                      "with -DTALVOREN_BENCHMARKS=ON" % build)
    seconds, first, said = matrix(build, cpus)
    pairs = chosen_pairs(first)
    print("pairs: %s" % ", ".join(pair_text(first.pairs[k]) for k in pairs))
    mhz = benchlib.median([p.core_cycles / p.ns * 1000
                           for p in first.pairs.values() if p.core_cycles])
    report_side_by_side(side_by_side(build, runs, pairs), mhz or 0)
    report_matrix("matrix A", seconds, first, said)
    seconds, second, said = matrix(build, cpus)
    report_matrix("matrix B", seconds, second, said)
    d = disagreements(first, second)
    print("A against B per pair: median %.1f %%, worst tenth %.1f %%"
          % (100 * statistics.median(d), 100 * worst_tenth(d)))
    moved = moved_between(first, second)
    print("pairs %gx or more apart between A and B: %s" % (
        FAR_FACTOR, ", ".join("%s %.1f / %.1f ns" % m for m in moved)
        or "none"))


if __name__ == "__main__":
    main()
