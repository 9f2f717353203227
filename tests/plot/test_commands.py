"""talvoren-plot's files and streams: pictures and tables replaced whole or
written in place, and every error one line with its status."""

import json
import os
import resource
import stat
import subprocess
import threading
import unittest
import xml.etree.ElementTree as ET

from test_plot import (FIXTURES, PINNED, REPEAT_CSV, UNPINNED, command,
                       node_document, read, run, write)
from test_results import Scratch, svg_texts, sweep_table

from talvoren_plot.table import MB_UNIT, MIB, title_line

FULL = "/dev/full"
BINARY = b"\x89PNG\r\n\x1a\n\x00" * 20
STRIDES_2_4 = os.path.join(FIXTURES, "strides-2-4.tsv")  # s2, s4 of PINNED
CACHES = "L1=48K,L2=1M,L3=32M"


def temporary_files(folder):
    return [f for f in os.listdir(folder) if f.endswith(".tmp")]


def run_with(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
             before=None, umask=-1, cwd=None):
    """The command with its streams as given; before runs in the child."""
    return subprocess.run(command() + list(args), stdin=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, text=True, timeout=120,
                          preexec_fn=before, umask=umask, cwd=cwd)


def close_stdout():
    os.close(1)


def close_stdin():
    os.close(0)


def small_files():
    """Files past 512 bytes cannot grow: a full disk for one process."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (512, 512))


def through_fifo(fifo, command):
    """command(fifo) run with a FIFO made at fifo and read by a thread:
    its result and the bytes the FIFO carried (b"" when none opened it)."""
    os.mkfifo(fifo)
    got = []

    def read_all():
        with open(fifo, "rb") as f:
            got.append(f.read())

    reader = threading.Thread(target=read_all, daemon=True)
    reader.start()
    r = command(fifo)
    reader.join(30)
    if reader.is_alive():  # nothing opened the FIFO: release the reader
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        reader.join(30)
    return r, got[0] if got else b""


class OutputFileTest(Scratch):
    def merge_to(self, output, **how):
        return run_with(["--merge", PINNED, UNPINNED, "-o", output], **how)

    def test_a_link_is_written_through_and_the_mode_kept(self):
        for name in ("m.tsv", "m.png"):
            with self.subTest(name):
                target = self.file("target-" + name, "old\n")
                os.chmod(target, 0o640)
                link = self.path(name)
                os.symlink(target, link)
                args = (["--merge", PINNED, UNPINNED] if name.endswith("tsv")
                        else [PINNED, "--caches", "none"])
                r = run_with(args + ["-o", link])
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertTrue(os.path.islink(link))
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode),
                                 0o640)
                with open(target, "rb") as f:
                    head = f.read(8)
                self.assertEqual(head, b"Clock fr" if name.endswith("tsv")
                                 else b"\x89PNG\r\n\x1a\n")
                self.assertEqual(temporary_files(self.dir.name), [])

    def test_a_new_file_and_a_dangling_link(self):
        dangling = self.path("link.tsv")
        os.symlink("made.tsv", dangling)
        for output, made in ((self.path("new.tsv"), self.path("new.tsv")),
                             (dangling, self.path("made.tsv"))):
            with self.subTest(output):
                r = self.merge_to(output, umask=0o027)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertEqual(stat.S_IMODE(os.stat(made).st_mode), 0o640)
                self.assertTrue(read(made).startswith("Clock frequency"))
        self.assertTrue(os.path.islink(dangling))

    def test_a_full_disk_leaves_the_old_file(self):
        old = self.file("m.tsv", "the old table\n")
        r = self.merge_to(old, before=small_files)
        self.assertEqual(self.one_error(r, 1), "talvoren-plot: cannot write "
                         "%s: File too large" % old)
        self.assertEqual(read(old), "the old table\n")
        self.assertEqual(temporary_files(self.dir.name), [])

    def test_dev_full_is_written_in_place(self):
        link = self.path("full.png")
        os.symlink(FULL, link)
        before = temporary_files("/dev")
        for output, args in ((FULL, ["--merge", PINNED, UNPINNED]),
                             (link, [PINNED, "--caches", "none"])):
            with self.subTest(output):
                r = run_with(args + ["-o", output])
                self.assertEqual(self.one_error(r, 1), "talvoren-plot: "
                                 "cannot write %s: No space left on device"
                                 % output)
                self.assertTrue(stat.S_ISCHR(os.stat(FULL).st_mode))
                self.assertEqual(temporary_files("/dev"), before)
                self.assertEqual(temporary_files(self.dir.name), [])

    def test_a_fifo_gets_the_table(self):
        fifo = self.path("fifo")
        r, got = through_fifo(fifo, self.merge_to)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(got.decode(), run("--merge", PINNED,
                                              UNPINNED).stdout)

    def test_a_merge_to_standard_output(self):
        table = run("--merge", PINNED, UNPINNED).stdout
        self.assertEqual(table.splitlines()[1], "Memory talvoren (MB/sec)")
        self.assertEqual(len(table.splitlines()), 17)
        r = run("--merge", PINNED, UNPINNED, "-o", "-")
        self.assertEqual((r.returncode, r.stderr, r.stdout), (0, "", table))
        # /dev/stdout names the file standard output already has open:
        # written there, not replaced by another.
        with open(self.path("out.tsv"), "w+") as out:
            r = self.merge_to("/dev/stdout", stdout=out)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            out.seek(0)
            self.assertEqual(out.read(), table)


PICTURE_HEADS = {"png": b"\x89PNG\r\n\x1a\n", "pdf": b"%PDF-"}
SVG_ROOT = "{http://www.w3.org/2000/svg}svg"
CHASE_CSV = os.path.join(FIXTURES, "latency", "chase.csv")
PAIRS_JSON = os.path.join(FIXTURES, "pairs", "two-l3.json")
NO_FORMAT = ("talvoren-plot: %s: expected a .png, .svg or .pdf file name, "
             "or --picture-format for a name without one, found %s")


def picture_run(args, **how):
    """The command's run, its standard output as bytes."""
    return subprocess.run(command() + list(args), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120, **how)


