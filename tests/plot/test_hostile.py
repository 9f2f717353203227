"""talvoren-plot against crafted inputs and odd streams: thread counts
matched in comparisons, interrupted merges kept so, open descriptors
written where they stand, bounds on what a result may say, and the
fleet's files each counted once."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

from test_commands import run_with
from test_plot import (FIXTURES, PINNED, REPEAT_CSV, SWEEP_JSON, SWEEP_TSV,
                       TOOLS, command, read, run, write)
from test_results import Scratch

from talvoren_plot import errors, reading
from talvoren_plot.bounds import cpu_list

SWEEP_TABLES = read(SWEEP_TSV).split("\n\n")  # 1, 2 and 4 threads


def tables(*indices):
    return "\n\n".join(SWEEP_TABLES[i].rstrip("\n") for i in indices) + "\n"


def json_changed(change):
    doc = json.loads(read(SWEEP_JSON))
    change(doc)
    return doc


def first_cell(key, value):
    def change(doc):
        doc["cells"][0][key] = value
    return change


class CompareTest(Scratch):
    def test_surfaces_are_paired_by_thread_count(self):
        one, two = self.file("one.tsv", tables(0)), self.file("two.tsv",
                                                              tables(1))
        both = self.file("both.tsv", tables(0, 1))
        r = run_with([SWEEP_TSV, both, "--summary", "--caches", "none"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("left out A's surface of 4 threads", r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[2], "left out: A's surface of 4 threads")
        self.assertEqual([x for x in lines[3:] if "thread" in x],
                         ["1 thread", "2 threads"])
        # The same figures for every pair: B/A is 1.00 throughout.
        ratios = {x.split()[6] for x in lines if x.startswith("all")}
        self.assertEqual(ratios, {"1.00"})
        r = run_with([one, two, "--summary"])
        self.assertEqual(self.one_error(r, 2), "talvoren-plot: %s: expected "
                         "a surface of a thread count %s has (1 thread), "
                         "found 2 threads" % (two, one))


class MergeMarkTest(Scratch):
    def test_a_merge_of_interrupted_runs_says_so(self):
        cut = SWEEP_TABLES[0].split("\n")[:8]
        text = "\n".join(cut) + "\n# interrupted: 20 of 56 cells measured\n"
        a, b = self.file("a.tsv", text), self.file("b.tsv", text)
        merged = self.path("m.tsv")
        r = run_with([a, b, "--merge", "-o", merged])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read(merged).splitlines()[-1],
                         "# interrupted: 20 of 56 cells measured")
        r = run_with([merged, "--summary", "--caches", "none"])
        self.assertIn("the run was interrupted", r.stderr)


class DescriptorTest(Scratch):
    def merge_to(self, output, **how):
        return run_with([PINNED, PINNED, "--merge", "-o", output], **how)

    def test_an_open_descriptor_is_written_where_it_stands(self):
        table = run_with([PINNED, PINNED, "--merge"]).stdout
        log = self.file("log.txt", "first line\n")
        with open(log, "a") as out:
            r = self.merge_to("/dev/stdout", stdout=out)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(read(log), "first line\n" + table)

    def test_a_descriptor_open_for_reading_is_refused(self):
        kept = self.file("fd3.txt", "keep\n")
        fd = os.open(kept, os.O_RDONLY)
        try:
            r = subprocess.run(command() + [PINNED, PINNED, "--merge", "-o",
                                            "/dev/fd/%d" % fd],
                               capture_output=True, text=True, timeout=120,
                               pass_fds=(fd,))
        finally:
            os.close(fd)
        self.assertIn("open for reading only", self.one_error(r, 1))
        self.assertEqual(read(kept), "keep\n")

    def test_a_name_near_the_limit_is_written(self):
        name = self.path("t" * 251 + ".tsv")
        r = self.merge_to(name)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertTrue(read(name).startswith("Clock frequency"))


NOBODY = 65534
SIGNAL_TRIES, SIGNAL_WAIT_SECONDS = 30, 2


class ReplaceTest(Scratch):
    """A file replaced keeps its owner and is never one its owner may not
    write; another process's open file is appended to."""

    def merge_to(self, output, **how):
        return run_with([PINNED, PINNED, "--merge", "-o", output], **how)

    def test_the_owner_is_kept(self):
        if os.geteuid() != 0:
            self.skipTest("only root can give a file away")
        kept = self.file("kept.tsv", "old\n")
        os.chown(kept, NOBODY, NOBODY)
        self.assertEqual(self.merge_to(kept).returncode, 0)
        self.assertEqual((os.stat(kept).st_uid, os.stat(kept).st_gid),
                         (NOBODY, NOBODY))

    def test_a_read_only_file_is_refused(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root to run the command as another user")
        os.chmod(self.dir.name, 0o777)
        kept = self.file("kept.tsv", "old\n")
        os.chown(kept, NOBODY, NOBODY)
        os.chmod(kept, 0o444)
        r = subprocess.run(["setpriv", "--reuid=%d" % NOBODY,
                            "--regid=%d" % NOBODY, "--clear-groups"] +
                           command() + [PINNED, PINNED, "--merge", "-o",
                                        kept],
                           capture_output=True, text=True, timeout=120)
        self.assertIn("Permission denied", self.one_error(r, 1))
        self.assertEqual(read(kept), "old\n")

    def test_the_line_names_what_refuses_the_file(self):
        # A file anyone may write, in a directory that takes no new file:
        # the directory refuses, where the new file is made first.
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root to run the command as another user")
        kept = self.file("kept.tsv", "old\n")
        os.chmod(kept, 0o666)
        os.chmod(self.dir.name, 0o755)
        r = subprocess.run(["setpriv", "--reuid=%d" % NOBODY,
                            "--regid=%d" % NOBODY, "--clear-groups"] +
                           command() + [PINNED, PINNED, "--merge", "-o",
                                        kept],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(self.one_error(r, 1), (
            "talvoren-plot: cannot write %s: no new file can be made in its "
            "directory %s (Permission denied), where the new file is "
            "written first and then renamed over it, expected a directory "
            "this process may write" % (kept, os.path.realpath(
                self.dir.name))))
        self.assertEqual(read(kept), "old\n")
        # A file on a read-only file system, as root, who may write any.
        shut = self.path("ro")
        os.makedirs(shut)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs",
                           shut], capture_output=True).returncode:
            self.skipTest("cannot mount a file system here")
        self.addCleanup(subprocess.run, ["umount", shut])
        kept = self.file(os.path.join(shut, "kept.tsv"), "old\n")
        subprocess.run(["mount", "-o", "remount,ro", shut], check=True)
        r = self.merge_to(kept)
        self.assertEqual(self.one_error(r, 1), "talvoren-plot: cannot write "
                         "%s: Read-only file system" % kept)
        self.assertEqual(read(kept), "old\n")

    def test_another_processs_open_file_is_appended_to(self):
        table = run_with([PINNED, PINNED, "--merge"]).stdout
        log = self.file("log.txt", "first line\n")
        with open(log, "r+") as held:
            holder = subprocess.Popen(["sleep", "60"], stdout=held)
        try:
            r = self.merge_to("/proc/%d/fd/1" % holder.pid)
        finally:
            holder.kill()
            holder.wait()
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(read(log), "first line\n" + table)


