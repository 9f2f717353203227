"""talvoren-plot on cells the sweep found reading at two speeds: their
speeds and shares read from JSON and CSV, named in the summary and
outlined in the spread panel."""

import csv
import io
import json
import os
import tempfile
import unittest

from test_plot import REPEAT_CSV, node_document, read, run, write

CACHES = "L1=48K,L2=1M,L3=32M"
SPEEDS = [{"figure": 9734.0, "share": 0.6}, {"figure": 22713.0, "share": 0.4}]


def two_speed_json():
    """A one-thread result with passes, its 32k s8 cell at two speeds."""
    doc = node_document()
    for c in doc["cells"]:
        c["pass_figures"] = [c["mb_s"], c["mb_s"] * 1.01, c["mb_s"] * 0.99]
        c["modes"] = []
        if c["size_bytes"] == 32768 and c["stride"] == 8:
            c["pass_figures"] = [9734.0, 22713.0, 9734.0, 9508.0, 22800.0]
            c["mb_s"] = 9734.0
            c["modes"] = SPEEDS
    return json.dumps(doc)


def two_speed_csv():
    """The three-pass CSV with the columns for two speeds, its 32k s8 cell
    at two."""
    rows = list(csv.reader(io.StringIO(read(REPEAT_CSV))))
    head = rows[0] + ["mode_figures", "mode_shares"]
    at = {key: n for n, key in enumerate(rows[0])}
    out = io.StringIO()
    w = csv.writer(out, lineterminator="\n")
    w.writerow(head)
    for row in rows[1:]:
        two = row[at["size_bytes"]] == "32768" and row[at["stride"]] == "8"
        w.writerow(row + (["9734;22713", "0.6;0.4"] if two else ["", ""]))
    return out.getvalue()


class TwoSpeedsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def test_the_summary_names_each_cell_with_its_speeds_and_shares(self):
        for name, text in (("two.json", two_speed_json()),
                           ("two.csv", two_speed_csv())):
            path = write(os.path.join(self.dir.name, name), text)
            done = run(path, "--summary", "--caches", CACHES)
            self.assertEqual(done.returncode, 0, done.stderr)
            lines = [line for line in done.stdout.splitlines()
                     if line.startswith("two speeds")]
            self.assertEqual(lines, ["two speeds: 32k s8: 9734 (60 %) or "
                                     "22713 (40 %)"], name)

    def test_a_result_without_two_speeds_says_nothing_of_them(self):
        doc = json.loads(two_speed_json())
        for c in doc["cells"]:
            c["modes"] = []
        path = write(os.path.join(self.dir.name, "one.json"),
                     json.dumps(doc))
        done = run(path, "--summary", "--caches", CACHES)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("two speeds", done.stdout)

    def test_the_spread_panel_outlines_the_cell(self):
        for doc, outlined in ((two_speed_json(), True),
                              (json.dumps(dict(json.loads(two_speed_json()),
                                               cells=[dict(c, modes=[])
                                                      for c in json.loads(
                                                          two_speed_json())
                                                      ["cells"]])), False)):
            path = write(os.path.join(self.dir.name, "r.json"), doc)
            svg = os.path.join(self.dir.name, "r.svg")
            done = run(path, "-o", svg, "--caches", CACHES)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual("outlined: two speeds" in read(svg), outlined)

    def test_a_speed_that_is_no_figure_is_refused(self):
        doc = json.loads(two_speed_json())
        for c in doc["cells"]:
            if c["modes"]:
                c["modes"][0]["figure"] = "fast"
        path = write(os.path.join(self.dir.name, "bad.json"),
                     json.dumps(doc))
        done = run(path, "--summary")
        self.assertEqual(done.returncode, 2)
        self.assertIn("figure", done.stderr)


if __name__ == "__main__":
    unittest.main()
