"""talvoren-fleet: talvoren-sweep once on each of N nodes through Slurm's
srun, one JSON result per node named after it, then the fleet report of
talvoren-plot --fleet over exactly the results this run wrote.

Every option, the report's and the sweep's, is checked before srun runs;
the sweep's by what its command line alone decides, as this machine is not
the nodes. Each task says which nodes its step has, what its sweep said and
how it ended, so a node that refused its machine, failed or never answered
is named as such, and a file an earlier run left in the directory is never
reported as this run's."""

import argparse
import difflib
import os
import re
import signal
import subprocess
import sys

from . import cli
from .cli import PICTURE_FORMATS, THRESHOLD_RANGE, percentage
from .errors import InputError, one_line
from .errors import PROG as PLOT, SWEEP_NAME as SWEEP

PROG = "talvoren-fleet"

# A node's sweep failed or sent nothing, srun failed, or something here
# could not be run or made.
EXIT_FAILURE = 1
EXIT_USAGE = 2

NODE_FILE = "%s.json"
SRUN_PACKAGE = "slurm-client"

# The lines a task adds to srun's output; srun's --label puts "N: " first.
MARK = "talvoren-fleet-task"
MARK_RE = re.compile(r"^(?:\s*\d+: )?" + MARK +
                     r" (step (\S+)|node (\S+) (\d+)|said (\S+) (.*))$")

# The sweep's check of its own command line: what is the same on every
# node (values, options that cannot go together, a --cpus list too short),
# not this machine's CPUs, kernels, pages or memory, which each node's run
# judges for itself.
CHECK_LINE = "--check-options=line"

# What makes a sweep's output a fleet result, the file aside.
FLEET_FORMAT = ["--format", "json", "--quiet"]

# Sweep options that would make a node write no result, or that the fleet
# sets itself, each with why it is refused.
SWEEP_REFUSED = {
    "-h": "prints the sweep's help instead of measuring",
    "--help": "prints the sweep's help instead of measuring",
    "--version": "prints the sweep's version instead of measuring",
    "--check-options": "checks the options instead of measuring",
    "--format": "set by %s (json)" % PROG,
    "--output": "set by %s (DIR/NODENAME.json)" % PROG,
    "--quiet": "set by %s" % PROG,
}

# srun options the launcher sets or reads through, each with why it is
# refused. srun takes any unambiguous abbreviation of a long option, so an
# abbreviation of these is refused too; ntasks stands for every --ntasks*.
SRUN_REFUSED = {
    "output": "srun's output file would take the nodes' status lines",
    "error": "srun's error file would take the sweeps' error lines",
    "input": "the tasks read no input",
    "export": "the tasks get this environment whole (--export=ALL)",
    "nodes": "the nodes are set by --nodes N",
    "ntasks": "the launcher runs one task per node",
}
SRUN_REFUSED_SHORT = {"o": "output", "e": "error", "i": "input",
                      "N": "nodes", "n": "ntasks"}
# srun's short options that take a value, which ends a cluster such as
# -lN3 (the optional ones, -I -K -k, take only an attached value).
SRUN_SHORT_VALUED = set("ABCDFGIJKLMNSTWbcdeikmnopqrtwx")
# How alike an srun option's name may be to one of the launcher's before
# it counts as a misspelling of it; srun's own options are all less alike
# (--nodelist to --nodes, 0.77, the nearest).
NEAR_MISS = 0.8

# Run by sh on every node: $0 is the sweep, $1 the results' directory (an
# argument, which no srun --export can take from the task), the rest the
# user's sweep options.
# The options that make it a fleet result come last. What the sweep says
# on standard error (a refusal of this node's machine, a warning) comes
# back a line at a time with the node's name, which srun's own error
# stream would not give it. The status line comes after the sweep whatever
# it did, so a failed node is told from one that never ran. The task
# itself ends well (the status line's echo), so that a cluster set to end
# a step at a task's bad exit does not cut the other nodes' sweeps short.
TASK_SCRIPT = (
    'dir=$1; shift\n'
    'echo "%(mark)s step $SLURM_STEP_NODELIST"\n'
    'exec 3>&1\n'
    'said=$("$0" "$@" %(format)s --output "$dir/%(file)s" 2>&1 >&3 3>&-)\n'
    'status=$?\n'
    '[ -z "$said" ] || printf "%%s\\n" "$said" | while IFS= read -r line; do\n'
    '    printf "%%s said %%s %%s\\n" %(mark)s "$SLURMD_NODENAME" "$line"\n'
    'done\n'
    'echo "%(mark)s node $SLURMD_NODENAME $status"\n'
    % {"mark": MARK, "format": " ".join(FLEET_FORMAT),
       "file": NODE_FILE % "$SLURMD_NODENAME"})