class BoundsTest(Scratch):
    """Inputs that once raised, ran out of memory or were misread: each is
    one line and status 2."""

    def cases(self):
        pinned = read(PINNED)
        csv = read(REPEAT_CSV)
        csv_line = csv.split("\n")[1]
        rows = [
            ("figure 1e308", pinned.replace(pinned.split("\n")[3],
                                            "128m" + "\t1e308" * 15)),
            ("stride past the sweep's",
             pinned.replace("\ts15\t", "\ts99999999999999999999999\t")),
            ("row 0k", "\n".join(pinned.split("\n")[:3]
                                 + ["0k" + "\t1" * 15]) + "\n"),
            ("0 threads", pinned.replace("Memory talvoren",
                                         "Memory talvoren, 0 threads")),
            ("underscore", pinned.replace("\n128m\t", "\n128m\t1_", 1)),
            ("spaces", pinned.replace("\n128m\t", "\n128m\t 1", 1)),
            ("Arabic-Indic", pinned.replace("\n128m\t",
                                            "\n128m\t\u0661\u0662\t", 1)),
            ("one thread count twice", tables(0, 0)),
            ("only the mark", "# interrupted: 0 of 56 cells measured\n"),
            ("cell twice in CSV", csv + csv_line + "\n"),
            ("CSV cpus past the bound",
             csv.replace('1,"3",', '1,"0-300000000",', 1)),
            ("CSV size not a power of two",
             csv.replace("1,\"3\",134217728", "1,\"3\",134217000", 1)),
            ("JSON array", "[1, 2]"),
        ]
        docs = [
            ("JSON cache instances past the bound", lambda d: d["machine"][
                "caches"][0].update(instances=["0-2000000000"])),
            ("JSON 400-digit figure", first_cell("mb_s", 10 ** 400)),
            ("JSON size past the sweep's",
             first_cell("size_bytes", 134217728 << 60)),
            ("JSON size 5000", first_cell("size_bytes", 5000)),
            ("JSON stride 1e20", first_cell("stride", 10 ** 20)),
            ("JSON unit an array",
             lambda d: d["options"].update(unit=[])),
        ]
        return [(w, t) for w, t, *_ in rows] + [
            (w, json.dumps(json_changed(c))) for w, c in docs]

    def test_each_is_one_line_with_status_2(self):
        picture = self.path("x.png")
        for what, text in self.cases():
            with self.subTest(what):
                r = run_with([self.file("in", text), "-o", picture])
                self.assertNotIn("Traceback", r.stderr)
                self.one_error(r, 2)
                self.assertFalse(os.path.exists(picture))

    def test_encodings(self):
        doc = read(SWEEP_JSON)
        cases = [("UTF-8 BOM", b"\xef\xbb\xbf" + doc.encode(), 0),
                 ("UTF-16", doc.encode("utf-16"), 2),
                 ("UTF-16 without BOM", doc.encode("utf-16-le"), 2)]
        for what, data, status in cases:
            with self.subTest(what):
                path = self.path("doc.json")
                with open(path, "wb") as f:
                    f.write(data)
                r = run_with([path, "--summary", "--caches", "none"])
                self.assertEqual(r.returncode, status, r.stderr)
                if status:
                    self.assertIn("found UTF-16", self.one_error(r, 2))


