"""talvoren-plot's command line: reads results, then summarises, merges,
draws, or reports on a fleet."""

import argparse
import os
import signal
import sys

from . import draw, fleet, latency, pair_cli
from .pair_model import is_pairs
from .output import (EXIT_WRITE, WriteError, is_standard_output, say,
                     write_file, write_outputs, write_stdout)
from .compare import clock_lines, compare
from .errors import EXIT_INPUT, PROG, InputError
from .merge import merge
from .stops import (Stopped, catch_stops, held, release_stops,
                    stopped_status)
from .model import interrupted_mark
from .reading import read_result
from .table import format_surface
from .summary import choose_caches, summary_text

PICTURE_FORMATS = (".png", ".svg", ".pdf")
FORMAT_NAMES = [ext[1:] for ext in PICTURE_FORMATS]
DEFAULT_OUTPUT = "talvoren.png"
DEFAULT_THRESHOLD = 10.0
THRESHOLD_RANGE = (0.0, 100.0)
EXIT_INTERRUPT = stopped_status(signal.SIGINT)


def _option_error(message):
    """argparse's complaints as the one line every error here is."""
    say("%s: %s (see %s --help)" % (PROG, message, PROG))
    sys.exit(EXIT_INPUT)


def percentage(text):
    """The threshold text gives, or None for anything but a number from 0
    to 100 (nan and infinities too)."""
    try:
        value = float(text)
    except ValueError:
        return None
    low, high = THRESHOLD_RANGE
    return value if low <= value <= high else None


def _threshold(text):
    value = percentage(text)
    if value is None:
        raise argparse.ArgumentTypeError("expected a number from %g to %g, "
                                         "found %r" % (THRESHOLD_RANGE
                                                       + (text,)))
    return value


def _print_help(parser):
    """The help on standard output, or WriteError where it cannot go
    (argparse itself would pass over a failed write)."""
    text = parser.format_help()
    write_stdout(text)


def build_parser():
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Draw results of talvoren and talvoren-sweep as a "
                    "throughput surface, summarise them per cache level, "
                    "compare two, merge several runs, or report on a fleet "
                    "of machines.")
    p.error = _option_error
    p.print_help = lambda file=None: _print_help(p)
    p.add_argument("inputs", nargs="*", metavar="RESULT",
                   help="a table, CSV or JSON result; '-' or none for "
                        "standard input; a second is compared with the "
                        "first on the cells both have; three or more runs "
                        "of one grid are drawn as their median with its "
                        "spread")
    p.add_argument("-o", "--output", metavar="OUTPUT",
                   help="picture to write, .png, .svg or .pdf, or '-' for "
                        "standard output (default %s; with --summary or "
                        "--fleet, none unless given); with --merge, the "
                        "table to write ('-' or none for standard output)"
                        % DEFAULT_OUTPUT)
    p.add_argument("--picture-format", choices=FORMAT_NAMES,
                   help="the picture's format where OUTPUT's name has none "
                        "of those extensions: standard output, a device, a "
                        "FIFO or any other name")
    p.add_argument("--summary", action="store_true",
                   help="print the median figure per cache level")
    p.add_argument("--caches", default="auto", metavar="auto|none|LIST",
                   help="cache sizes: auto (the result's own, else this "
                        "machine's), none, or a list such as "
                        "L1=32K,L2=512K,L3=32M")
    p.add_argument("--merge", action="store_true",
                   help="write the per-cell median of the results as one "
                        "table in talvoren's layout")
    p.add_argument("--fleet", action="store_true",
                   help="report on one result per machine: directories or "
                        "files, each machine named by its file name")
    p.add_argument("--threshold", type=_threshold, metavar="PCT",
                   help="with --fleet: a machine more than this share below "
                        "the fleet's median is an outlier, 0 to 100 "
                        "(default %g)" % DEFAULT_THRESHOLD)
    p.add_argument("--check", action="store_true",
                   help="with --fleet: exit with status 3 when any machine "
                        "is an outlier")
    return p


def _refuse_strays(args):
    """Options one mode reads are refused in the others, not ignored."""
    strays = (("--check", args.check and not args.fleet,
               "with --fleet only"),
              ("--threshold", args.threshold is not None and not args.fleet,
               "with --fleet only"),
              ("--summary", args.summary and (args.merge or args.fleet),
               "without --merge and --fleet"),
              ("--merge", args.merge and args.fleet, "without --fleet"))
    for option, stray, where in strays:
        if stray:
            raise InputError("%s: %s: expected %s" % (PROG, option, where))
    if args.merge and len(args.inputs) < 2:
        raise InputError("%s: --merge: expected two or more results, "
                         "found %d" % (PROG, len(args.inputs)))
    if args.fleet and not args.inputs:
        raise InputError("%s: --fleet: expected directories or result "
                         "files, found none" % PROG)


