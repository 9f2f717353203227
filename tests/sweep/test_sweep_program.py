"""talvoren-sweep end to end, on small grids: the JSON document's fields,
CSV and tables, --check-options, every kind of --output (files, links,
FIFOs, devices, open files) and those that cannot be written, signals at
the start, during the run and during a first write, the progress line on
a terminal and never in a pipe, and the memory check."""

import csv
import fcntl
import io
import json
import math
import os
import pty
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, os.pardir, "tools"))

import talvoren_plot.reading as reading  # noqa: E402

SWEEP = os.environ.get("TALVOREN_SWEEP", "talvoren-sweep")
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)  # Linux's number
SMALL = ["--sizes", "16k-64k", "--strides", "1,2"]
# Past the time within which a stop signal sent again is the first one
# (0.1 s): a second signal of its own.
AFTER_SAME_STOP_SECONDS = 0.2
# On a shared machine the run may end with its one line of advice.
ADVICE = re.compile(r"talvoren-sweep: ([^\n]*(unsettled|converge|core "
                    r"clock)[^\n]*"
                    r"\(--repeat, --max-repeat\)(; )?"
                    r"|latency under load(:| falls) [^\n]*\(--repeat\))?"
                    r"(the record shows [^\n]*)?\r?\n$")


def without_advice(text):
    return ADVICE.sub("", text)


def cpus_listed(text):
    """The CPUs of a list as the sweep writes it: '0-3,8' is five."""
    return sum(int(last or first) - int(first) + 1 for first, _, last in
               (part.partition("-") for part in text.split(",")))


def sweep(*args, timeout=300):
    return subprocess.run([SWEEP] + list(args), capture_output=True,
                          text=True, timeout=timeout)


def on_terminal(command):
    """Runs command with standard error on a terminal; returns its status
    and what the terminal showed."""
    master, slave = pty.openpty()
    p = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    p.wait(timeout=60)
    p.stdout.close()
    os.close(master)
    return p.returncode, seen.decode()


def unprivileged(command):
    """command as a user that file permissions apply to: root passes by
    every permission."""
    if os.geteuid() != 0:
        return command
    return ["setpriv", "--reuid=65534", "--regid=65534",
            "--clear-groups"] + command