LONG = "9" * 5000  # past Python's 4300 digits, and any bound
PAIRS = os.path.join(FIXTURES, "pairs")
LATENCY = os.path.join(FIXTURES, "latency")


def replaced(path, old, new):
    text = read(path)
    assert old in text, (path, old)
    return text.replace(old, new, 1)


class LongNumberTest(Scratch):
    """A number of any length, in any field of any reader, is one line
    naming what is expected, and status 2."""

    def cases(self):
        """(format, field, text, what the line expects)."""
        chase, load = (os.path.join(LATENCY, n)
                       for n in ("chase.tsv", "load-rounds.tsv"))
        chase_csv, load_csv = (os.path.join(LATENCY, n)
                               for n in ("chase.csv", "load.csv"))
        pair_csv, pair_tsv, pair_json = (os.path.join(PAIRS, "two-l3." + x)
                                         for x in ("csv", "tsv", "json"))
        kernels_csv = os.path.join(FIXTURES, "kernels.csv")
        digits = "expected a whole number of at most 20 digits"
        return [
            ("table", "stride", replaced(PINNED, "\ts15\t", "\ts%s\t" % LONG),
             "expected the header of strides s1 to s15"),
            ("table", "threads", replaced(
                PINNED, "talvoren (", "talvoren, %s threads (" % LONG),
             "expected a title of 1 to 1048576 threads"),
            ("table", "first row", replaced(PINNED, "\n128m\t",
                                            "\n%sm\t" % LONG),
             "expected a row label such as 128m"),
            ("table", "row", replaced(PINNED, "\n64m\t", "\n%sm\t" % LONG),
             "expected the row label '64m'"),
            ("table", "interrupted line", "\n".join(
                read(PINNED).split("\n")[:8]) +
             "\n# interrupted: 5 of %s cells measured\n" % LONG,
             "the interrupted line: " + digits),
            ("CSV", "threads", replaced(REPEAT_CSV, '\n1,"3",',
                                        '\n%s,"3",' % LONG),
             "expected threads from 1 to 1048576"),
            ("CSV", "size_bytes", replaced(REPEAT_CSV, '"3",134217728,',
                                           '"3",%s,' % LONG),
             "a size_bytes a power of two"),
            ("CSV", "stride", replaced(REPEAT_CSV, '134217728,1,',
                                       '134217728,%s,' % LONG),
             "a stride from 1 to 4096"),
            ("CSV", "cpus", replaced(REPEAT_CSV, '1,"3",', '1,"%s",' % LONG),
             "expected CPU numbers from 0 to 1048575 such as 0,2-3 in cpus"),
            ("CSV", "cpus range", replaced(REPEAT_CSV, '1,"3",',
                                           '1,"0-%s",' % LONG),
             "in cpus"),
            ("CSV", "access_bytes", replaced(kernels_csv, ",read,8,",
                                             ",read,%s," % LONG),
             "expected a whole number from 1 to 4096 in access_bytes"),
            ("CSV", "interrupted line", read(REPEAT_CSV) +
             "# interrupted: 5 of %s cells measured\n" % LONG,
             "the interrupted line: " + digits),
            ("chase table", "stride", replaced(chase, "\ts8\t",
                                               "\ts%s\t" % LONG),
             "expected the header of strides, each once and at most s4096"),
            ("chase table", "threads", replaced(
                chase, "latency (", "latency, %s threads (" % LONG),
             "expected a title of 1 to 1048576 threads"),
            ("chase CSV", "threads", replaced(chase_csv, '\n1,"4",',
                                              '\n%s,"4",' % LONG),
             "expected a whole number from 1 to 1048576 in threads"),
            ("chase CSV", "size_bytes", replaced(chase_csv, '"4",67108864,',
                                                 '"4",%s,' % LONG),
             "in size_bytes"),
            ("load table", "loaders", replaced(load, "\n2\t0\t",
                                               "\n%s\t0\t" % LONG),
             "expected a whole number from 0 to 1048576 in loaders"),
            ("load table", "delay", replaced(load, "\n2\t0\t",
                                             "\n2\t%s\t" % LONG),
             "expected a whole number from 0 to 18446744073709551615 in "
             "delay"),
            ("load CSV", "loaders", replaced(load_csv, "\n2,", "\n%s," % LONG),
             "in loaders"),
            ("load CSV", "size_bytes", replaced(load_csv, ",134217728,",
                                                ",%s," % LONG),
             "in size_bytes"),
            ("pair CSV", "cpu_a", replaced(pair_csv, "\n0,1,",
                                           "\n%s,1," % LONG),
             "expected cpu_a to be a CPU number"),
            ("pair CSV", "# contradictions", replaced(
                pair_csv, "# contradictions: 0", "# contradictions: " + LONG),
             "# contradictions: " + digits),
            ("pair table", "header", replaced(pair_tsv, "\t3\t",
                                              "\t%s\t" % LONG),
             "expected each CPU once, from 0 to 1048575"),
            ("JSON", "threads", replaced(SWEEP_JSON, '"threads": 1',
                                         '"threads": ' + LONG),
             digits + ", found one of 5000 digits"),
            ("pair JSON", "cpu_a", replaced(pair_json, '"cpu_a": 0',
                                            '"cpu_a": ' + LONG),
             digits + ", found one of 5000 digits"),
        ]

    def test_each_field_is_one_line_with_status_2(self):
        for form, field, text, expected in self.cases():
            with self.subTest(form=form, field=field):
                path = self.file("in", text)
                r = run_with([path, "--summary", "--caches", "none"])
                self.assertNotIn("Traceback", r.stderr)
                line = self.one_error(r, 2)
                self.assertTrue(line.startswith("talvoren-plot: " + path),
                                line)
                self.assertIn(expected, line)
                self.assertLess(len(line), 400)  # the number cut short

    def test_json_names_where_the_number_is(self):
        head = '{"program": {"name": "talvoren-sweep"},\n "cells": '
        cases = [
            (head + '[{"threads": %s}]}' % LONG, "t: line 2 column 24: "
             "expected a whole number of at most 20 digits, found one of "
             "5000 digits"),
            # Twenty digits are read, and the member refused as any other.
            (head + '[{"threads": %s}]}' % ("9" * 20), "t: cell 0: expected "
             "threads to be a thread count up to 1048576, found "
             "99999999999999999999"),
            # Digits in a string are no number.
            (head + '[{"kernel": "%s", "threads": %s}]}' % (LONG, LONG),
             "t: line 2 column %d: expected a whole number of at most 20 "
             "digits, found one of 5000 digits" % (38 + len(LONG))),
        ]
        for text, message in cases:
            with self.subTest(message), \
                    self.assertRaises(errors.InputError) as e:
                reading.parse_text(text, "t")
            self.assertEqual(str(e.exception), "talvoren-plot: " + message)
        doc = json.loads(read(SWEEP_JSON))
        doc["machine"]["model"] = LONG
        self.assertEqual(reading.parse_text(json.dumps(doc),
                                            "t").machine["model"], LONG)