def output_of(args):
    """(the file to write, the picture's format), checked before any work:
    a picture's name, or for --merge a table's ('-' for standard output,
    no format); None for none."""
    ext = os.path.splitext(args.output or "")[1].lower()
    if args.merge:
        if ext in PICTURE_FORMATS:
            raise InputError("%s: %s: --merge writes a table, expected a "
                             "name that is not a picture's (.png, .svg, "
                             ".pdf), found %r" % (PROG, args.output, ext))
        if args.picture_format:
            raise InputError("%s: --picture-format: expected with a "
                             "picture, not --merge" % PROG)
        return args.output or "-", None
    output = args.output
    if output is None and not args.summary and not args.fleet:
        output = DEFAULT_OUTPUT
    if output is None:
        if args.picture_format:
            raise InputError("%s: --picture-format: expected with a "
                             "picture to write (-o)" % PROG)
        return None, None
    if (args.summary or args.fleet) and is_standard_output(output):
        raise InputError("%s: %s: expected a picture apart from standard "
                         "output, where the %s goes" % (
                             PROG, output,
                             "report" if args.fleet else "summary"))
    return output, picture_format(output, args.picture_format)


def picture_format(output, chosen):
    """The format of the picture output names: its extension's, else the
    one chosen (--picture-format); raises InputError where neither tells
    it, or the two differ."""
    ext = os.path.splitext(output)[1].lower()
    named = ext[1:] if ext in PICTURE_FORMATS else None
    if named and chosen and named != chosen:
        raise InputError("%s: --picture-format %s: expected the format "
                         "of %s's extension (%s), or a name without .png, "
                         ".svg or .pdf" % (PROG, chosen, output, named))
    if not (named or chosen):
        raise InputError("%s: %s: expected a .png, .svg or .pdf file name, "
                         "or --picture-format for a name without one, "
                         "found %s"
                         % (PROG, output, repr(ext) if ext
                            else "no extension"))
    return named or chosen


def _read_all(paths):
    results = []
    for path in paths:
        result = read_result(path)
        for warning in result.warnings:
            say(warning)
        results.append(result)
    return results


def _write_merge(merged, output):
    if merged.clock_line is None:
        raise InputError("%s: --merge: expected a result with its clock "
                         "rate (a table or JSON) for talvoren's layout, "
                         "found only CSV" % PROG)
    write_file(output, ("\n".join(format_surface(s, merged.clock_line)
                                  for s in merged.surfaces)
                        + interrupted_mark(merged)).encode())


def _combined(results, merging):
    """(the results to draw or summarise, what a comparison left out): one
    result, the median of runs, or two compared on the cells both have."""
    if merging or len(results) > 2:
        return [merge(results)], ""
    if len(results) == 1:
        return results, ""
    pair, left_out = compare(*results)
    if left_out:
        say("%s: warning: compared only the cells both results have; left "
            "out %s" % (PROG, left_out))
    return pair, left_out


def _plot_latency(args, inputs, output):
    """Latency alone: its summary and its picture."""
    latency.refuse_mixing(inputs, args.merge)
    caches, sharing, note = choose_caches(args.caches, inputs)
    picture = None
    if output is not None:
        with held():  # see stops.py: matplotlib would lose a stop
            picture = draw.render_latency(inputs, caches, sharing, note,
                                          args.picture_format)
    write_outputs(latency.latency_summary(inputs, caches, sharing)
                  if args.summary else None, output, picture)
    return 0


def _plot(args, output):
    inputs = _read_all(args.inputs or ["-"])
    if any(is_pairs(r) for r in inputs):
        return pair_cli.plot_pairs(args, inputs, output)
    if any(latency.is_latency(r) for r in inputs):
        return _plot_latency(args, inputs, output)
    results, left_out = _combined(inputs, args.merge)
    differs = clock_lines(results) if len(results) == 2 else []
    caches, sharing, note = choose_caches(args.caches, results)
    if args.merge:
        _write_merge(results[0], output)
        return 0
    picture = None
    if output is not None:
        with held():  # see stops.py: matplotlib would lose a stop
            picture = draw.render(results, caches, sharing, note,
                                  args.picture_format, left_out, differs)
    write_outputs(summary_text(results, caches, sharing, left_out, differs)
                  if args.summary else None, output, picture)
    return 0


def parse_args(argv):
    try:
        return build_parser().parse_args(argv)
    except WriteError as e:  # --help into a full or closed standard output
        say(e)
        sys.exit(EXIT_WRITE)


def main(argv=None):
    """The command's status; stopped by SIGINT, SIGTERM or SIGHUP, it ends
    quietly with the status of a program that signal ended, having written
    nothing; one that comes as it returns ends it as the signal would."""
    catch_stops()
    try:
        return _main(argv)
    except Stopped as e:
        return stopped_status(e.signum)
    finally:
        release_stops()


def _main(argv):
    args = parse_args(argv)
    try:
        _refuse_strays(args)
        if args.threshold is None:
            args.threshold = DEFAULT_THRESHOLD
        # The format found is the one every picture is drawn in.
        output, args.picture_format = output_of(args)
        if args.fleet:
            return fleet.main(args)
        return _plot(args, output)
    except InputError as e:
        say(e)
        return EXIT_INPUT
    except WriteError as e:
        say(e)
        return EXIT_WRITE
