"""talvoren-plot's command line: reads results, then summarises, merges,
draws, or reports on a fleet."""

import argparse
import os
import sys

from . import fleet
from .results import InputError, PROG, format_table, merge, read_result
from .summary import choose_caches, summary_text

OUTPUT_FORMATS = (".png", ".svg", ".pdf")
DEFAULT_OUTPUT = "talvoren.png"
MATPLOTLIB_PACKAGE = "python3-matplotlib"

EXIT_WRITE = 1
EXIT_INPUT = 2


def build_parser():
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Draw results of talvoren and talvoren-sweep as a "
                    "throughput surface, summarise them per cache level, "
                    "compare two, merge several runs, or report on a fleet "
                    "of machines.")
    p.add_argument("inputs", nargs="*", metavar="RESULT",
                   help="a table, CSV or JSON result; '-' or none for "
                        "standard input; a second is compared with the "
                        "first; three or more runs of one grid are drawn as "
                        "their median with its spread")
    p.add_argument("-o", "--output", metavar="OUTPUT",
                   help="picture to write, .png, .svg or .pdf (default "
                        "%s; with --summary, none unless given); with "
                        "--merge, the table to write" % DEFAULT_OUTPUT)
    p.add_argument("--summary", action="store_true",
                   help="print the median MB/s per cache level")
    p.add_argument("--caches", default="auto", metavar="auto|none|LIST",
                   help="cache sizes: auto (the result's own, else this "
                        "machine's), none, or a list such as "
                        "L1=32K,L2=512K,L3=32M")
    p.add_argument("--merge", action="store_true",
                   help="write the per-cell median of the results as one "
                        "table in talvoren's layout")
    p.add_argument("--fleet", action="store_true",
                   help="report on one result per machine: a directory or "
                        "files, each machine named by its file name")
    p.add_argument("--threshold", type=float, default=10.0, metavar="PCT",
                   help="with --fleet: a machine more than this share below "
                        "the fleet's median is an outlier (default 10)")
    p.add_argument("--check", action="store_true",
                   help="with --fleet: exit with status 3 when any machine "
                        "is an outlier")
    return p


def check_output(output):
    ext = os.path.splitext(output)[1].lower()
    if ext not in OUTPUT_FORMATS:
        raise InputError("%s: %s: expected a .png, .svg or .pdf file name, "
                         "found %r" % (PROG, output, ext or "no extension"))


def write_text(output, text):
    if output is None:
        sys.stdout.write(text)
        sys.stdout.flush()
        return
    with open(output, "w") as f:
        f.write(text)


def draw(results, caches, sharing, note, output):
    from .draw import render
    try:
        render(results, caches, sharing, note, output)
    except ImportError as e:
        print("%s: cannot draw without %s: install %s (apt-get install %s)"
              % (PROG, e.name or "matplotlib", MATPLOTLIB_PACKAGE,
                 MATPLOTLIB_PACKAGE), file=sys.stderr)
        return EXIT_WRITE
    except OSError as e:
        print("%s: cannot write %s: %s" % (PROG, output, e.strerror or e),
              file=sys.stderr)
        return EXIT_WRITE
    return 0


def main(argv=None):
    args = build_parser().parse_args(argv)
    if args.fleet:
        return fleet.main(args)
    try:
        paths = args.inputs or ["-"]
        if args.merge and len(paths) < 2:
            raise InputError("%s: --merge: expected two or more results, "
                             "found %d" % (PROG, len(paths)))
        output = args.output
        if output is None and not args.summary and not args.merge:
            output = DEFAULT_OUTPUT
        if output is not None and not args.merge:
            check_output(output)
        results = []
        for path in paths:
            result = read_result(path)
            for warning in result.warnings:
                print(warning, file=sys.stderr)
            results.append(result)
        if args.merge or len(results) > 2:
            results = [merge(results)]
        caches, sharing, note = choose_caches(args.caches, results[0])
    except InputError as e:
        print(e, file=sys.stderr)
        return EXIT_INPUT

    if args.merge:
        merged = results[0]
        text = "\n".join(format_table(s, merged.clock_line or
                                      "Clock frequency is approx. 0.0 MHz")
                         for s in merged.surfaces)
        try:
            write_text(args.output, text)
        except OSError as e:
            print("%s: cannot write %s: %s"
                  % (PROG, args.output, e.strerror or e), file=sys.stderr)
            return EXIT_WRITE
        return 0
    if args.summary:
        sys.stdout.write(summary_text(results, caches, sharing))
        sys.stdout.flush()
    if output is None:
        return 0
    return draw(results, caches, sharing, note, output)
