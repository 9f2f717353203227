"""talvoren-plot on what its inputs say: the unit of every format, cells
matched by size and stride, figures that are not figures, tables whole or
cut short or interrupted."""

import csv
import io
import json
import os
import statistics
import tempfile
import unittest

from test_plot import (PINNED, REPEAT_CSV, SWEEP_JSON, SWEEP_TSV,
                       node_document, read, run, svg_texts, write)

from talvoren_plot import errors, fleet, fleet_nodes, merge, reading, table
from talvoren_plot.table import KIB, MIB

CACHES = "L1=48K,L2=1M,L3=32M"
SWEEP_MHZ = 2445.4


def sweep_table(first, last, strides, threads=1, unit=table.MB_UNIT,
                figure=lambda size, stride: size / KIB / stride):
    """A table as the sweep writes it, rows halving from first to last."""
    sizes = [first >> i for i in range((first // last).bit_length())]
    return table.format_table(table.clock_line(SWEEP_MHZ), threads, unit,
                              strides, [(size, [figure(size, s)
                                                for s in strides])
                                        for size in sizes])


def pinned_part(strides=table.STRIDES, rows=range(14), factor=1):
    """The pinned table's rows and strides given, every cell times
    factor."""
    lines = read(PINNED).split("\n")
    cells = [lines[3 + i].split("\t") for i in rows]
    return table.format_table(
        lines[0], 1, table.MB_UNIT, list(strides),
        [(table.label_bytes(row[0]), [factor * int(row[s]) for s in strides])
         for row in cells])


def cycle_json():
    """A one-thread JSON result measured in bytes per cycle."""
    doc = node_document()
    doc["options"]["unit"] = "bytes-per-cycle"
    for c in doc["cells"]:
        c["pass_figures"] = [c["bytes_per_cycle"]]
    return doc


def cycle_csv():
    """The three-pass CSV as a bytes-per-cycle run writes it: its pass
    figures in bytes per cycle."""
    rows = list(csv.reader(io.StringIO(read(REPEAT_CSV))))
    at = {key: n for n, key in enumerate(rows[0])}
    for row in rows[1:]:
        ratio = float(row[at["bytes_per_cycle"]]) / float(row[at["mb_s"]])
        row[at["pass_figures"]] = ";".join(
            "%.6g" % (float(f) * ratio)
            for f in row[at["pass_figures"]].split(";"))
    out = io.StringIO()
    csv.writer(out, lineterminator="\n").writerows(rows)
    return out.getvalue()


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def file(self, name, text):
        return write(self.path(name), text if isinstance(text, str)
                     else json.dumps(text))

    def one_error(self, r, status):
        self.assertEqual(r.returncode, status, r.stderr)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        self.assertTrue(r.stderr.startswith("talvoren-plot: "), r.stderr)
        return r.stderr.rstrip("\n")


class UnitTest(Scratch):
    def test_every_format_reads_its_unit(self):
        doc = cycle_json()
        csv_text = cycle_csv()
        cycle_figure = float(csv_text.splitlines()[1].split(",")[8])
        cases = [
            (sweep_table(128 * MIB, 16 << 10, [1, 8], unit="bytes/cycle",
                         figure=lambda size, s: 13.4), "bytes/cycle", 13.4),
            (json.dumps(doc), "bytes/cycle", doc["cells"][0]
             ["bytes_per_cycle"]),
            (json.dumps(node_document()), "MB/sec",
             node_document()["cells"][0]["mb_s"]),
            (csv_text, "bytes/cycle", cycle_figure),
            (read(REPEAT_CSV), "MB/sec", 16295.0),
        ]
        for text, unit, figure in cases:
            with self.subTest(unit=unit, start=text[:20]):
                r = reading.parse_text(text, "r")
                self.assertEqual(r.warnings, [])
                self.assertEqual([s.unit for s in r.surfaces],
                                 [unit] * len(r.surfaces))
                s = r.surfaces[0]
                self.assertAlmostEqual(s.values[0][0], figure)
                if s.passes:  # in the cells' own unit
                    self.assertAlmostEqual(statistics.median(s.passes[0][0]),
                                           figure, delta=0.001 * figure)

    def test_summary_says_the_unit_with_two_decimals(self):
        table = self.file("c.tsv", sweep_table(
            128 * MIB, 16 << 10, [1, 8], unit="bytes/cycle",
            figure=lambda size, s: 13.4 if s == 1 else 2.25))
        r = run(table, "--summary", "--caches", CACHES)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0].split(), ["level", "cache", "effective",
                                            "rows", "s1", "bytes/cycle", "s8",
                                            "bytes/cycle"])
        self.assertEqual(lines[1].split()[-2:], ["13.40", "2.25"])
        compared = run(table, table, "--summary", "--caches", CACHES)
        self.assertEqual(compared.stdout.splitlines()[2].split()[4:10],
                         ["s1", "A", "bytes/cycle", "s1", "B", "bytes/cycle"])
        self.assertEqual(compared.stdout.splitlines()[3].split()[4:7],
                         ["13.40", "13.40", "1.00"])

    def test_merge_keeps_the_unit_and_the_clock_line(self):
        j = self.file("c.json", cycle_json())
        m = run("--merge", j, j, j)
        self.assertEqual((m.returncode, m.stderr), (0, ""))
        lines = m.stdout.splitlines()
        self.assertEqual(lines[:2], ["Clock frequency is approx. 2445.4 MHz",
                                     "Memory talvoren (bytes/cycle)"])
        self.assertRegex(lines[3], r"^128m\t(\d+\.\d\d\t){4}$")
        merged = reading.parse_text(m.stdout, "m")
        self.assertEqual(merged.unit(), "bytes/cycle")
        self.assertAlmostEqual(merged.surfaces[0].values[0][0],
                               cycle_json()["cells"][0]["bytes_per_cycle"],
                               places=2)
        # A CSV records no clock rate: the line comes from the table.
        c = self.file("c.csv", read(REPEAT_CSV))
        table = self.file("t.tsv", sweep_table(
            128 * MIB, 16 << 10, [1, 8], figure=lambda size, s: 7))
        m = run("--merge", c, table)
        self.assertEqual((m.returncode, m.stderr), (0, ""))
        self.assertEqual(m.stdout.splitlines()[0],
                         "Clock frequency is approx. 2445.4 MHz")
        self.assertIn("found only CSV", self.one_error(
            run("--merge", c, c), 2))

    def test_other_units_are_refused_where_results_meet(self):
        mb = self.file("mb.json", node_document())
        cycles = self.file("cycles.json", cycle_json())
        message = ("talvoren-plot: %s: expected figures in MB/s as in %s, "
                   "found bytes/cycle" % (cycles, mb))
        for args in ([mb, cycles, "--summary"], ["--merge", mb, cycles],
                     [mb, mb, cycles, "--summary"],
                     [mb, cycles, "-o", self.path("x.png")]):
            with self.subTest(args=args):
                self.assertEqual(self.one_error(run(*args), 2), message)
        self.assertFalse(os.path.exists(self.path("x.png")))

    def test_the_fleet_reports_in_its_unit_and_names_the_other(self):
        fleet = self.path("fleet")
        os.mkdir(fleet)
        for name in ("n1", "n2", "n3"):
            write(os.path.join(fleet, name + ".json"),
                  json.dumps(cycle_json()))
        odd = write(os.path.join(fleet, "odd.json"),
                    json.dumps(node_document()))
        r = run("--fleet", fleet)
        self.assertEqual(self.one_error(r, 4),
                         "talvoren-plot: %s: skipped: figures in MB/s, where "
                         "the report is on figures in bytes/cycle, as most "
                         "of the fleet's" % odd)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0].split()[:3], ["machine", "L1",
                                                "bytes/cycle"])
        self.assertEqual([line.split()[0] for line in lines[1:-2]],
                         ["n1", "n2", "n3"])
        self.assertRegex(lines[1].split()[1], r"^\d+\.\d\d$")


