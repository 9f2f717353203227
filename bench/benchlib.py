"""What the measurement scripts beside this file share: their command
lines, running the programs (timed, pinned to a CPU), reading results with
the plot package's reader, medians and one-line errors.

A script exits with status 0 (also when a peer tool it compares against
is not installed: one line says so), 1 when a program it runs fails or
writes no result it can read, and 2 for a bad command line."""

import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "tools"))

from talvoren_plot import errors, reading  # noqa: E402

EXIT_FAILED = 1
EXIT_USAGE = 2


def fail(message, status=EXIT_FAILED):
    print("%s: %s" % (os.path.basename(sys.argv[0]), message),
          file=sys.stderr)
    sys.exit(status)


def skip_without(program, install):
    """Ends the script with one line and status 0 where program is not
    installed: a peer tool's comparison skips, it does not fail."""
    if shutil.which(program) is None:
        print("%s: skipped: %s is not installed (%s)"
              % (os.path.basename(sys.argv[0]), program, install))
        sys.exit(0)


def count(text):
    """A number of runs: a whole number from 1."""
    return _whole(text, 1)


def cpu(text):
    return _whole(text, 0)


def _whole(text, least):
    if not text.isdigit() or int(text) < least:
        raise ValueError("a whole number from %d" % least)
    return int(text)


def arguments(doc, defaults):
    """The positional arguments as (default, conversion) pairs say, the
    default where one is not given; a conversion raises ValueError naming
    what it expects. -h or --help prints the script's doc, whose last line
    is its usage; a bad or extra argument ends the script with that line."""
    given = sys.argv[1:]
    usage = doc.strip().splitlines()[-1]
    if "-h" in given or "--help" in given:
        print(doc.strip())
        sys.exit(0)
    if len(given) > len(defaults):
        fail("expected at most %d arguments; %s" % (len(defaults), usage),
             EXIT_USAGE)
    values = [default for default, _ in defaults]
    for k, text in enumerate(given):
        try:
            values[k] = defaults[k][1](text)
        except ValueError as e:
            fail("argument %d: expected %s, found %r; %s"
                 % (k + 1, e, text, usage), EXIT_USAGE)
    return values


def run(command, check=True, **how):
    """The program's run, its standard output as text and standard error
    dropped unless how says otherwise; with check, a failure ends the
    script."""
    how.setdefault("stdout", subprocess.PIPE)
    how.setdefault("stderr", subprocess.DEVNULL)
    try:
        done = subprocess.run(command, text=True, **how)
    except OSError as e:
        fail("cannot run %s: %s" % (command[0], e.strerror or e))
    if check and done.returncode != 0:
        fail("%s failed with status %d, expected 0"
             % (" ".join(command), done.returncode))
    return done


def timed(command, **how):
    """(seconds the run took, the run), the start of the program and its
    end included, as a user waiting for it sees them."""
    start = time.monotonic()
    done = run(command, **how)
    return time.monotonic() - start, done


def pinned(cpu, command):
    return ["taskset", "-c", str(cpu)] + command


def result(text, name):
    """A program's output read as the plot tool reads it."""
    try:
        return reading.parse_text(text, name)
    except errors.InputError as e:
        fail(str(e))


def median(values):
    return statistics.median(values) if values else None


def unpacked(revision, work):
    """The tools folder of a git revision's plot package, unpacked in
    work."""
    where = os.path.join(work, "revision")
    os.mkdir(where)
    repository = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              os.pardir)
    archive = subprocess.run(["git", "-C", repository,
                              "archive", revision, "tools/talvoren_plot"],
                             capture_output=True)
    if archive.returncode != 0 or subprocess.run(
            ["tar", "-x", "-C", where], input=archive.stdout).returncode:
        fail("cannot unpack the plot package of %s, expected a git "
             "revision of this repository" % revision)
    return os.path.join(where, "tools")