class CpuRangesTest(Scratch):
    """CPU lists read as lists or ranges ('0-191', as the sweep may write
    them), kept as ranges, at most one CPU per thread."""

    def test_ranges_and_lists_read_alike(self):
        kernels_csv = read(os.path.join(FIXTURES, "kernels.csv"))
        listed = reading.parse_text(kernels_csv.replace('"2-3"', '"2,3"'),
                                    "l")
        ranged = reading.parse_text(kernels_csv, "r")
        self.assertEqual([s.cpus for s in listed.surfaces],
                         [s.cpus for s in ranged.surfaces])
        self.assertEqual([str(s.cpus) for s in ranged.surfaces][-1], "2-3")
        every = reading.parse_text(read(REPEAT_CSV).replace(
            '1,"3",', '1048576,"0-1048575",'), "every")
        self.assertEqual({s.cpus.ranges for s in every.surfaces},
                         {((0, 1048575),)})

    def test_more_cpus_than_threads_are_refused(self):
        r = run_with([self.file("c.csv", replaced(REPEAT_CSV, '1,"3",',
                                                  '1,"0-1",')), "--summary"])
        self.assertIn(":2: expected CPU numbers from 0 to 1048575 such as "
                      "0,2-3 in cpus, at most one per thread (1), found "
                      "'0-1'", self.one_error(r, 2))

    def test_cache_instances_as_ranges_or_lists_share_alike(self):
        # The L1s and L2s are one CPU's each, the L3 '0-14' is every
        # thread's: written either way, the threads that share each are
        # counted as --caches counts them (L3 shared, the rest private).
        doc = json.loads(read(SWEEP_JSON))
        ranged = self.file("ranged.json", json.dumps(doc))
        for cache in doc["machine"]["caches"]:
            cache["instances"] = [",".join(map(str, cpu_list(x)))
                                  for x in cache["instances"]]
        listed = self.file("listed.json", json.dumps(doc))
        given = run_with([ranged, "--summary", "--caches",
                          "L1=32K,L2=512K,L3=32M"])
        self.assertEqual((given.returncode, given.stderr), (0, ""))
        for path in (ranged, listed):
            with self.subTest(path):
                r = run_with([path, "--summary"])
                self.assertEqual((r.returncode, r.stdout),
                                 (0, given.stdout))