class GridTest(Scratch):
    """Two results of different grids: only the cells both have, matched
    by size and stride, and what was left out said."""

    def test_cells_are_matched_by_size_and_stride(self):
        cases = [
            (pinned_part(strides=[1, 2, 4, 8], factor=2),
             "A's strides s3, s5, s6, s7, s9, s10, s11, s12, s13, s14, s15"),
            (pinned_part(rows=range(7, 14), factor=2),
             "A's rows 128m, 64m, 32m, 16m, 8m, 4m, 2m"),
        ]
        for text, left in cases:
            with self.subTest(left=left):
                b = self.file("b.tsv", text)
                r = run(PINNED, b, "--summary", "--caches", CACHES)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "talvoren-plot: warning: compared "
                                 "only the cells both results have; left "
                                 "out %s\n" % left)
                lines = r.stdout.splitlines()
                self.assertEqual(lines[2], "left out: " + left)
                ratios = [f for line in lines[4:] if "step" not in line
                          for f in line.split()[6::3] + line.split()[9::3]]
                self.assertTrue(ratios)
                self.assertEqual(set(ratios) - {"-"}, {"2.00"}, r.stdout)
        # B's extra rows are left out the same way, A's order kept.
        r = run(self.file("a.tsv", pinned_part(rows=range(7, 14))), PINNED,
                "--summary", "--caches", CACHES)
        self.assertIn("left out: B's rows 128m, 64m, 32m, 16m, 8m, 4m, 2m",
                      r.stdout)

    def test_the_heat_map_shows_matching_cells(self):
        b = self.file("b.tsv", pinned_part(strides=[1, 2, 4, 8], factor=2))
        picture = self.path("cmp.svg")
        r = run(PINNED, b, "-o", picture, "--caches", "none")
        self.assertEqual(r.returncode, 0, r.stderr)
        texts = svg_texts(picture)
        cells = [t for t in texts if t.count(".") == 1 and
                 t.replace(".", "").isdigit() and len(t) == 4]
        self.assertEqual(len(cells), 14 * 4)
        self.assertEqual(set(cells), {"2.00"})
        self.assertIn("left out: A's strides s3, s5, s6, s7, s9, s10, s11, "
                      "s12, s13, s14, s15", " ".join(texts))

    def test_results_with_no_cell_in_common_are_refused(self):
        cases = [sweep_table(128 * MIB, 16 << 10, [16, 32]),
                 sweep_table(8 << 10, 4 << 10, [1, 2])]
        for text in cases:
            with self.subTest(text=text[:60]):
                b = self.file("b.tsv", text)
                self.assertEqual(
                    self.one_error(run(PINNED, b, "--summary"), 2),
                    "talvoren-plot: %s: expected cells of the sizes and "
                    "strides of %s, found none in common" % (b, PINNED))

    def test_merge_still_refuses_another_grid(self):
        b = self.file("b.tsv", pinned_part(strides=[1, 2, 4, 8]))
        self.assertIn("expected the grid of",
                      self.one_error(run("--merge", PINNED, b), 2))