DESCRIPTION = """\
Runs talvoren-sweep on N nodes through Slurm (srun --nodes=N
--ntasks-per-node=1 --exclusive), writes DIR/NODENAME.json for each, and
prints the fleet report of talvoren-plot --fleet for the results of this
run."""

EPILOG = """\
  SRUN-OPTIONS       passed to srun, such as --partition=P, --nodelist=L,
                     --time=T; not -o/--output, -e/--error, -i/--input,
                     --export, -N/--nodes or -n/--ntasks*, which are the
                     launcher's, nor a misspelling of its own options
  -- SWEEP-OPTIONS   passed to talvoren-sweep, such as --sizes 16k-1g; not
                     --help, --version, --check-options, --format, --output
                     or --quiet

The report covers the nodes of this run only; files earlier runs left in
DIR are kept and not reported. Every option is checked before srun runs,
the sweep's by what is the same on every node (--check-options=line);
each node's sweep refuses what its machine cannot do, in a line after the
node's name.

Exit status: the report's (0; 3 with --check and an outlier; 2 for results
that are malformed; 4 for results of another kind, skipped); 1 when a
node's sweep failed (as on a machine that cannot run its options) or sent
nothing, srun failed, DIR could not be made or the picture written (a
picture's directory that is missing or cannot be written is found before
srun); 2 for a bad command line (the sweep's options included) or no
Slurm."""

NO_VALUE = {"--nodes": "expected a number of nodes",
            "--output": "expected a directory",
            "--threshold": "expected a percentage",
            "--picture": "expected a picture file name"}


def fail(message, status=EXIT_USAGE):
    print("%s: %s" % (PROG, one_line(message)), file=sys.stderr)
    sys.exit(status)


def refuse_usage(message):
    """argparse's complaint as one line."""
    m = re.match(r"argument (--[\w-]+): expected one argument$", message)
    if m and m.group(1) in NO_VALUE:
        fail("%s: no value, %s" % (m.group(1), NO_VALUE[m.group(1)]))
    fail("%s, expected the options of %s --help" % (message, PROG))


def build_parser(version):
    p = argparse.ArgumentParser(
        prog=PROG, allow_abbrev=False, epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        usage="%(prog)s --nodes N --output DIR [--check] [--threshold PCT]\n"
              "                      [--picture FILE] [SRUN-OPTIONS...] "
              "[-- SWEEP-OPTIONS...]",
        description=DESCRIPTION)
    p.error = refuse_usage
    p.add_argument("--nodes", metavar="N", help="nodes to run on")
    p.add_argument("--output", metavar="DIR",
                   help="where the results go (made if missing), on a file "
                        "system every node sees")
    p.add_argument("--check", action="store_true",
                   help="exit with status 3 when a node is an outlier")
    p.add_argument("--threshold", metavar="PCT",
                   help="a node this share below the median is an outlier "
                        "(default 10)")
    p.add_argument("--picture", metavar="FILE",
                   help="also draw the report, .png, .svg or .pdf")
    p.add_argument("--version", action="version",
                   version="%s %s" % (PROG, version))
    return p


def parse(argv, version):
    """(options, srun options, sweep options); exits on a bad command line."""
    head, sweep_options = argv, []
    if "--" in argv:
        cut = argv.index("--")
        head, sweep_options = argv[:cut], argv[cut + 1:]
    parser = build_parser(version)
    args, srun_options = parser.parse_known_args(head)
    check_srun_options(srun_options, [o[2:] for a in parser._actions
                                      for o in a.option_strings
                                      if o.startswith("--")])
    if not args.nodes:
        fail("--nodes: missing, expected a number of nodes such as "
             "--nodes 16")
    if not re.fullmatch(r"[1-9][0-9]*", args.nodes):
        fail("--nodes: '%s' is not a number of nodes, expected a whole "
             "number from 1" % args.nodes)
    if not args.output:
        fail("--output: missing, expected a directory for the results")
    if args.threshold is not None:
        check_threshold(args.threshold)
    if args.picture is not None:
        check_picture(args.picture, args.output)
    check_sweep_refused(sweep_options)
    return args, srun_options, sweep_options


