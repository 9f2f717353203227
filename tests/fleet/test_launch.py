"""talvoren-fleet without a cluster: the built command beside a fake
talvoren-sweep, first on PATH a fake srun that runs each node's task here
(and records how it was called) and a fake scontrol; the real plot command
reports."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, os.pardir, os.pardir)
RESULT = os.path.join(SOURCE, "tests", "plot", "fixtures",
                      "sweep-threads.json")
SLOW_MEMORY = 0.7  # far below the fleet's median, whatever the threshold
MEMORY_BYTES = 32 << 20  # beyond the fixture machine's 32 MiB L3

# srun --nodes=N [OPTIONS] sh ...: each node's task in turn, with the
# variables Slurm gives it; FAKE_LOST nodes never run; --label prefixes the
# tasks' lines as srun does. Exits with the worst task's status, or
# FAKE_SRUN_STATUS.
FAKE_SRUN = """\
import json, os, subprocess, sys
args = sys.argv[1:]
with open(os.environ["FAKE_SRUN_LOG"], "a") as log:
    log.write(json.dumps(args) + "\\n")
count = int([a for a in args if a.startswith("--nodes=")][0][8:])
first = args.index("sh")
nodes = ["n%d" % (i + 1) for i in range(count)]
lost = os.environ.get("FAKE_LOST", "").split(",")
worst = 0
for k, node in enumerate(nodes):
    if node in lost:
        worst = max(worst, 1)
        continue
    env = dict(os.environ, SLURMD_NODENAME=node,
               SLURM_STEP_NODELIST=",".join(nodes))
    task = subprocess.run(args[first:], env=env, stdout=subprocess.PIPE,
                          text=True)
    label = "%d: " % k if "--label" in args[:first] else ""
    sys.stdout.write("".join(label + line
                             for line in task.stdout.splitlines(True)))
    worst = max(worst, task.returncode)
sys.exit(int(os.environ.get("FAKE_SRUN_STATUS", worst)))
"""

# scontrol show hostnames LIST, for the fake srun's uncompressed lists.
FAKE_SCONTROL = """\
import sys
assert sys.argv[1:3] == ["show", "hostnames"]
print("\\n".join(sys.argv[3].split(",")))
"""

# talvoren-sweep: --check-options=line refuses only --refuse-me, and
# waits after making FAKE_HELD for --hold-me; a run writes the node's
# result through a temporary file as the sweep does, or fails on FAKE_FAIL
# nodes, or ends well without writing on FAKE_MUTE nodes. A machine of one
# CPU (a node, or "here" for the launcher's, in FAKE_ONE_CPU) refuses
# --cpus 0-1 as the sweep does, in a run and in --check-options, not in
# --check-options=line.
FAKE_SWEEP = """\
import os, shutil, sys
args = sys.argv[1:]
with open(os.environ["FAKE_SWEEP_LOG"], "a") as log:
    log.write(" ".join(args) + "\\n")
node = os.environ.get("SLURMD_NODENAME")
one_cpu = (node or "here") in os.environ.get("FAKE_ONE_CPU", "").split(",")
if one_cpu and "--check-options=line" not in args and "0-1" in args:
    print("talvoren-sweep: --cpus: CPU 1 is not one this process may run "
          "on, expected CPUs among 0", file=sys.stderr)
    sys.exit(2)
if "--check-options=line" in args:
    if "--hold-me" in args:
        import time
        open(os.environ["FAKE_HELD"], "w").close()
        time.sleep(60)
    if "--refuse-me" in args:
        print("talvoren-sweep: --refuse-me: not an option, expected the "
              "options of --help", file=sys.stderr)
        sys.exit(2)
    sys.exit(0)
if node in os.environ.get("FAKE_FAIL", "").split(","):
    sys.exit(1)
if node in os.environ.get("FAKE_MUTE", "").split(","):
    sys.exit(0)
slow = node in os.environ.get("FAKE_SLOW", "").split(",")
output = args[args.index("--output") + 1]
shutil.copy(os.environ["FAKE_SLOW_RESULT" if slow else "FAKE_RESULT"],
            output + ".tmp")
os.rename(output + ".tmp", output)
"""


def node_document(scale_memory):
    """The fixture's one-thread result, its memory rows scaled."""
    with open(RESULT) as f:
        doc = json.load(f)
    doc["cells"] = [c for c in doc["cells"] if c["threads"] == 1]
    doc["surfaces"] = doc["surfaces"][:1]
    for c in doc["cells"]:
        if c["size_bytes"] >= MEMORY_BYTES:
            c["mb_s"] *= scale_memory
            c["pass_figures"] = [c["mb_s"]]
    return json.dumps(doc)