class FiguresTest(Scratch):
    def test_json_figures_that_are_not_figures_are_refused(self):
        cases = [("mb_s", float("nan"), "NaN"),
                 ("mb_s", float("inf"), "Infinity"),
                 ("mb_s", float("-inf"), "-Infinity"),
                 ("mb_s", -5, "-5"),
                 ("mb_s", "12", "the string '12'"),
                 ("mb_s", None, "null"),
                 ("pass_figures", [1.0, float("nan")], "NaN"),
                 ("size_bytes", -16384, "-16384"),
                 ("stride", 1.5, "1.5"),
                 ("threads", True, "true")]
        for key, value, shown in cases:
            with self.subTest(key=key, value=value):
                doc = node_document()
                doc["cells"][3][key] = value
                path = self.file("bad.json", doc)
                message = self.one_error(run(path, "--summary"), 2)
                self.assertTrue(message.startswith(
                    "talvoren-plot: %s: cell 3: expected " % path), message)
                self.assertTrue(message.endswith("found " + shown), message)
                self.assertIn(" %s to be " % key, message)


class WholeTableTest(unittest.TestCase):
    """A table is whole when its rows are: talvoren's down to 16k, a
    sweep's as its file's first table, and not marked interrupted."""

    def test_whole_cut_and_interrupted_tables(self):
        marker = "# interrupted: 5 of 28 cells measured\n"
        two = (sweep_table(1 * MIB, 64 << 10, [1, 2]) + "\n" +
               sweep_table(1 * MIB, 64 << 10, [1, 2], threads=2))
        cut_second = (sweep_table(1 * MIB, 64 << 10, [1, 2]) + "\n" +
                      sweep_table(1 * MIB, 256 << 10, [1, 2], threads=2))
        cases = [
            ("sweep 64k-1m", sweep_table(1 * MIB, 64 << 10, [1, 2]), None),
            ("sweep 128m-512m", sweep_table(512 * MIB, 128 * MIB, [1, 8],
                                            threads=2), None),
            ("two sweep tables", two, None),
            ("talvoren's cut", "".join(read(PINNED).splitlines(True)[:10]),
             "the table ends after the 2m row (7 of 14 rows)"),
            ("the second table cut", cut_second,
             "the table of 2 threads ends after the 256k row (3 of 5 rows)"),
            ("marked after the last table", two + marker,
             "the run was interrupted (5 of 28 cells "
             "measured)"),
            ("marked after the first", sweep_table(1 * MIB, 64 << 10, [1, 2])
             + marker, "the run was interrupted (5 of 28 "
             "cells measured)"),
            ("marked after talvoren's cut",
             "".join(read(PINNED).splitlines(True)[:10]) + marker,
             "the run was interrupted (5 of 28 cells "
             "measured)"),
        ]
        for what, text, warning in cases:
            with self.subTest(what):
                r = reading.parse_text(text, "t")
                self.assertEqual(r.interrupted, "marked" in what)
                self.assertEqual(r.warnings, [] if warning is None else [
                    "talvoren-plot: t: warning: %s; plotting what is there"
                    % warning])

    def test_every_format_marks_an_interrupted_run(self):
        lines = read(REPEAT_CSV).splitlines()
        doc = node_document()
        doc["interrupted"] = True
        cases = [
            ("csv", "\n".join(lines[:6] + ["# interrupted: 5 of 28 cells "
                                           "measured"]) + "\n",
             " (5 of 28 cells measured)"),
            ("json", json.dumps(doc), ""),
            ("table", sweep_table(1 * MIB, 64 << 10, [1, 2]) +
             "# interrupted: 9 of 10 cells measured\n",
             " (9 of 10 cells measured)"),
        ]
        for kind, text, counts in cases:
            with self.subTest(kind):
                r = reading.parse_text(text, "r")
                self.assertTrue(r.interrupted)
                self.assertEqual(r.warnings, [
                    "talvoren-plot: r: warning: the run was interrupted%s; "
                    "plotting what is there" % counts])

    def test_the_fleet_takes_whole_sweep_tables(self):
        with tempfile.TemporaryDirectory() as d:
            for name, scale in (("n1", 1.0), ("n2", 1.01), ("n3", 0.99)):
                write(os.path.join(d, name + ".tsv"), sweep_table(
                    1 * MIB, 64 << 10, [1, 2],
                    figure=lambda size, s: scale * 40000 / s))
            stopped = write(os.path.join(d, "stopped.tsv"), sweep_table(
                1 * MIB, 64 << 10, [1, 2]) + "# interrupted: 9 of 10 cells "
                "measured\n")
            r = run("--fleet", d, "--caches", CACHES)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(r.stderr, "talvoren-plot: %s: expected a whole "
                         "result, found one cut short\n" % stopped)
        self.assertEqual(sorted(line.split()[0] for line in
                                r.stdout.splitlines()[1:-1]),
                         ["n1", "n2", "n3"])