def check_picture(picture, output):
    """The picture's name as the report's own command line judges it, and
    a directory to write it in (DIR counts: it is made before the report)."""
    try:
        cli.output_of(cli.build_parser().parse_args(
            ["--fleet", "--output=" + picture, output]))
    except InputError:
        fail("--picture: '%s' is not a picture file name, expected one "
             "ending in %s" % (picture, ", ".join(PICTURE_FORMATS)))
    target = os.path.realpath(picture)
    folder, made = os.path.dirname(target), os.path.realpath(output)
    if os.path.isdir(target):
        problem = "is a directory"
    elif os.path.isdir(folder):
        problem = None if os.access(folder, os.W_OK | os.X_OK) else \
            "is in a directory that cannot be written"
    elif made == folder or made.startswith(folder + os.sep):
        problem = None
    else:
        problem = "is in no directory (%s is missing)" % folder
    if problem:
        fail("--picture: %s %s, expected a file in a directory that can be "
             "written" % (picture, problem), EXIT_FAILURE)


def srun_refusal(token, own):
    """(the option, why it may not go to srun), or None for one that may."""
    if token.startswith("--"):
        name = token[2:].split("=", 1)[0]
        for refused, why in SRUN_REFUSED.items():
            if refused.startswith(name) or name.startswith(refused):
                return "--" + name, why
        near = [o for o in own if o.startswith(name)] or \
            difflib.get_close_matches(name, own, 1, NEAR_MISS)
        if near:
            return "--" + name, "too like --%s to pass to srun" % near[0]
    elif token.startswith("-"):
        for letter in token[1:]:
            if letter in SRUN_REFUSED_SHORT:
                return "-" + letter, SRUN_REFUSED[SRUN_REFUSED_SHORT[letter]]
            if letter in SRUN_SHORT_VALUED:
                break
    return None


def check_srun_options(options, own):
    """Exits on an srun option that would break the run, or one that looks
    like a misspelt option of the launcher's."""
    for token in options:
        refusal = srun_refusal(token, own)
        if refusal:
            option, why = refusal
            fail("%s: %s, expected srun options that leave srun's output, "
                 "input, environment, nodes and tasks to %s"
                 % (option, why, PROG))


def check_sweep_refused(options):
    """Exits on a sweep option that leaves a node without its result."""
    for option in options:
        name = option.split("=", 1)[0]
        if name in SWEEP_REFUSED:
            fail("-- %s: %s, expected the sweep's options that shape the "
                 "measurement" % (name, SWEEP_REFUSED[name]))


def check_threshold(text):
    if percentage(text) is None:
        fail("--threshold: '%s' is not a percentage, expected a finite "
             "number from %g to %g" % ((text,) + THRESHOLD_RANGE))


