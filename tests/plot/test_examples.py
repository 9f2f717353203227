"""The Python examples in examples/, each given RESULT PICTURE: every kind
of result the sweep writes is drawn, or refused in one line naming the
example with status 2, the picture left unwritten; kernels_side_by_side.py
draws every kernel at one stride."""

import glob
import os
import resource
import subprocess
import sys

from test_plot import FIXTURES, HERE
from test_results import Scratch

EXAMPLES_DIR = os.path.join(HERE, os.pardir, os.pardir, "examples")
EXAMPLES = sorted(glob.glob(os.path.join(EXAMPLES_DIR, "*.py")))
EXAMPLE = os.path.join(EXAMPLES_DIR, "kernels_side_by_side.py")
KERNELS_JSON = os.path.join(FIXTURES, "kernels.json")
PNG_MAGIC = b"\x89PNG"
# Every kind of result the sweep writes, in each of its formats.
KINDS = {
    "surfaces": ["kernels.json", "kernels.csv", "kernels.tsv", "pinned.tsv",
                 "interrupted.tsv"],
    "latency": ["latency/chase.csv", "latency/chase.tsv"],
    "latency under load": ["latency/load.csv", "latency/load-rounds.tsv"],
    "CPU pairs": ["pairs/two-l3.json", "pairs/two-l3.csv",
                  "pairs/two-l3.tsv"],
}
REFUSED = {"latency": "a latency result",
           "latency under load": "a latency-under-load result",
           "CPU pairs": "a CPU-pair result"}


def example(path, *args):
    return subprocess.run([sys.executable, path] + list(args),
                          capture_output=True, text=True, timeout=120)


def side_by_side(*args):
    return example(EXAMPLE, *args)


class ExampleTest(Scratch):
    def one_line(self, r, status):
        """The one line on standard error, with the status."""
        self.assertEqual(r.returncode, status, r.stderr)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        return r.stderr.rstrip("\n")


class EveryKindTest(ExampleTest):
    def test_every_example_takes_every_kind(self):
        self.assertIn(EXAMPLE, EXAMPLES)
        for path in EXAMPLES:
            name = os.path.basename(path)
            for kind, files in KINDS.items():
                for fixture in files:
                    with self.subTest(example=name, result=fixture):
                        result = os.path.join(FIXTURES, fixture)
                        picture = self.path("p.png")
                        r = example(path, result, picture)
                        self.assertNotIn("Traceback", r.stderr)
                        if kind == "surfaces":
                            self.assertEqual(r.returncode, 0, r.stderr)
                            with open(picture, "rb") as f:
                                self.assertEqual(f.read(4), PNG_MAGIC)
                            os.unlink(picture)
                            continue
                        self.assertFalse(os.path.exists(picture))
                        self.assertEqual(self.one_line(r, 2), (
                            "%s: %s: expected a throughput result, found %s "
                            "(draw it with talvoren-plot)"
                            % (name, result, REFUSED[kind])))


class SideBySideTest(ExampleTest):
    def test_every_kernel_at_a_stride(self):
        picture = self.path("k.png")
        r = side_by_side(KERNELS_JSON, picture, "8")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        with open(picture, "rb") as f:
            self.assertEqual(f.read(4), PNG_MAGIC)

    def test_what_it_cannot_draw_is_one_line(self):
        name = "kernels_side_by_side.py: "
        usage = ("usage: kernels_side_by_side.py RESULT PICTURE [STRIDE "
                 "from 1 to 4096]")
        cases = [
            ([KERNELS_JSON, "picture", "3"], 2, name + "%s: expected a "
             "surface measured at stride 3, found strides 1, 8"
             % KERNELS_JSON),
            ([KERNELS_JSON, "no/such/folder.png"], 1, None),
            ([KERNELS_JSON, "p.png", "\u0661"], 2, usage),
            ([KERNELS_JSON, "p.png", "9" * 5000], 2, usage),
            ([KERNELS_JSON, "p.png", "0"], 2, usage),
            ([self.path("missing.json"), "p.png"], 2, name + "%s: cannot "
             "read: No such file or directory" % self.path("missing.json")),
        ]
        for args, status, message in cases:
            with self.subTest(args[1:]):
                picture = self.path(args[1])
                r = side_by_side(args[0], picture, *args[2:])
                self.assertEqual(self.one_line(r, status), message or (
                    name + "cannot write %s: No such file or directory"
                    % picture))
                self.assertFalse(os.path.exists(picture))

    def test_a_picture_not_written_leaves_the_old_one(self):
        # A file-size limit stops the write part way, as a full disk does;
        # a PNG onto /dev/full fails at its first block.
        picture = self.path("old.png")
        with open(picture, "wb") as f:
            f.write(b"the old picture")

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))

        r = subprocess.run([sys.executable, EXAMPLE, KERNELS_JSON, picture],
                           capture_output=True, text=True, timeout=120,
                           preexec_fn=limited)
        with open(picture, "rb") as f:
            self.assertEqual(f.read(), b"the old picture")
        self.assertEqual(os.listdir(self.dir.name), ["old.png"])
        self.assertEqual(self.one_line(r, 1), "kernels_side_by_side.py: "
                         "cannot write %s: File too large" % picture)
        r = side_by_side(KERNELS_JSON, "/dev/full")
        self.assertEqual(self.one_line(r, 1), "kernels_side_by_side.py: "
                         "cannot write /dev/full: No space left on device")