def with_caches(doc, sizes):
    """The document's data and unified caches resized, {level: bytes}."""
    for cache in doc["machine"]["caches"]:
        if cache["type"] != "instruction" and cache["level"] in sizes:
            cache["size_bytes"] = sizes[cache["level"]]
    return doc


# Caches no machine here has, so a summary that shows them read the JSON.
ODD_CACHES = {1: 64 << 10, 2: 2 * MIB, 3: 64 * MIB}
ODD_COLUMN = ["64K", "2M", "64M", "-"]


class CachesTest(Scratch):
    """--caches auto takes the caches a JSON result records, whichever
    input it is, before this machine's."""

    def odd_json(self):
        return self.file("odd.json", with_caches(
            json.loads(read(SWEEP_JSON)), ODD_CACHES))

    def test_every_mode_takes_the_recorded_caches(self):
        odd = self.odd_json()
        cases = [("alone", [odd]), ("compared, second", [SWEEP_TSV, odd]),
                 ("runs, second of three", [SWEEP_TSV, odd, SWEEP_TSV])]
        for what, inputs in cases:
            with self.subTest(what):
                r = run(*inputs, "--summary")
                self.assertEqual(r.returncode, 0, r.stderr)
                column = [line.split()[1] for line in r.stdout.splitlines()
                          if line.split()[:1] in (["L1"], ["L2"], ["L3"],
                                                  ["memory"])]
                # A comparison has a block per thread count, each the same.
                blocks = max(1, len(column) // len(ODD_COLUMN))
                self.assertEqual(column, ODD_COLUMN * blocks, r.stdout)
        picture = self.path("p.svg")
        r = run(SWEEP_TSV, odd, "-o", picture)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("cache sizes: the result's (L1 64K, L2 2M, L3 64M)",
                      svg_texts(picture))

    def test_the_fleet_sorts_rows_by_the_recorded_caches(self):
        odd = self.odd_json()
        # One node's summary says which rows its levels hold; the fleet
        # report of three such nodes gives the same figure per level.
        alone = run(odd, "--summary").stdout.splitlines()
        expected = [line.split()[4] for line in alone[1:5]]
        folder = self.path("fleet")
        os.mkdir(folder)
        for name in ("n1", "n2", "n3"):
            write(os.path.join(folder, name + ".json"), read(odd))
        r = run("--fleet", folder)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines()[1].split()[1:5], expected)