def find_program(name, here=None):
    """Beside this command (when here is given), else on PATH."""
    if here and os.access(os.path.join(here, name), os.X_OK):
        return os.path.join(here, name)
    for d in os.environ.get("PATH", "").split(os.pathsep):
        path = os.path.join(d or ".", name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def programs(here):
    """(srun, sweep, plot), or exits naming the one that is missing."""
    srun = find_program("srun")
    if srun is None:
        fail("srun not found: running on many nodes needs Slurm, expected "
             "srun on PATH (apt-get install %s)" % SRUN_PACKAGE)
    found = [srun]
    for name in (SWEEP, PLOT):
        path = find_program(name, here)
        if path is None:
            fail("%s not found, expected it beside %s or on PATH"
                 % (name, PROG))
        found.append(path)
    return found


def fleet_options(output):
    """What makes a task's sweep a fleet result, the node's name aside."""
    return FLEET_FORMAT + ["--output",
                           os.path.join(output, NODE_FILE % "NODENAME")]


def check_sweep_options(sweep, options, output):
    """The sweep judges its own command line here, before any node runs it,
    by what is the same on every node; its line goes to standard error as
    it is."""
    try:
        status = subprocess.run([sweep] + options + fleet_options(output)
                                + [CHECK_LINE],
                                stdout=subprocess.DEVNULL).returncode
    except OSError as e:
        fail("cannot run %s: %s, expected an executable talvoren-sweep"
             % (sweep, e.strerror or e), EXIT_FAILURE)
    if status == EXIT_USAGE:
        sys.exit(EXIT_USAGE)
    if status != 0:
        fail("%s %s failed with status %d, expected 0 or 2"
             % (sweep, CHECK_LINE, status), EXIT_FAILURE)


def make_directory(output):
    try:
        os.makedirs(output, exist_ok=True)
    except OSError as e:
        fail("--output: cannot make %s: %s, expected a directory that can "
             "be written" % (output, e.strerror or e), EXIT_FAILURE)
    return os.path.abspath(output)


def file_identity(path):
    try:
        s = os.stat(path)
    except OSError:
        return None
    return (s.st_dev, s.st_ino, s.st_mtime_ns, s.st_size)


def snapshot(output):
    """Each file's identity before the run, to tell a rewritten result from
    one an earlier run left."""
    return {name: file_identity(os.path.join(output, name))
            for name in os.listdir(output)}


def run_tasks(command):
    """(srun's status, the step's node lists, {node: sweep status}); what
    a node's sweep said goes to standard error after the node's name, the
    tasks' other output to standard output."""
    node_lists, statuses = set(), {}
    # Ctrl-C is srun's to handle (it stops the tasks, whose status lines
    # still arrive); the handler lasts only in this process, not in srun.
    previous = signal.signal(signal.SIGINT, lambda *_: None)
    try:
        with subprocess.Popen(command, stdout=subprocess.PIPE,
                              text=True, errors="replace") as srun:
            for line in srun.stdout:
                m = MARK_RE.match(line.rstrip("\n"))
                if not m:
                    sys.stdout.write(line)
                elif m.group(2):
                    node_lists.add(m.group(2))
                elif m.group(5):
                    print("%s: %s" % (m.group(5), m.group(6)),
                          file=sys.stderr, flush=True)
                else:
                    statuses[m.group(3)] = int(m.group(4))
        return srun.returncode, node_lists, statuses
    finally:
        signal.signal(signal.SIGINT, previous)


def step_nodes(lists):
    """The step's node names from Slurm's compressed lists, or None when
    scontrol cannot expand them."""
    names = set()
    for text in lists:
        try:
            r = subprocess.run(["scontrol", "show", "hostnames", text],
                               capture_output=True, text=True)
        except OSError:
            return None
        if r.returncode != 0:
            return None
        names.update(r.stdout.split())
    return names or None


def judge(output, before, statuses, allocated, count):
    """(result files of this run, one line per node left out)."""
    files, problems = [], []
    for node in sorted(statuses):
        path = os.path.join(output, NODE_FILE % node)
        now = file_identity(path)
        if statuses[node] != 0:
            problems.append("%s: %s failed with status %d; not in the "
                            "report" % (node, SWEEP, statuses[node]))
        elif now is None or now == before.get(NODE_FILE % node):
            problems.append("%s: %s ended well but wrote no %s here, "
                            "expected %s on a file system every node sees"
                            % (node, SWEEP, path, output))
        else:
            files.append(path)
    if allocated is not None:
        problems += ["%s: allocated but sent no status; not in the report"
                     % node for node in sorted(allocated - set(statuses))]
    elif len(statuses) < count:
        problems.append("%d of %d nodes sent no status; not in the report"
                        % (count - len(statuses), count))
    return files, problems


def report(plot, files, args):
    """The report's status over exactly these files."""
    command = [plot, "--fleet"] + files
    if args.check:
        command.append("--check")
    if args.threshold is not None:
        command += ["--threshold", args.threshold]
    if args.picture is not None:
        command += ["-o", args.picture]
    sys.stdout.flush()
    return subprocess.run(command).returncode


def main(argv, here, version):
    """The launcher's status; a Ctrl-C (srun's to handle while it runs)
    ends it quietly with the plot command's status for it."""
    try:
        return _main(argv, here, version)
    except KeyboardInterrupt:
        return cli.EXIT_INTERRUPT


def _main(argv, here, version):
    args, srun_options, sweep_options = parse(argv, version)
    srun, sweep, plot = programs(here)
    check_sweep_options(sweep, sweep_options, args.output)
    output = make_directory(args.output)
    before = snapshot(output)
    command = [srun, "--nodes=" + args.nodes, "--ntasks-per-node=1",
               "--exclusive", "--export=ALL"] + srun_options + \
        ["sh", "-c", TASK_SCRIPT, sweep, output] + sweep_options
    srun_status, node_lists, statuses = run_tasks(command)
    if not statuses:
        fail("srun ended with status %d and no node sent its status, "
             "expected one status line per node" % srun_status, EXIT_FAILURE)
    files, problems = judge(output, before, statuses,
                            step_nodes(node_lists), int(args.nodes))
    if srun_status != 0 and not problems:
        problems.append("srun failed with status %d after every node's "
                        "sweep ended, expected 0" % srun_status)
    for line in problems:
        print("%s: %s" % (PROG, one_line(line)), file=sys.stderr)
    reported = report(plot, files, args) if files else 0
    return EXIT_FAILURE if problems else reported