def format_of(data):
    """'png' or 'pdf' by the bytes' header, 'svg' by their root element,
    else None."""
    for name, head in PICTURE_HEADS.items():
        if data.startswith(head):
            return name
    try:
        return "svg" if ET.fromstring(data).tag == SVG_ROOT else None
    except ET.ParseError:
        return None


class PictureFormatTest(Scratch):
    """A picture to standard output, a device, a FIFO or a name without a
    picture's extension, in the format --picture-format gives; refused
    where no format can be known."""

    def test_a_picture_to_standard_output_in_each_format(self):
        cases = [([PINNED, "-o", "-", "--picture-format", f], f)
                 for f in ("png", "svg", "pdf")] + [
            ([CHASE_CSV, "-o", "-", "--picture-format", "svg"], "svg"),
            ([PAIRS_JSON, "-o", "-", "--picture-format", "pdf"], "pdf"),
            ([PINNED, "-o", "/dev/stdout", "--picture-format", "png"], "png"),
        ]
        for args, form in cases:
            with self.subTest(args):
                r = picture_run(args, cwd=self.dir.name)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(format_of(r.stdout), form)
                self.assertEqual(os.listdir(self.dir.name), [])

    def test_a_fifo_and_other_names_take_the_format_given(self):
        fifo = self.path("fifo")
        r, got = through_fifo(fifo, lambda path: run_with(
            [PINNED, "-o", path, "--picture-format", "svg"]))
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(format_of(got), "svg")
        cases = [("plot", ["--picture-format", "pdf"], "pdf"),
                 ("plot.txt", ["--picture-format", "png"], "png"),
                 ("PLOT.SVG", [], "svg")]
        for name, option, form in cases:
            with self.subTest(name):
                r = run_with([PINNED, "-o", self.path(name)] + option)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                with open(self.path(name), "rb") as f:
                    self.assertEqual(format_of(f.read()), form)
                self.assertEqual(temporary_files(self.dir.name), [])

    def test_where_no_format_can_be_known_it_is_refused(self):
        apart = ("talvoren-plot: %s: expected a picture apart from standard "
                 "output, where the %s goes")
        cases = [
            (["-o", "/dev/stdout"], 2, NO_FORMAT % ("/dev/stdout",
                                                    "no extension")),
            (["-o", "-"], 2, NO_FORMAT % ("-", "no extension")),
            (["-o", "plot.txt"], 2, NO_FORMAT % ("plot.txt", "'.txt'")),
            (["-o", "x.png", "--picture-format", "svg"], 2, "talvoren-plot: "
             "--picture-format svg: expected the format of x.png's "
             "extension (png), or a name without .png, .svg or .pdf"),
            (["-o", "-", "--picture-format", "png", "--summary"], 2,
             apart % ("-", "summary")),
            (["-o", "/dev/stdout", "--picture-format", "png", "--summary"],
             2, apart % ("/dev/stdout", "summary")),
            (["--fleet", "-o", "-", "--picture-format", "png"], 2,
             apart % ("-", "report")),
            (["--summary", "--picture-format", "png"], 2, "talvoren-plot: "
             "--picture-format: expected with a picture to write (-o)"),
            (["--merge", "--picture-format", "png", UNPINNED], 2,
             "talvoren-plot: --picture-format: expected with a picture, not "
             "--merge"),
            (["-o", FULL, "--picture-format", "png"], 1, "talvoren-plot: "
             "cannot write /dev/full: No space left on device"),
        ]
        for args, status, message in cases:
            with self.subTest(args):
                r = run_with(args + [PINNED], cwd=self.dir.name)
                self.assertEqual((self.one_error(r, status), r.stdout),
                                 (message, ""))
                self.assertEqual(os.listdir(self.dir.name), [])
        with open(FULL, "w") as full:
            r = run_with([PINNED, "-o", "-", "--picture-format", "png"],
                         stdout=full)
        self.assertEqual(self.one_error(r, 1), "talvoren-plot: cannot write "
                         "standard output: No space left on device")