class StreamTest(Scratch):
    def test_help_and_a_broken_pipe_are_status_1(self):
        big = self.file("big.tsv", tables(0, 1, 2))
        cases = [(["--help"], "closed"), ([big, big, "--merge"], "pipe")]
        for args, how in cases:
            with self.subTest(how):
                if how == "closed":
                    r = run_with(args, before=lambda: os.close(1))
                else:
                    rd, w = os.pipe()
                    os.close(rd)
                    try:
                        r = run_with(args, stdout=w)
                    finally:
                        os.close(w)
                self.assertNotIn("Traceback", r.stderr)
                self.one_error(r, 1)

    def test_a_name_holding_a_newline_is_one_line(self):
        # Whatever a name holds, the message is one line that shows it.
        missing = self.path("no\nsuch.tsv")
        table = self.file("run.tsv", tables(0))
        cases = [([missing, "--summary"], 2, "no\\nsuch.tsv"),
                 ([table, "-o", self.path("gone/a\rb.png")], 1, "a\\rb.png"),
                 ([table, "-o", self.path("a\x1b.svgx")], 2, "a\\x1b.svgx")]
        for args, status, shown in cases:
            with self.subTest(status=status, shown=shown):
                self.assertIn(shown, self.one_error(run_with(args), status))

    def test_sigint_ends_quietly_with_130(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        p = subprocess.Popen(command() + [fifo, "--summary"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        # Opening the FIFO waits for the reader, so the signal comes while
        # the command reads, its handlers in place. A signal that lands
        # between Python's check and the blocking read is only seen when
        # the read returns, as a user's second Ctrl-C would find it, so
        # the signal is sent again until the command ends.
        with open(fifo, "w") as w:
            w.write("Clock")
            w.flush()
            for _ in range(SIGNAL_TRIES):
                p.send_signal(signal.SIGINT)
                try:
                    out, err = p.communicate(timeout=SIGNAL_WAIT_SECONDS)
                    break
                except subprocess.TimeoutExpired:
                    continue
            else:
                p.kill()
                out, err = p.communicate()
        self.assertEqual((p.returncode, err), (130, ""))


def launcher(scratch):
    """The built command when CTest gives it, else one made in scratch
    from its template: the package loads inside it."""
    built = os.environ.get("TALVOREN_PLOT")
    if built:
        return built
    text = read(os.path.join(TOOLS, "talvoren-plot.in"))
    return scratch.file("talvoren-plot", text.replace(
        "@TALVOREN_PYTHON_EXE@", sys.executable).replace(
        "@TALVOREN_PLOT_MODULE_DIR@", repr(TOOLS)))


class LoadingInterruptTest(Scratch):
    def test_sigint_while_the_package_loads_is_quiet(self):
        # A module the package imports, found first, holds the load until
        # the signal has come: the command ends as SIGINT ends a program,
        # without a traceback.
        held, ready = self.path("held"), self.path("ready")
        os.mkdir(held)
        self.file(os.path.join(held, "csv.py"),
                  "import time\nopen(%r, 'w').close()\ntime.sleep(60)\n"
                  % ready)
        p = subprocess.Popen(
            [sys.executable, launcher(self), PINNED, "--summary"],
            env=dict(os.environ, PYTHONPATH=held), stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        while not os.path.exists(ready) and p.poll() is None:
            time.sleep(0.01)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
        self.assertEqual(err, "")
        self.assertIn(p.returncode, (130, -signal.SIGINT))


class FleetFilesTest(Scratch):
    def test_each_file_once_and_only_regular_files(self):
        fleet = self.path("fl")
        other = self.path("other")
        os.makedirs(fleet)
        os.makedirs(other)
        for folder, n in ((fleet, "n0"), (fleet, "n1"), (other, "n0")):
            self.file(os.path.join(folder, n + ".json"), read(SWEEP_JSON))
        os.mkfifo(os.path.join(fleet, "f.json"))
        r = run_with(["--fleet", fleet, fleet,
                      os.path.join(fleet, "n1.json"), other,
                      "--caches", "none"])
        self.assertIn("f.json: expected a regular file",
                      self.one_error(r, 2))
        rows = [x.split()[0] for x in r.stdout.splitlines()[1:-1]]
        self.assertEqual(sorted(rows), sorted(
            [os.path.join(fleet, "n0.json"), os.path.join(other, "n0.json"),
             "n1"]))

    def test_a_directory_that_cannot_be_read(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root to run the command as another user")
        os.chmod(self.dir.name, 0o755)
        shut = self.path("shut")
        os.makedirs(shut, mode=0o700)
        r = subprocess.run(["setpriv", "--reuid=%d" % NOBODY,
                            "--regid=%d" % NOBODY, "--clear-groups"] +
                           command() + ["--fleet", shut],
                           capture_output=True, text=True, timeout=120)
        # The directory named, then that no result was found in all.
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        self.assertIn("talvoren-plot: %s: cannot read the directory" % shut,
                      r.stderr.splitlines()[0])


ADVICE = os.path.join(FIXTURES, "sweep-advice.tsv")
SWEEP_LINE = ("talvoren-sweep: 3 cells stayed unsettled (rows 4m 1024k); "
              "quiet the machine, or take more passes (--repeat)\n")


class SweepLinesTest(Scratch):
    """`talvoren-sweep ... 2>&1 | tee run.tsv` puts the sweep's own lines
    before and after its result: each reader skips them there, and only
    there."""

    def test_the_sweeps_lines_after_a_table_are_skipped(self):
        clean = read(ADVICE).split("talvoren-sweep: ")[0]
        cases = [("throughput", clean, read(ADVICE)),
                 ("throughput, blank between", clean,
                  clean + "\n" + SWEEP_LINE + SWEEP_LINE)]
        for name in ("latency/chase.tsv", "latency/load-rounds.tsv",
                     "pairs/guest.tsv", "sweep-repeat3.csv",
                     "sweep-threads.json"):
            text = read(os.path.join(FIXTURES, name))
            cases.append((name, text, text + SWEEP_LINE))
            # A line at the start of the run: before the result.
            cases.append((name + ", before", text, SWEEP_LINE + text))
        for what, text, with_lines in cases:
            with self.subTest(what):
                expected = run("-", "--summary", stdin=text)
                self.assertEqual(expected.returncode, 0, expected.stderr)
                r = run("-", "--summary", stdin=with_lines)
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (0, expected.stdout, expected.stderr))

    def test_other_lines_are_still_refused(self):
        clean = read(ADVICE).split("talvoren-sweep: ")[0]
        rows = clean.split("\n")
        cases = [("another prefix", clean + "talvoren-sweeps: x\n",
                  "found 'talvoren-sweeps: x'"),
                 ("indented", clean + " " + SWEEP_LINE, "found ' talvoren"),
                 ("among the rows", "\n".join(rows[:4] + [SWEEP_LINE] +
                                              rows[4:]),
                  "expected the row label '32k', found 'talvoren-sweep: "),
                 ("before more", clean + SWEEP_LINE + "16k\t1\t2\t\n",
                  "found 'talvoren-sweep: ")]
        for what, text, shown in cases:
            with self.subTest(what):
                path = self.file("run.tsv", text)
                self.assertIn(shown, self.one_error(run(path, "--summary"),
                                                    2))


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("runuser"),
                     "needs root to run as nobody")
class HomelessUserTest(Scratch):
    """A user whose home cannot be written (nobody's is /nonexistent) gets
    the command's own lines and nothing of matplotlib's about its config
    folder; the private folder given it instead is gone at the end."""

    def test_a_picture_by_nobody_says_nothing_else(self):
        os.chmod(self.dir.name, 0o755)
        machines, temporary, pictures = (
            self.path(n) for n in ("machines", "tmp", "pictures"))
        os.makedirs(machines)
        for name in ("a.tsv", "b.tsv"):
            shutil.copy(PINNED, os.path.join(machines, name))
        for folder in (temporary, pictures):
            os.makedirs(folder)
            os.chmod(folder, 0o777)
        env = {k: v for k, v in os.environ.items()
               if k not in ("MPLCONFIGDIR", "XDG_CONFIG_HOME",
                            "XDG_CACHE_HOME")}
        env.update(HOME="/nonexistent", TMPDIR=temporary)
        cases = [("picture", [PINNED, "--summary"]),
                 ("fleet", ["--fleet", machines])]
        for what, args in cases:
            with self.subTest(what):
                picture = os.path.join(pictures, what + ".png")
                r = subprocess.run(
                    ["runuser", "-u", "nobody", "--"] + command() + args +
                    ["-o", picture], env=env, capture_output=True,
                    text=True)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertTrue(r.stdout)
                self.assertTrue(os.path.getsize(picture) > 0)
                self.assertEqual(os.listdir(temporary), [])


# Found first on PYTHONPATH, it holds the command in its first fsync, the
# temporary output written, until the release file is there.
HELD_FSYNC = """import os, time
fsync = os.fsync
def held(fd):
    open(%r, "w").close()
    while not os.path.exists(%r):
        time.sleep(0.01)
    fsync(fd)
os.fsync = held
"""
# Held where the picture is drawn, and where the command has ended and
# the interpreter winds down.
HELD_DRAWING = """import os, time
import matplotlib.figure
savefig = matplotlib.figure.Figure.savefig
def held(*args, **kwargs):
    open(%r, "w").close()
    while not os.path.exists(%r):
        time.sleep(0.01)
    return savefig(*args, **kwargs)
matplotlib.figure.Figure.savefig = held
"""
HELD_AT_EXIT = """import atexit, os, time
def held():
    open(%r, "w").close()
    while not os.path.exists(%r):
        time.sleep(0.01)
atexit.register(held)
"""
HOLD_SECONDS = 60


class StopSignalTest(Scratch):
    """A signal that stops the command while it writes its output leaves
    no temporary file and the old output as it was, and ends with the
    status of a program that signal ended; one ignored at the start (SIGHUP
    under nohup) stays ignored."""

    def held_merge(self, folder, signum, disposition):
        """The merge into folder/out.tsv (which holds 'old'), held in its
        fsync when the signal is sent."""
        return self.held(folder, HELD_FSYNC, [PINNED, PINNED, "--merge"],
                         "out.tsv", signum, disposition)

    def held(self, folder, hook, args, name, signum,
             disposition=signal.SIG_DFL):
        """The command's args with -o folder/name (which holds 'old'), held
        where hook (a sitecustomize, given the names of the files it makes
        when it holds and waits for) holds it when the signal is sent."""
        held, ready = (os.path.join(folder, n) for n in ("held", "ready"))
        os.makedirs(held)
        write(os.path.join(held, "sitecustomize.py"), hook
              % (ready, os.path.join(folder, "release")))
        output = write(os.path.join(folder, name), "old\n")
        p = subprocess.Popen(
            command() + args + ["-o", output],
            env=dict(os.environ, PYTHONPATH=held), stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True,
            preexec_fn=lambda: signal.signal(signum, disposition))
        deadline = time.monotonic() + HOLD_SECONDS
        while not os.path.exists(ready) and p.poll() is None and \
                time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(os.path.exists(ready), "the write was never held")
        p.send_signal(signum)
        return p

    def ended(self, p, folder, name="out.tsv"):
        """(status, standard error, the folder's files, the output)."""
        return self.ended_with_text(p, folder, name)[:4]

    def ended_with_text(self, p, folder, name):
        """ended's, and the text on standard output."""
        try:
            out, err = p.communicate(timeout=HOLD_SECONDS)
            with open(os.path.join(folder, name), "rb") as f:
                start = f.read(5)
            return (p.returncode, err, sorted(os.listdir(folder)),
                    start.decode("latin-1"), out)
        finally:
            write(os.path.join(folder, "release"), "")  # if it still waits

    def test_a_stop_while_drawing_leaves_the_summary_unwritten(self):
        # Drawing holds a stop (matplotlib would lose it) until the picture
        # is drawn; then it ends the command before either output is
        # written.
        folder = self.path("drawing")
        p = self.held(folder, HELD_DRAWING, [PINNED, "--summary"],
                      "out.png", signal.SIGTERM)
        write(os.path.join(folder, "release"), "")
        self.assertEqual(self.ended_with_text(p, folder, "out.png"), (
            143, "", ["held", "out.png", "ready", "release"], "old\n", ""))

    def test_a_stop_while_drawing_the_fleet_leaves_the_report_unwritten(self):
        folder = self.path("fleet")
        machines = self.path("machines")
        os.makedirs(machines)
        for name in ("a.tsv", "b.tsv"):
            shutil.copy(PINNED, os.path.join(machines, name))
        p = self.held(folder, HELD_DRAWING, ["--fleet", machines],
                      "out.png", signal.SIGTERM)
        write(os.path.join(folder, "release"), "")
        self.assertEqual(self.ended_with_text(p, folder, "out.png"), (
            143, "", ["held", "out.png", "ready", "release"], "old\n", ""))

    def test_a_stop_once_all_is_written_changes_nothing(self):
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                folder = self.path(signum.name)
                p = self.held(folder, HELD_AT_EXIT, [PINNED, PINNED,
                                                     "--merge"],
                              "out.tsv", signum)
                write(os.path.join(folder, "release"), "")
                self.assertEqual(self.ended(p, folder), (
                    0, "", ["held", "out.tsv", "ready", "release"],
                    "Clock"))

    def test_a_stop_signal_during_the_write_leaves_no_temporary(self):
        cases = [(signal.SIGINT, 130), (signal.SIGTERM, 143),
                 (signal.SIGHUP, 129)]
        for signum, status in cases:
            with self.subTest(signal=signum.name):
                folder = self.path(signum.name)
                p = self.held_merge(folder, signum, signal.SIG_DFL)
                self.assertEqual(self.ended(p, folder), (
                    status, "", ["held", "out.tsv", "ready"], "old\n"))

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        folder = self.path("nohup")
        p = self.held_merge(folder, signal.SIGHUP, signal.SIG_IGN)
        write(os.path.join(folder, "release"), "")
        self.assertEqual(self.ended(p, folder), (
            0, "", ["held", "out.tsv", "ready", "release"], "Clock"))


if __name__ == "__main__":
    unittest.main()