def fleet_node(path):
    """The fleet's node of the result in path, its caches its own."""
    r = fleet_nodes.read_node((path, ("auto", ({}, {}))))
    return fleet.Node(r, r.series[0])


class MachineTest(Scratch):
    """One machine identity: what merge refuses as another machine is what
    the fleet groups apart."""

    def test_merge_and_the_fleet_agree_on_the_machine(self):
        def instruction(doc):
            doc["machine"]["caches"][1]["size_bytes"] *= 2
            return doc

        def model(doc):
            doc["machine"]["model"] = "Other Processor 9000"
            return doc

        cases = [
            ("the same", lambda doc: doc, True),
            ("another instruction cache", instruction, True),
            ("another L2", lambda doc: with_caches(doc, {2: MIB}), False),
            ("another processor", model, False),
        ]
        for what, change, same in cases:
            with self.subTest(what):
                a = reading.parse_text(json.dumps(node_document()), "a")
                b = reading.parse_text(json.dumps(change(node_document())),
                                       "b")
                keys = [fleet.machine_key(fleet_node(self.file(
                    n + ".json", json.dumps(doc)))) for n, doc in
                    (("a", node_document()), ("b", change(node_document())))]
                self.assertEqual(keys[0] == keys[1], same)
                if same:
                    merge.merge([a, b])
                else:
                    with self.assertRaises(errors.InputError) as caught:
                        merge.merge([a, b])
                    self.assertTrue(str(caught.exception).endswith(
                        "found another (processor or caches differ)"))

    def test_a_table_is_refused_for_its_clock_alone(self):
        # A table records no machine: only its clock rate can tell.
        fast = self.file("fast.tsv", read(SWEEP_TSV).replace("2445.4",
                                                             "3400.0"))
        r = run("--merge", fast, SWEEP_JSON)
        self.assertEqual(self.one_error(r, 2), "talvoren-plot: %s: expected "
                         "a run on the machine of %s, found another (clock "
                         "rate 2445.4 MHz against 3400.0)"
                         % (SWEEP_JSON, fast))
        r = run("--merge", SWEEP_TSV, SWEEP_JSON)
        self.assertEqual((r.returncode, r.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