def json_with(change):
    doc = node_document()
    change(doc)
    return doc


def set_in(path, value):
    """A change that sets doc[path[0]][path[1]]... to value."""
    def change(doc):
        target = doc
        for key in path[:-1]:
            target = target[key]
        target[path[-1]] = value
    return change


def broken_pipe():
    """The end to write of a pipe whose reader is gone."""
    r, w = os.pipe()
    os.close(r)
    return w


class OneLineTest(Scratch):
    """Every way to go wrong: its status and one line on standard error."""

    def inputs(self):
        fleet = self.path("fleet")
        os.makedirs(fleet, exist_ok=True)
        for n in ("n1", "n2"):
            write(os.path.join(fleet, n + ".json"),
                  json.dumps(node_document()))
        return fleet

    def binary(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def json_file(self, change):
        """A JSON result with the change, in a file of its own."""
        self.made = getattr(self, "made", 0) + 1
        return self.file("r%d.json" % self.made, json_with(change))

    def broken_inputs(self):
        """Results of the wrong shape, one file each, to summarise."""
        bad_cpus = read(REPEAT_CSV).replace('1,"3",', '1,"x",', 1)
        caches = ["machine", "caches", 0]
        broken = [
            ("program a string", set_in(["program"], "talvoren-sweep")),
            ("machine an array", set_in(["machine"], [])),
            ("options a string", set_in(["options"], "fast")),
            ("clock a number", set_in(["clock"], 5)),
            ("unit unknown", set_in(["options", "unit"], "GB/s")),
            ("cache without size",
             lambda d: d["machine"]["caches"][0].pop("size_bytes")),
            ("cache size null", set_in(caches + ["size_bytes"], None)),
            ("cache instances", set_in(caches + ["instances"], ["0-x"])),
            ("placement cpu", set_in(["surfaces", 0, "placement", 0, "cpu"],
                                     "two")),
        ]
        return [(label, [self.json_file(change), "--summary"], 2)
                for label, change in broken] + [
            ("csv cpus", [self.file("r.csv", bad_cpus), "--summary"], 2),
            ("binary input", [self.binary("bin.png", BINARY), "--summary"],
             2)]

    def cases(self):
        fleet = self.inputs()
        return self.broken_inputs() + [
            ("summary to /dev/full", [PINNED, "--summary"], 1, "full"),
            ("summary, stdout closed", [PINNED, "--summary"], 1, "closed"),
            ("summary into a broken pipe", [PINNED, "--summary"], 1, "pipe"),
            ("fleet to /dev/full", ["--fleet", fleet], 1, "full"),
            ("help to /dev/full", ["--help"], 1, "full"),
            ("fleet, stdout closed", ["--fleet", fleet], 1, "closed"),
            ("stdin closed", ["--summary"], 2, "no stdin"),
            ("fleet without a directory", ["--fleet"], 2, "in " + fleet),
            ("unknown option", [PINNED, "--colour"], 2),
            ("threshold without value", ["--fleet", fleet, "--threshold"],
             2),
            ("threshold not a number", ["--fleet", fleet, "--threshold",
                                        "ten"], 2),
            ("threshold negative", ["--fleet", fleet, "--threshold", "-1"],
             2),
            ("threshold nan", ["--fleet", fleet, "--threshold", "nan"], 2),
            ("threshold inf", ["--fleet", fleet, "--threshold", "inf"], 2),
            ("threshold past 100", ["--fleet", fleet, "--threshold", "101"],
             2),
            ("check without fleet", [PINNED, "--check", "--summary"], 2),
            ("threshold without fleet", [PINNED, "--threshold", "5",
                                         "--summary"], 2),
            ("summary with merge", ["--merge", PINNED, UNPINNED,
                                    "--summary"], 2),
            ("merge into a picture", ["--merge", PINNED, UNPINNED, "-o",
                                      self.path("m.png")], 2),
            ("fleet into a jpg", ["--fleet", fleet, "-o",
                                  self.path("f.jpg")], 2),
        ]

    def run_case(self, args, how):
        if how == "full":
            with open(FULL, "w") as full:
                return run_with(args, stdout=full)
        if how == "closed":
            return run_with(args, before=close_stdout)
        if how == "pipe":
            w = broken_pipe()
            try:
                return run_with(args, stdout=w)
            finally:
                os.close(w)
        if how == "no stdin":
            return run_with(args, before=close_stdin)
        if how and how.startswith("in "):  # results in the folder it is in
            return run_with(args, cwd=how[3:])
        return run_with(args)

    def test_each_is_one_line_with_its_status(self):
        for label, args, status, *how in self.cases():
            with self.subTest(label):
                r = self.run_case(args, how[0] if how else None)
                self.assertNotIn("Traceback", r.stderr)
                self.one_error(r, status)
                if not how or not how[0] in ("full", "closed", "pipe"):
                    self.assertEqual(r.stdout, "")
        for picture in ("m.png", "f.jpg"):
            self.assertFalse(os.path.exists(self.path(picture)))

    def test_binary_input_is_shown_escaped_and_short(self):
        path = self.binary("bin.png", BINARY)
        message = self.one_error(run_with([path]), 2)
        self.assertTrue(message.endswith("found '\\x89PNG'"), message)
        line = self.file("long.tsv", read(PINNED).replace(
            "Memory talvoren", "\x01" * 500, 1))
        message = self.one_error(run_with([line]), 2)
        self.assertTrue(message.endswith(
            "found '%s'... (509 bytes)" % ("\\x01" * 40)), message)


class MissingStrideTest(Scratch):
    def test_curves_draw_the_strides_there_are(self):
        cases = [
            ("one thread", sweep_table(1 * MIB, 16 << 10, [2, 4]),
             "not measured: stride 1, stride 8"),
            ("without stride 8", sweep_table(1 * MIB, 16 << 10, [1, 2]),
             "not measured: stride 8"),
            ("threads", "\n".join(
                sweep_table(1 * MIB, 16 << 10, [2, 4], threads=n)
                for n in (1, 2)), "aggregate MB/s at stride 2"),
        ]
        for what, text, note in cases:
            with self.subTest(what):
                picture = self.path("p.svg")
                r = run_with([self.file("t.tsv", text), "-o", picture,
                              "--caches", "none"])
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertIn(note, svg_texts(picture))

    def test_strides_standing_in_are_read_as_1_and_8_would_be(self):
        # Measured at strides 2 and 4 only, the levels, the summary and the
        # scaling read stride 2 for 1 and stride 4 for 8: the summary is
        # the one of the same figures headed s1 and s8, but for the heads.
        measured = read(STRIDES_2_4)
        threads = measured + "\n" + measured.replace(
            title_line(1, MB_UNIT), title_line(2, MB_UNIT))
        for what, text in [("one thread", measured), ("threads", threads)]:
            with self.subTest(what):
                usual = text.replace("\ts2\ts4\t", "\ts1\ts8\t")
                r, u = (run_with([self.file(name, t), "--summary",
                                  "--caches", CACHES])
                        for name, t in (("m.tsv", text), ("u.tsv", usual)))
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertIn("s2", r.stdout.split("\n")[0].split())
                self.assertEqual(r.stdout, u.stdout.replace(
                    "s1 ", "s2 ").replace("s8 ", "s4 "))

    def test_the_curves_name_the_strides_standing_in(self):
        picture = self.path("p.svg")
        r = run_with([STRIDES_2_4, "-o", picture, "--caches", CACHES])
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        texts = svg_texts(picture)
        for text in ("stride 2", "stride 4",
                     "stride 2 and stride 4; median MB/s at stride 2 per "
                     "level", "not measured: stride 1, stride 8",
                     "drawn instead: stride 2 for stride 1, stride 4 for "
                     "stride 8"):
            self.assertIn(text, texts)


if __name__ == "__main__":
    unittest.main()