def command_file(env_name, template, module_dir):
    """The built command CTest names, else one made from its template."""
    built = os.environ.get(env_name)
    if built:
        with open(built) as f:
            return f.read()
    with open(os.path.join(SOURCE, "tools", template)) as f:
        text = f.read()
    return (text.replace("@TALVOREN_PYTHON_EXE@", sys.executable)
            .replace("@TALVOREN_PLOT_MODULE_DIR@", repr(module_dir))
            .replace("@TALVOREN_VERSION@", "0"))


def write(path, text, executable=False):
    with open(path, "w") as f:
        f.write(text)
    if executable:
        os.chmod(path, 0o755)


class LaunchTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.bin = os.path.join(self.tmp, "bin")
        self.out = os.path.join(self.tmp, "out")
        os.mkdir(self.bin)
        tools = os.path.join(SOURCE, "tools")
        for name, env, template in (
                ("talvoren-fleet", "TALVOREN_FLEET", "talvoren-fleet.in"),
                ("talvoren-plot", "TALVOREN_PLOT", "talvoren-plot.in")):
            write(os.path.join(self.bin, name),
                  command_file(env, template, tools), executable=True)
        python = "#!%s\n" % sys.executable
        for name, body in (("srun", FAKE_SRUN), ("scontrol", FAKE_SCONTROL),
                           ("talvoren-sweep", FAKE_SWEEP)):
            write(os.path.join(self.bin, name), python + body,
                  executable=True)
        self.good = os.path.join(self.tmp, "good.json")
        self.slow = os.path.join(self.tmp, "slow.json")
        write(self.good, node_document(1.0))
        write(self.slow, node_document(SLOW_MEMORY))
        self.env = dict(os.environ, PATH=self.bin + ":/usr/bin:/bin",
                        FAKE_SRUN_LOG=os.path.join(self.tmp, "srun.log"),
                        FAKE_SWEEP_LOG=os.path.join(self.tmp, "sweep.log"),
                        FAKE_RESULT=self.good, FAKE_SLOW_RESULT=self.slow)

    def fleet(self, *args, cwd=None, **fake):
        env = dict(self.env, **fake)
        return subprocess.run(
            [os.path.join(self.bin, "talvoren-fleet")] + list(args),
            env=env, capture_output=True, text=True, timeout=120, cwd=cwd)

    def srun_calls(self):
        try:
            with open(self.env["FAKE_SRUN_LOG"]) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def forget(self):
        """No srun call recorded, no output directory: a fresh start."""
        for path in (self.env["FAKE_SRUN_LOG"], self.out):
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.exists(path):
                os.remove(path)

    def reported(self, r):
        """The machines of the report, in its order (between its head and
        the lines of the levels and the count)."""
        return [line.split()[0] for line in r.stdout.splitlines()[1:-1]
                if not line.startswith("levels: ")]

    def test_options_are_refused_before_srun(self):
        cases = [
            (["--threshold", "abc"], "--threshold: 'abc' is not a "
             "percentage, expected a finite number from 0 to 100"),
            (["--threshold=inf"], "--threshold: 'inf' is not a percentage, "
             "expected a finite number from 0 to 100"),
            (["--threshold", "nan"], "--threshold: 'nan' is not a "
             "percentage, expected a finite number from 0 to 100"),
            (["--threshold", "100.5"], "--threshold: '100.5' is not a "
             "percentage, expected a finite number from 0 to 100"),
            (["--threshold"], "--threshold: no value, expected a "
             "percentage"),
            (["--picture", "fleet.gif"], "--picture: 'fleet.gif' is not a "
             "picture file name, expected one ending in .png, .svg, .pdf"),
            # A hidden file's name has no extension, for the plot too.
            (["--picture", ".png"], "--picture: '.png' is not a picture "
             "file name, expected one ending in .png, .svg, .pdf"),
            (["--", "--sizes", "16k-32k", "--refuse-me"], None),
        ] + [(srun, "%s: %s, expected srun options that leave srun's "
              "output, input, environment, nodes and tasks to "
              "talvoren-fleet" % (option, why)) for srun, option, why in (
            (["-o", "x"], "-o", "srun's output file would take the nodes' "
             "status lines"),
            (["-lox"], "-o", "srun's output file would take the nodes' "
             "status lines"),
            (["--out=x"], "--out", "srun's output file would take the "
             "nodes' status lines"),
            (["--error", "x"], "--error", "srun's error file would take the "
             "sweeps' error lines"),
            (["-i", "none"], "-i", "the tasks read no input"),
            (["--export=NONE"], "--export", "the tasks get this environment "
             "whole (--export=ALL)"),
            (["-N3"], "-N", "the nodes are set by --nodes N"),
            (["--ntasks-per-node=2"], "--ntasks-per-node", "the launcher "
             "runs one task per node"),
            (["-n", "6"], "-n", "the launcher runs one task per node"),
            (["--treshold", "5"], "--treshold", "too like --threshold to "
             "pass to srun"),
            (["--pict", "x.png"], "--pict", "too like --picture to pass to "
             "srun"),
            (["--chek"], "--chek", "too like --check to pass to srun"),
            # What was given is shown escaped, so the line stays one.
            (["--chec\nk"], "--chec\\nk", "too like --check to pass to "
             "srun"))
        ] + [
            (["--", "--sizes", "16k-32k", "--help"], "-- --help: prints the "
             "sweep's help instead of measuring, expected the sweep's "
             "options that shape the measurement"),
            (["--", "-h"], "-- -h: prints the sweep's help instead of "
             "measuring, expected the sweep's options that shape the "
             "measurement"),
            (["--", "--version"], "-- --version: prints the sweep's version "
             "instead of measuring, expected the sweep's options that shape "
             "the measurement"),
            (["--", "--check-options"], "-- --check-options: checks the "
             "options instead of measuring, expected the sweep's options "
             "that shape the measurement"),
            (["--", "--format", "csv"], "-- --format: set by "
             "talvoren-fleet (json), expected the sweep's options that shape "
             "the measurement"),
            (["--", "--output=x.json"], "-- --output: set by "
             "talvoren-fleet (DIR/NODENAME.json), expected the sweep's "
             "options that shape the measurement"),
            (["--", "--quiet"], "-- --quiet: set by talvoren-fleet, "
             "expected the sweep's options that shape the measurement"),
        ]
        for options, line in cases:
            with self.subTest(options=options):
                self.forget()
                r = self.fleet("--nodes", "3", "--output", self.out,
                               *options)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr, "talvoren-fleet: %s\n" % line
                                 if line else "talvoren-sweep: --refuse-me: "
                                 "not an option, expected the options of "
                                 "--help\n")
                self.assertEqual(r.stdout, "")
                self.assertEqual(self.srun_calls(), [])
                self.assertFalse(os.path.exists(self.out))
        for picture, problem in (
                ("nodir/x.png", "is in no directory (%s is missing)"
                 % os.path.join(self.tmp, "nodir")),
                (self.good + "/x.png", "is in no directory (%s is missing)"
                 % self.good),
                ("fleet.png", "is a directory")):
            with self.subTest(picture=picture):
                self.forget()
                os.makedirs(os.path.join(self.tmp, "fleet.png"),
                            exist_ok=True)
                r = self.fleet("--nodes", "3", "--output", self.out,
                               "--picture", picture, cwd=self.tmp)
                self.assertEqual((r.returncode, r.stderr), (1, (
                    "talvoren-fleet: --picture: %s %s, expected a file in a "
                    "directory that can be written\n" % (picture, problem))))
                self.assertEqual(self.srun_calls(), [])
                self.assertFalse(os.path.exists(self.out))
        for args, line in (
                (["--output", self.out], "--nodes: missing, expected a "
                 "number of nodes such as --nodes 16"),
                (["--nodes", "03", "--output", self.out], "--nodes: '03' is "
                 "not a number of nodes, expected a whole number from 1"),
                (["--nodes", "3"], "--output: missing, expected a directory "
                 "for the results")):
            with self.subTest(args=args):
                self.forget()
                r = self.fleet(*args)
                self.assertEqual((r.returncode, r.stderr),
                                 (2, "talvoren-fleet: %s\n" % line))
                self.assertEqual(self.srun_calls(), [])

    def test_sigint_ends_quietly_with_130(self):
        # Before srun runs (here while the sweep checks the options) a
        # Ctrl-C is the launcher's: its status, no traceback, no srun.
        held = os.path.join(self.tmp, "held")
        p = subprocess.Popen(
            [os.path.join(self.bin, "talvoren-fleet"), "--nodes", "2",
             "--output", self.out, "--", "--hold-me"],
            env=dict(self.env, FAKE_HELD=held), stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        while not os.path.exists(held) and p.poll() is None:
            time.sleep(0.01)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
        self.assertEqual((p.returncode, err), (130, ""))
        self.assertEqual(self.srun_calls(), [])

    def test_without_srun_one_line(self):
        os.remove(os.path.join(self.bin, "srun"))
        r = self.fleet("--nodes", "3", "--output", self.out, PATH=self.bin)
        self.assertEqual((r.returncode, r.stderr), (2, (
            "talvoren-fleet: srun not found: running on many nodes needs "
            "Slurm, expected srun on PATH (apt-get install slurm-client)\n")))

    def test_a_run_passes_the_options_on(self):
        # --nodelist is near --nodes but srun's; -p takes the rest of
        # -pnoisy, which holds letters of refused short options.
        r = self.fleet("--nodes", "3", "--output", self.out, "--time=5",
                       "--nodelist=n[1-3]", "-pnoisy", "--threshold", "25",
                       "--", "--sizes", "16k-64k", "--strides", "1,2")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(self.reported(r), ["n1", "n2", "n3"])
        self.assertEqual(r.stdout.splitlines()[-1], "0 of 3 machines "
                         "outlying (more than 25% below the median, or more "
                         "than 3 robust deviations from it)")
        [call] = self.srun_calls()
        self.assertEqual(call[:8], ["--nodes=3", "--ntasks-per-node=1",
                                    "--exclusive", "--export=ALL",
                                    "--time=5", "--nodelist=n[1-3]",
                                    "-pnoisy", "sh"])
        self.assertEqual(call[-6:], [os.path.join(self.bin, "talvoren-sweep"),
                                     self.out, "--sizes", "16k-64k",
                                     "--strides", "1,2"])
        with open(self.env["FAKE_SWEEP_LOG"]) as f:
            checked, *ran = f.read().splitlines()
        fleet_options = "--format json --quiet --output " + self.out
        self.assertEqual(checked, "--sizes 16k-64k --strides 1,2 %s/NODENAME"
                         ".json --check-options=line" % fleet_options)
        self.assertEqual(sorted(ran), ["--sizes 16k-64k --strides 1,2 %s/n%d"
                                       ".json" % (fleet_options, i)
                                       for i in (1, 2, 3)])

    def test_the_report_covers_this_run_only(self):
        os.mkdir(self.out)
        # An earlier run's slow n2 and a node not in this run.
        for name in ("n2.json", "n9.json"):
            shutil.copy(self.slow, os.path.join(self.out, name))
        cases = [
            ({"FAKE_FAIL": "n2"}, "n2: talvoren-sweep failed with status 1; "
             "not in the report", ["n1", "n3"]),
            ({"FAKE_LOST": "n2"}, "n2: allocated but sent no status; not in "
             "the report", ["n1", "n3"]),
            ({"FAKE_MUTE": "n2"}, "n2: talvoren-sweep ended well but wrote "
             "no %s/n2.json here, expected %s on a file system every node "
             "sees" % (self.out, self.out), ["n1", "n3"]),
        ]
        for fake, line, nodes in cases:
            with self.subTest(fake=fake):
                r = self.fleet("--nodes", "3", "--output", self.out,
                               "--check", **fake)
                self.assertEqual((r.returncode, r.stderr),
                                 (1, "talvoren-fleet: %s\n" % line))
                self.assertEqual(self.reported(r), nodes)
                for name in ("n2.json", "n9.json"):  # kept as they were
                    with open(os.path.join(self.out, name)) as f, \
                            open(self.slow) as slow:
                        self.assertEqual(f.read(), slow.read())

    def test_each_node_judges_its_own_machine(self):
        # This machine (a login node) has one CPU, the nodes two: the
        # command line is the nodes' to judge, and they run it.
        sweep = ["--", "--sizes", "16k-64k", "--cpus", "0-1"]
        r = self.fleet("--nodes", "3", "--output", self.out, *sweep,
                       FAKE_ONE_CPU="here")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(self.reported(r), ["n1", "n2", "n3"])
        # A node of one CPU refuses it in its own line, named, with its
        # status; the others are reported.
        self.forget()
        r = self.fleet("--nodes", "3", "--output", self.out, *sweep,
                       FAKE_ONE_CPU="here,n2")
        self.assertEqual((r.returncode, r.stderr), (1, (
            "n2: talvoren-sweep: --cpus: CPU 1 is not one this process may "
            "run on, expected CPUs among 0\n"
            "talvoren-fleet: n2: talvoren-sweep failed with status 2; not "
            "in the report\n")))
        self.assertEqual(self.reported(r), ["n1", "n3"])

    def test_a_slow_node_and_its_picture(self):
        # In DIR, which the run makes.
        picture = os.path.join(self.out, "fleet.png")
        r = self.fleet("--nodes", "4", "--output", self.out, "--check",
                       "--label", "--picture", picture, FAKE_SLOW="n3")
        self.assertEqual((r.returncode, r.stderr), (3, ""))
        self.assertEqual(self.reported(r), ["n3", "n1", "n2", "n4"])
        with open(picture, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_srun_failing_on_its_own(self):
        r = self.fleet("--nodes", "2", "--output", self.out,
                       FAKE_LOST="n1,n2")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", (
            "talvoren-fleet: srun ended with status 1 and no node sent its "
            "status, expected one status line per node\n")))
        # Every node's sweep ended well, but srun did not: still reported.
        r = self.fleet("--nodes", "2", "--output", self.out,
                       FAKE_SRUN_STATUS="5")
        self.assertEqual((r.returncode, r.stderr), (1, (
            "talvoren-fleet: srun failed with status 5 after every node's "
            "sweep ended, expected 0\n")))
        self.assertEqual(self.reported(r), ["n1", "n2"])


if __name__ == "__main__":
    unittest.main()