class DocumentTest(unittest.TestCase):
    def test_json_has_every_field(self):
        r = sweep(*SMALL, "--threads", "1,2", "--format", "json",
                  "--repeat", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(r.stdout)
        self.assertEqual(doc["program"]["name"], "talvoren-sweep")
        self.assertRegex(doc["program"]["version"], r"^\d+\.\d+\.\d+$")
        self.assertRegex(doc["started"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertFalse(doc["interrupted"])
        m = doc["machine"]
        for key in ("model", "packages", "cores", "cpus", "numa_nodes",
                    "kernel", "transparent_hugepages"):
            self.assertIn(key, m)
        self.assertTrue(m["caches"])
        for c in m["caches"]:
            self.assertGreater(c["size_bytes"], 0)
            self.assertGreaterEqual(c["cpus_per_instance"], 1)
            self.assertEqual(len(c["instances"]) > 0, True)
        for key in ("read_mhz", "counter_mhz", "used_mhz"):
            self.assertGreater(doc["clock"][key], 0)
        self.assertEqual(doc["options"]["strides"], [1, 2])
        self.assertEqual(doc["options"]["repeat"], 2)
        self.assertEqual([s["threads"] for s in doc["surfaces"]], [1, 2])
        two = doc["surfaces"][1]
        self.assertEqual([p["thread"] for p in two["placement"]], [0, 1])
        self.assertNotEqual(two["placement"][0]["cpu"],
                            two["placement"][1]["cpu"])
        self.assertTrue(two["core_clock"])
        cells = doc["cells"]
        self.assertEqual(len(cells), 2 * 3 * 2)
        for cell in cells:
            self.assertGreater(cell["mb_s"], 0)
            self.assertGreater(cell["min_cycles"], 0)
            self.assertGreaterEqual(cell["samples"], 2 * 3)
            self.assertGreater(cell["core_mhz"], 0)
            self.assertGreaterEqual(cell["passes"], 2)
            self.assertEqual(len(cell["pass_figures"]), cell["passes"])
            self.assertIsInstance(cell["converged"], bool)
            self.assertIsInstance(cell["settled"], bool)
            self.assertGreaterEqual(cell["spread"], 0)
        self.assertEqual({c["size_bytes"] for c in cells},
                         {16384, 32768, 65536})

    def test_csv_and_table(self):
        r = sweep(*SMALL, "--threads", "1,2", "--format", "csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = list(csv.DictReader(line for line in io.StringIO(r.stdout)
                                   if not line.startswith("#")))
        self.assertEqual(len(rows), 12)
        self.assertEqual({row["threads"] for row in rows}, {"1", "2"})
        self.assertTrue(all(float(row["mb_s"]) > 0 for row in rows))
        two = [row for row in rows if row["threads"] == "2"]
        self.assertEqual(cpus_listed(two[0]["cpus"]), 2)

        t = sweep(*SMALL, "--threads", "1,2")
        self.assertEqual(t.returncode, 0, t.stderr)
        tables = t.stdout.split("\n\n")
        self.assertEqual(len(tables), 2)
        self.assertEqual(tables[0].split("\n")[1], "Memory talvoren (MB/sec)")
        self.assertEqual(tables[1].split("\n")[1],
                         "Memory talvoren, 2 threads (MB/sec)")
        self.assertEqual(tables[0].split("\n")[2], "\ts1\ts2\t")
        self.assertEqual([line.split("\t")[0]
                          for line in tables[0].split("\n")[3:6]],
                         ["64k", "32k", "16k"])
        parsed = reading.parse_text(t.stdout, "t")
        self.assertEqual([s.threads for s in parsed.surfaces], [1, 2])

    def test_each_thread_count_once(self):
        # On two CPUs of their own cores, all is 2: one surface per count.
        cpus = sorted(os.sched_getaffinity(0))[:2]
        r = subprocess.run(["taskset", "-c", ",".join(map(str, cpus)), SWEEP]
                           + SMALL + ["--threads", "2,1,all,1", "--format",
                                      "json"],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(r.stdout)
        self.assertEqual([s["threads"] for s in doc["surfaces"]], [2, 1])
        self.assertEqual(len(doc["cells"]), 2 * 3 * 2)

    def test_output_file_is_whole_or_absent(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "r.json")
            r = sweep(*SMALL, "--format", "json", "--output", out)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, "")
            self.assertEqual(os.listdir(d), ["r.json"])
            json.load(open(out))
            bad = os.path.join(d, "missing", "r.json")
            r = sweep(*SMALL, "--output", bad)
            self.assertEqual(r.returncode, 1)
            self.assertRegex(r.stderr, r"^talvoren-sweep: cannot write .*"
                                       r"missing/r\.json: No such file or "
                                       r"directory\n$")
        with open("/dev/full", "w") as full:
            r = subprocess.run([SWEEP] + SMALL, stdout=full,
                               stderr=subprocess.PIPE, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "talvoren-sweep: cannot write standard "
                                   "output: No space left on device\n")


class OutputTest(unittest.TestCase):
    """--output: files replaced whole, everything else written in place."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        os.chmod(self.dir, 0o755)  # for the unprivileged runs
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def assert_a_document(self, text):
        self.assertTrue(text.startswith("Clock frequency is approx."), text)
        self.assertTrue(text.endswith("\t\n"), text)

    def assert_no_temporary_left(self):
        for root, _, files in os.walk(self.dir):
            self.assertEqual([f for f in files if ".tmp." in f], [], root)

    def test_a_fifo_gets_the_document_and_stays_a_fifo(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(reader.kill)  # a reader no one writes to waits
        r = sweep(*SMALL, "--output", fifo)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_a_document(reader.communicate(timeout=60)[0])
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assert_no_temporary_left()

    def test_a_dash_is_standard_output(self):
        for args, says in ((SMALL, "MB/sec"), (["--list-kernels"], "read")):
            r = subprocess.run([SWEEP] + list(args) + ["--output", "-"],
                               capture_output=True, text=True, cwd=self.dir,
                               timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(os.listdir(self.dir), [], args)
            self.assertIn(says, r.stdout, args)

    def test_links_are_written_through(self):
        os.mkdir(self.path("sub"))
        real = self.path("real.tsv")
        with open(real, "w") as f:
            f.write("old\n")
        os.chmod(real, 0o640)
        cases = [("sub/to-real", "../real.tsv", real),       # relative
                 ("abs", real, real),                        # absolute
                 ("chain", "sub/to-real", real),             # link to link
                 ("dangling", "sub/new.tsv", self.path("sub/new.tsv"))]
        for link, to, end in cases:
            os.symlink(to, self.path(link))
            r = sweep(*SMALL, "--output", self.path(link))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(os.readlink(self.path(link)), to)
            with open(end) as f:
                self.assert_a_document(f.read())
        self.assertEqual(stat.S_IMODE(os.stat(real).st_mode), 0o640)
        self.assert_no_temporary_left()

    def test_a_name_near_the_longest_is_replaced_too(self):
        # The temporary file's name must fit the directory's limit too.
        longest = os.pathconf(self.dir, "PC_NAME_MAX")
        for length in (longest, longest - 5, longest - len(".tmp.XXXXXX")):
            with self.subTest(length=length):
                out = self.path("r" * (length - len(".tsv")) + ".tsv")
                r = sweep(*SMALL, "--output", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out) as f:
                    self.assert_a_document(f.read())
                self.assert_no_temporary_left()

    def test_a_replaced_file_keeps_its_mode_and_owner(self):
        out = self.path("r.csv")
        with open(out, "w") as f:
            f.write("old\n")
        os.chmod(out, 0o600)
        owner = 65534 if os.geteuid() == 0 else os.geteuid()
        os.chown(out, owner, -1)
        r = sweep(*SMALL, "--format", "csv", "--output", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        st = os.stat(out)
        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid),
                         (0o600, owner))
        with open(out) as f:
            self.assertTrue(f.read().startswith("threads,cpus,"))

    def test_an_open_file_through_proc_is_appended_to_in_place(self):
        out = self.path("log")
        with open(out, "w") as f:
            f.write("before\n")
        inode = os.stat(out).st_ino
        with open(out, "a") as f:
            r = subprocess.run([SWEEP] + SMALL + ["--output",
                                                  "/proc/self/fd/1"],
                               stdout=f, stderr=subprocess.PIPE, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.stat(out).st_ino, inode)
        with open(out) as f:
            text = f.read()
        self.assertTrue(text.startswith("before\nClock frequency"), text)
        piped = sweep(*SMALL, "--output", "/proc/self/fd/1")
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assert_a_document(piped.stdout)

    def test_a_descriptor_is_written_only_when_open_for_writing(self):
        # Reopened for writing, a file the shell opened for reading would
        # get the document: a descriptor is used as it was opened.
        refusal = ("talvoren-sweep: cannot write %s: open for reading only, "
                   "expected a descriptor open for writing\n")
        for mode, name in (("r", "/dev/stdin"), ("r", "/proc/self/fd/0"),
                           ("r", "/dev/fd/%d"), ("w", "/dev/fd/%d"),
                           ("r+", "/proc/self/fd/%d")):
            with self.subTest(mode=mode, name=name):
                out = self.path("r.table")
                with open(out, "w") as f:
                    f.write("theirs\n")
                with open(out, mode) as f:
                    if "%d" in name:
                        name %= f.fileno()
                    r = subprocess.run([SWEEP] + SMALL + ["--output", name],
                                       stdin=f, capture_output=True,
                                       text=True, pass_fds=(f.fileno(),))
                with open(out) as f:
                    text = f.read()
                if mode == "r":
                    self.assertEqual((r.returncode, r.stderr, text),
                                     (1, refusal % name, "theirs\n"))
                else:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assert_a_document(text)

    def test_a_full_device_is_status_one_and_stays_a_device(self):
        full = "/dev/full"
        if os.geteuid() == 0:
            # A device of our own: a fault must not replace the system's.
            full = self.path("full")
            os.mknod(full, stat.S_IFCHR | 0o666, os.stat("/dev/full").st_rdev)
        rdev = os.stat(full).st_rdev
        r = sweep(*SMALL, "--output", full)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "talvoren-sweep: cannot write %s: No space "
                                   "left on device\n" % full)
        st = os.lstat(full)
        self.assertEqual((stat.S_ISCHR(st.st_mode), st.st_rdev), (True, rdev))
        self.assert_no_temporary_left()

    def test_past_a_file_size_limit_the_write_fails_whole(self):
        # A document larger than the limit: the old file stays, nothing
        # beside it, one line and status 1, for a file and for stdout.
        old = self.path("r.json")
        with open(old, "w") as f:
            f.write("old\n")
        limited = ["bash", "-c", 'ulimit -f 8 && exec "$@"', "limited", SWEEP,
                   "--sizes", "16k-64k", "--strides", "1-15", "--format",
                   "json", "--quiet"]
        r = subprocess.run(limited + ["--output", old], capture_output=True,
                           text=True, timeout=300)
        self.assertEqual((r.returncode, r.stderr),
                         (1, "talvoren-sweep: cannot write %s: File too "
                             "large\n" % old))
        with open(old) as f:
            self.assertEqual(f.read(), "old\n")
        self.assert_no_temporary_left()
        with open(self.path("stdout.json"), "w") as out:
            r = subprocess.run(limited, stdout=out, stderr=subprocess.PIPE,
                               text=True, timeout=300)
        self.assertEqual((r.returncode, r.stderr),
                         (1, "talvoren-sweep: cannot write standard output: "
                             "File too large\n"))

    def test_an_output_that_cannot_be_written_ends_before_measuring(self):
        # On a terminal every measured cell shows a progress line: the one
        # line of the refusal alone says nothing was measured.
        os.mkdir(self.path("dir"))
        os.mkdir(self.path("ro"), 0o555)
        # A file one may not write, in a directory one may: not replaced
        # behind its back.
        os.mkdir(self.path("open"))
        os.chmod(self.path("open"), 0o777)
        with open(self.path("open/theirs.tsv"), "w") as f:
            f.write("theirs\n")
        os.chmod(self.path("open/theirs.tsv"), 0o444)
        # A file one may write, in a directory one may not: what is wrong
        # is the directory, where the temporary file would go.
        os.chmod(self.path("ro"), 0o777)
        with open(self.path("ro/mine.json"), "w") as f:
            f.write("mine\n")
        os.chmod(self.path("ro/mine.json"), 0o666)
        os.chmod(self.path("ro"), 0o555)
        os.symlink("/proc/version", self.path("version"))
        no_new_file = ("no new file can be made in its directory %s/ "
                       "(Permission denied), where the result is written "
                       "first and then renamed, expected a directory this "
                       "process may write" % self.path("ro"))
        kernel_file = ("is on the kernel's proc file system, which holds "
                       "the kernel's files, not results, expected a file "
                       "elsewhere")
        cases = [(self.path("dir"), "Is a directory"),
                 (self.path("ro/r.json"), no_new_file),
                 (self.path("ro/mine.json"), no_new_file),
                 (self.path("open/theirs.tsv"), "Permission denied"),
                 (self.path("missing/r.json"), "No such file or directory"),
                 ("/proc/version", "it " + kernel_file),
                 ("/proc/r.json", "it " + kernel_file),
                 (self.path("version"),
                  "/proc/version, where it leads, " + kernel_file)]
        for path, why in cases:
            with self.subTest(path=path):
                status, seen = on_terminal(unprivileged(
                    [SWEEP] + SMALL + ["--output", path]))
                self.assertEqual((status, seen),
                                 (1, "talvoren-sweep: cannot write %s: %s\r\n"
                                  % (path, why)))
        # Standard output closed, or open for reading only: found at the
        # start, not after the whole run.
        refusal = "talvoren-sweep: cannot write standard output: %s\r\n"
        for redirect, why in ((">&-", "Bad file descriptor"),
                              ("</dev/null 1<&0",
                               "open for reading only, expected a "
                               "descriptor open for writing")):
            status, seen = on_terminal(["sh", "-c", '"$0" "$@" %s'
                                        % redirect, SWEEP] + SMALL)
            self.assertEqual((status, seen), (1, refusal % why), redirect)
        self.assertEqual(os.listdir(self.path("ro")), ["mine.json"])
        with open(self.path("ro/mine.json")) as f:
            self.assertEqual(f.read(), "mine\n")
        self.assertTrue(os.path.isdir(self.path("dir")))
        self.assertEqual(os.listdir(self.path("open")), ["theirs.tsv"])
        with open(self.path("open/theirs.tsv")) as f:
            self.assertEqual(f.read(), "theirs\n")


class StrictTest(unittest.TestCase):
    def test_strict_turns_the_warning_into_status_three(self):
        # Passes that must agree within a millionth of a per cent hardly
        # ever do; whatever happens, the status, the warning and the
        # document must tell the same story.
        r = sweep(*SMALL, "--repeat", "2", "--max-repeat", "2", "--spread",
                  "0.000001", "--format", "json", "--strict")
        doc = json.loads(r.stdout)
        unsettled = [c for c in doc["cells"] if not c["settled"]]
        diverged = [c for c in doc["cells"] if not c["converged"]]
        rounds = [p for s in doc["surfaces"] for p in s["core_clock"]]
        lo = min(p["core_mhz_min"] for p in rounds)
        hi = max(p["core_mhz_max"] for p in rounds)
        median = sorted(p["core_mhz_median"] for p in rounds)
        median = (median[(len(median) - 1) // 2] + median[len(median) // 2]) / 2
        # Judged as printed, in tenths of a per cent.
        moved = math.floor(1000 * (hi - lo) / median + 0.5) > 30
        self.assertEqual(r.returncode,
                         3 if unsettled or diverged or moved else 0, r.stderr)
        if unsettled:
            self.assertRegex(r.stderr, r"^talvoren-sweep: %d cells? stayed "
                             r"unsettled \(rows [0-9km ]+\)" % len(unsettled))
        if diverged:
            self.assertRegex(r.stderr, r"%d cells? did not converge \(rows "
                             r"[0-9km ]+\)" % len(diverged))
        self.assertTrue(all(c["passes"] == 2 for c in doc["cells"]))
        lenient = sweep(*SMALL, "--repeat", "2", "--max-repeat", "2",
                        "--spread", "0.000001")
        self.assertEqual(lenient.returncode, 0)


class RefusalTest(unittest.TestCase):
    def test_impossible_requests_end_before_measuring(self):
        r = sweep("--sizes", "16g-16g", "--threads", "all")
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr, r"^talvoren-sweep: \d+ threads of 16384 "
                                   r"MiB need \d+ MiB, more than the \d+ MiB "
                                   r"this machine has available .*\n$")
        self.assertEqual(r.stdout, "")
        restricted = subprocess.run(
            ["taskset", "-c", "0", SWEEP, "--threads", "2"],
            capture_output=True, text=True)
        self.assertEqual(restricted.returncode, 2)
        self.assertEqual(restricted.stderr,
                         "talvoren-sweep: --threads: 2 threads are more "
                         "than the 1 usable CPUs, expected at most 1\n")
        outside = subprocess.run(
            ["taskset", "-c", "0", SWEEP, "--cpus", "1"],
            capture_output=True, text=True)
        self.assertEqual(outside.returncode, 2)
        self.assertIn("--cpus: CPU 1 is not one this process may run on",
                      outside.stderr)


def mem_available_bytes():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return None


def megabytes(text):
    return re.sub(r"\d+ MiB", "N MiB", text)


# A CPU without AVX-512 (qemu's user mode emulates one for an x86-64
# sweep on a CPU that has it).
NO_AVX512 = ["qemu-x86_64", "-cpu", "Haswell-v4"]


def emulated_without_avx512():
    """The command that runs the sweep on a CPU without AVX-512, or None
    where qemu cannot run it so (no qemu-x86_64, a sweep of another
    processor or one built with a sanitizer)."""
    if shutil.which(NO_AVX512[0]) is None:
        return None
    command = NO_AVX512 + [SWEEP]
    r = subprocess.run(command + ["--list-kernels", "--format", "json"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        return None
    kernels = json.loads(r.stdout)["kernels"]
    if [k["available"] for k in kernels if k["name"] == "read-avx512"] \
            != [False]:
        return None
    return command


def refused_command_lines():
    """(command line, whether it is refused on every machine): refused by a
    run on this machine before its first cell, by the command line alone
    (True) or by this machine's CPUs, kernels, pages and memory (False,
    each where this machine can show it)."""
    allowed = sorted(os.sched_getaffinity(0))
    one = str(allowed[-1])
    alone = ["taskset", "-c", one, SWEEP]
    lines = [([SWEEP, "--format", "xml"], True),
             ([SWEEP, "--kernel", "pingpong", "--kernel", "read"], True),
             ([SWEEP, "--kernel", "pingpong", "--cpus", one], True),
             ([SWEEP, "--kernel", "pingpong", "--cpus", one + "," + one],
              True),
             ([SWEEP, "--cpus", one, "--threads", "2"], True),
             ([SWEEP, "--cpus", one, "--load-threads", "1"], True),
             (alone + ["--kernel", "pingpong"], False),
             ([SWEEP, "--cpus", str(allowed[-1] + 1)], False),
             (alone + ["--cpus", "%s,%d" % (one, allowed[-1] + 1)], False),
             (alone + ["--threads", "2"], False),
             (alone + ["--load-threads", "1"], False)]
    with open("/sys/kernel/mm/transparent_hugepage/enabled") as f:
        if "[never]" in f.read():
            lines.append(([SWEEP, "--kernel", "chase", "--pages", "huge"],
                          False))
    listing = json.loads(sweep("--list-kernels", "--format", "json").stdout)
    missing = [k["name"] for k in listing["kernels"] if not k["available"]]
    emulated = [SWEEP]
    if not missing:  # this CPU runs every kernel: one that does not
        emulated = emulated_without_avx512()
        missing = ["read-avx512"] if emulated else []
    for name in missing:
        lines.append((emulated + ["--kernel", name], False))
        lines.append((emulated + ["--load-threads", "1", "--load-kernel",
                                  name], False))
    available = mem_available_bytes()
    if available is not None and len(allowed) << 34 > available:
        lines.append(([SWEEP, "--sizes", "16g-16g", "--threads", "all"],
                      False))
    return lines


def ended(command):
    """(status, standard output, standard error without qemu's warnings
    and with MiB figures as N, as MemAvailable moves between runs)."""
    r = subprocess.run(command, capture_output=True, text=True, timeout=120)
    said = "".join(line for line in r.stderr.splitlines(True)
                   if not line.startswith(NO_AVX512[0] + ": "))
    return r.returncode, r.stdout, megabytes(said)


class CheckOptionsTest(unittest.TestCase):
    def test_each_form_refuses_what_it_judges_as_the_run_does(self):
        # --check-options: all that the run refuses here; =line: what the
        # command line alone refuses on any machine, the rest passes.
        for line, on_every_machine in refused_command_lines():
            with self.subTest(line=line[line.index(SWEEP):]):
                run = ended(line)
                self.assertNotEqual(run[0], 0, "the run measured")
                self.assertRegex(run[2], r"^talvoren-sweep: [^\n]*\n$")
                self.assertEqual(ended(line + ["--check-options"]),
                                 (run[0], "", run[2]))
                self.assertEqual(ended(line + ["--check-options=line"]),
                                 (run[0], "", run[2]) if on_every_machine
                                 else (0, "", ""))

    def test_what_the_run_takes_passes_and_the_output_is_left_alone(self):
        # The output is not made ready: nothing is opened or made, and a
        # launcher makes the directory after the check.
        two = ",".join(map(str, sorted(os.sched_getaffinity(0))[:2]))
        for args in ([], ["--output", "/nonexistent/dir/r.json"],
                     ["--kernel", "pingpong", "--cpus", two]):
            for form in ("--check-options", "--check-options=line"):
                r = sweep(*args, form)
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (0, "", ""), args + [form])


class HelpTest(unittest.TestCase):
    def test_help_and_version_that_cannot_be_written_are_status_one(self):
        for option in ("--help", "--version"):
            for redirect, why in ((">/dev/full", "No space left on device"),
                                  (">&-", "Bad file descriptor")):
                with self.subTest(option=option, redirect=redirect):
                    r = subprocess.run(["sh", "-c", '"$0" %s %s'
                                        % (option, redirect), SWEEP],
                                       capture_output=True, text=True)
                    self.assertEqual((r.returncode, r.stderr),
                                     (1, "talvoren-sweep: cannot write "
                                      "standard output: %s\n" % why))
            r = sweep(option)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            self.assertIn("talvoren-sweep", r.stdout)


def proc_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split()[1]
    return "0"


def resident_bytes(pid):
    return int(proc_status(pid, "VmRSS")) * 1024


def pending_signals(pid):
    return int(proc_status(pid, "SigPnd"), 16) | \
        int(proc_status(pid, "ShdPnd"), 16)


def wchan(pid):
    with open("/proc/%d/wchan" % pid) as f:
        return f.read()


def wait_for(process, condition):
    """Polls until condition holds of the running process; the test's own
    timeout bounds it."""
    while not condition():
        if process.poll() is not None:
            raise AssertionError("ended with status %d while waited for"
                                 % process.returncode)
        time.sleep(0.001)


class InterruptTest(unittest.TestCase):
    def interrupted(self, signo, fmt):
        p = subprocess.Popen([SWEEP, "--sizes", "16k-4m", "--format", fmt,
                              "--repeat", "1000"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        time.sleep(3)
        p.send_signal(signo)
        out, err = p.communicate(timeout=60)
        return p.returncode, out, err

    def test_measured_cells_are_written_and_marked(self):
        status, out, err = self.interrupted(signal.SIGINT, "json")
        self.assertEqual(status, 130, err)
        doc = json.loads(out)
        self.assertTrue(doc["interrupted"])
        self.assertTrue(doc["cells"])
        status, out, err = self.interrupted(signal.SIGTERM, "csv")
        self.assertEqual(status, 143, err)
        lines = out.rstrip("\n").split("\n")
        self.assertRegex(lines[-1], r"^# interrupted: \d+ of \d+ cells "
                                    r"measured$")
        self.assertGreater(len(lines), 2)
        status, out, err = self.interrupted(signal.SIGINT, "table")
        self.assertEqual(status, 130, err)
        self.assertTrue(out.startswith("Clock frequency is approx."))
        lines = out.rstrip("\n").split("\n")
        self.assertTrue(all(line.endswith("\t") for line in lines[2:-1]))
        rows = len(lines) - 4
        self.assertRegex(lines[-1], r"^# interrupted: \d+ of 135 cells "
                                    r"measured$")
        self.assertGreaterEqual(int(lines[-1].split()[2]), 15 * rows)
        # A dropped ssh session is a stop like SIGTERM.
        status, out, err = self.interrupted(signal.SIGHUP, "json")
        self.assertEqual(status, 129, err)
        doc = json.loads(out)
        self.assertTrue(doc["interrupted"])
        self.assertTrue(doc["cells"])

    def test_a_signal_at_the_start_still_writes_a_document(self):
        # Blocked when the program starts, the signal is there before its
        # first line runs.
        stops = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
        mark = "# interrupted: 0 of 6 cells measured\n"
        cases = [(signal.SIGTERM, "table", 143, mark),
                 (signal.SIGHUP, "csv", 129, None),
                 (signal.SIGINT, "json", 130, None)]
        for signo, fmt, want, table in cases:
            p = subprocess.Popen(
                [SWEEP] + SMALL + ["--format", fmt], stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, text=True,
                preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK,
                                                          stops))
            p.send_signal(signo)
            out, err = p.communicate(timeout=60)
            self.assertEqual((p.returncode, err), (want, ""), fmt)
            if fmt == "table":
                self.assertEqual(out, table)
            elif fmt == "csv":
                # The header, the conditions' comments, the mark.
                self.assertEqual(out.split("\n")[-2:], [mark.rstrip(), ""])
                self.assertTrue(all(line.startswith("# ")
                                    for line in out.split("\n")[1:-1]))
            else:
                doc = json.loads(out)
                self.assertEqual((doc["interrupted"], doc["cells"]),
                                 (True, []))

    def test_a_signal_at_the_start_leaves_an_existing_file_as_it_was(self):
        # Nothing measured is nothing to replace a user's file with; a new
        # file still gets the document of none.
        stops = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
        with tempfile.TemporaryDirectory() as d:
            old, new = os.path.join(d, "old.json"), os.path.join(d, "new")
            with open(old, "w") as f:
                f.write("an earlier run\n")
            for path, err in ((old, "talvoren-sweep: stopped before anything "
                               "was measured, %s left as it was\n" % old),
                              (new, "")):
                p = subprocess.Popen(
                    [SWEEP] + SMALL + ["--format", "json", "--output", path],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                    preexec_fn=lambda: signal.pthread_sigmask(
                        signal.SIG_BLOCK, stops))
                p.send_signal(signal.SIGINT)
                out = p.communicate(timeout=60)
                self.assertEqual((p.returncode, out), (130, ("", err)), path)
            with open(old) as f:
                self.assertEqual(f.read(), "an earlier run\n")
            with open(new) as f:
                self.assertEqual(json.load(f)["cells"], [])
            self.assertEqual(sorted(os.listdir(d)), ["new", "old.json"])

    def test_a_signal_while_waiting_for_a_reader_ends_the_wait(self):
        # The output is made ready before the first cell: a FIFO's opening
        # waits for its reader, a wait the kernel names wait_for_partner.
        # The first signal ends it, with nothing to write to.
        for signo, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130),
                              (signal.SIGHUP, 129)):
            with self.subTest(signal=signo.name), \
                    tempfile.TemporaryDirectory() as d:
                fifo = os.path.join(d, "fifo")
                os.mkfifo(fifo)
                p = subprocess.Popen([SWEEP] + SMALL + ["--output", fifo],
                                     stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
                self.addCleanup(p.kill)
                wait_for(p, lambda: wchan(p.pid) == "wait_for_partner")
                p.send_signal(signo)
                out, err = p.communicate(timeout=60)
                self.assertEqual((p.returncode, out, err),
                                 (status, "", "talvoren-sweep: cannot write "
                                  "%s: no reader had opened it when the run "
                                  "was stopped\n" % fifo))

    def test_an_ignored_hangup_stays_ignored(self):
        # As under nohup. Blocked too, so that it is still pending when
        # the program sets its handlers.
        def ignore():
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGHUP})
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
        p = subprocess.Popen([SWEEP] + SMALL + ["--format", "json"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, preexec_fn=ignore)
        p.send_signal(signal.SIGHUP)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0, err)
        self.assertFalse(json.loads(out)["interrupted"])

    def test_a_second_signal_ends_a_long_first_touch_at_once(self):
        size = 1 << 30
        for first, second in ((signal.SIGINT, signal.SIGINT),
                              (signal.SIGHUP, signal.SIGTERM)):
            p = subprocess.Popen([SWEEP, "--sizes", "1g-1g", "--strides",
                                  "1"], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
            self.addCleanup(p.kill)
            wait_for(p, lambda: size // 16 < resident_bytes(p.pid))
            p.send_signal(first)
            wait_for(p, lambda: not pending_signals(p.pid))
            time.sleep(AFTER_SAME_STOP_SECONDS)
            # Still touching: the first signal could not stop it.
            self.assertLess(resident_bytes(p.pid), size)
            p.send_signal(second)
            out, err = p.communicate(timeout=60)
            self.assertEqual((p.returncode, out, err), (-second, "", ""))


    def test_a_stop_sent_twice_at_once_is_one_stop(self):
        # timeout(1) signals the process and then its process group: the
        # copy, here sent as soon as the first was handled, still lets the
        # cells measured so far be written.
        for signo, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=signo.name):
                p = subprocess.Popen([SWEEP] + SMALL + [
                    "--repeat", "1000", "--format", "json", "--quiet"],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    text=True)
                self.addCleanup(p.kill)
                time.sleep(0.5)
                p.send_signal(signo)
                wait_for(p, lambda: not pending_signals(p.pid))
                p.send_signal(signo)
                out, err = p.communicate(timeout=60)
                self.assertEqual((p.returncode, err), (status, ""))
                self.assertTrue(json.loads(out)["interrupted"])
        r = subprocess.run(["timeout", "-s", "INT", "1", SWEEP] + SMALL + [
            "--repeat", "1000", "--format", "json", "--quiet"],
            capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (124, ""))
        self.assertTrue(json.loads(r.stdout)["interrupted"])

    def test_a_second_signal_during_the_write_waits_for_the_document(self):
        # A pipe of one page that no one reads yet: the document (over a
        # megabyte for these cells) is still being written when the second
        # signal comes, and is held until the last byte is read.
        p = subprocess.Popen([SWEEP, "--sizes", "16k-64k", "--strides",
                              "1-15", "--repeat", "1000", "--format", "json",
                              "--quiet"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.addCleanup(p.kill)
        fcntl.fcntl(p.stdout.fileno(), F_SETPIPE_SZ, os.sysconf("SC_PAGESIZE"))
        time.sleep(0.5)
        p.send_signal(signal.SIGINT)
        # anon_pipe_write on newer kernels
        wait_for(p, lambda: wchan(p.pid).endswith("pipe_write"))
        time.sleep(AFTER_SAME_STOP_SECONDS)
        p.send_signal(signal.SIGINT)
        wait_for(p, lambda: pending_signals(p.pid) & (1 << signal.SIGINT - 1))
        out, err = p.communicate(timeout=60)
        self.assertEqual((p.returncode, err), (-signal.SIGINT, b""))
        doc = json.loads(out)
        self.assertTrue(doc["interrupted"])
        self.assertTrue(doc["cells"])


class ProgressTest(unittest.TestCase):
    def run_on_terminal(self, *args):
        return without_advice(on_terminal([SWEEP] + SMALL + list(args))[1])

    def test_a_terminal_gets_a_line_that_redraws_and_is_erased(self):
        seen = self.run_on_terminal()
        self.assertRegex(seen, r"\r\x1b\[K\d+/6 cells  1 thread, pass 1/1, "
                               r"(64k|32k|16k) s[12]  \d+:\d\d elapsed")
        self.assertIn("left", seen)
        self.assertTrue(seen.endswith("\r\x1b[K"), repr(seen[-40:]))
        self.assertEqual(self.run_on_terminal("--quiet"), "")

    @unittest.skipUnless(len(os.sched_getaffinity(0)) >= 2, "needs two CPUs")
    def test_what_follows_a_run_starts_a_line_of_its_own(self):
        # Each run erases its own line as it ends: the one line saying the
        # record cannot be written does not land on it.
        two = ",".join(map(str, sorted(os.sched_getaffinity(0))[:2]))
        runs = {"sweep": SMALL,
                "under load": ["--load-threads", "1", "--load-delay", "0",
                               "--sizes", "1m-1m", "--repeat", "1",
                               "--cpus", two],
                "pairs": ["--kernel", "pingpong", "--cpus", two]}
        for what, args in runs.items():
            status, seen = on_terminal([SWEEP] + args +
                                       ["--output", "/dev/full"])
            self.assertEqual(status, 1, what + repr(seen[-200:]))
            self.assertRegex(seen, r" cells  [^\r\n]*\r\x1b\[K"
                                   r"talvoren-sweep: cannot write /dev/full: "
                                   r"No space left on device\r\n$", what)

    def test_never_in_a_pipe(self):
        r = sweep(*SMALL)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(without_advice(r.stderr), "")


if __name__ == "__main__":
    unittest.main()
