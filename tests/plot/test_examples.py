"""examples/kernels_side_by_side.py: a picture of every kernel at one
stride, and one line and a status for what it cannot draw, the picture
left unwritten."""

import os
import subprocess
import sys

from test_plot import FIXTURES, HERE
from test_results import Scratch

EXAMPLE = os.path.join(HERE, os.pardir, os.pardir, "examples",
                       "kernels_side_by_side.py")
KERNELS_JSON = os.path.join(FIXTURES, "kernels.json")
CHASE_CSV = os.path.join(FIXTURES, "latency", "chase.csv")
LOAD_CSV = os.path.join(FIXTURES, "latency", "load.csv")
PNG_MAGIC = b"\x89PNG"


def side_by_side(*args):
    return subprocess.run([sys.executable, EXAMPLE] + list(args),
                          capture_output=True, text=True, timeout=120)


class SideBySideTest(Scratch):
    def test_every_kernel_at_a_stride(self):
        picture = self.path("k.png")
        r = side_by_side(KERNELS_JSON, picture, "8")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        with open(picture, "rb") as f:
            self.assertEqual(f.read(4), PNG_MAGIC)

    def test_what_it_cannot_draw_is_one_line(self):
        name = "kernels_side_by_side.py: "
        cases = [
            ([CHASE_CSV], 2, name + "%s: expected a throughput result, found "
             "a latency result (draw it with talvoren-plot)" % CHASE_CSV),
            ([LOAD_CSV], 2, name + "%s: expected a throughput result, found "
             "a latency result (draw it with talvoren-plot)" % LOAD_CSV),
            ([KERNELS_JSON, "picture", "3"], 2, name + "%s: expected a "
             "surface measured at stride 3, found strides 1, 8"
             % KERNELS_JSON),
            ([KERNELS_JSON, "no/such/folder.png"], 1, None),
        ]
        for args, status, message in cases:
            with self.subTest(args):
                picture = self.path(args[1] if len(args) > 1 else "l.png")
                r = side_by_side(args[0], picture, *args[2:])
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertEqual(r.stderr.rstrip("\n"), message or (
                    name + "%s: cannot write the picture: No such file or "
                    "directory" % picture))
                self.assertFalse(os.path.exists(picture))
