"""talvoren-plot on results of several kernels: every format read into a
surface per kernel and thread count, summaries and pictures that name the
kernel, no merge or comparison across kernels, and the fleet reported on
one kernel."""

import csv
import json
import os
import re
import statistics

from test_plot import FIXTURES, PINNED, REPEAT_CSV, SWEEP_JSON, SWEEP_TSV, \
    read, run
from test_results import Scratch, svg_texts

from talvoren_plot import draw, errors, model, reading

KERNELS_TSV = os.path.join(FIXTURES, "kernels.tsv")
KERNELS_CSV = os.path.join(FIXTURES, "kernels.csv")
KERNELS_JSON = os.path.join(FIXTURES, "kernels.json")
CACHES = "L1=32K,L2=512K,L3=32M"  # as kernels.json records them
THREAD_MAJOR = [("read", 1), ("read-avx2", 1), ("read", 2), ("read-avx2", 2)]
KERNEL_MAJOR = [("read", 1), ("read", 2), ("read-avx2", 1), ("read-avx2", 2)]
AVX_FIRST = KERNEL_MAJOR[2:] + KERNEL_MAJOR[:2]
# Thread counts in THREAD_MAJOR's order, the kernels of each swapped.
SWAPPED = [("read-avx2", 1), ("read", 1), ("read-avx2", 2), ("read", 2)]


def expected_cells():
    """{(kernel, threads): {(size, stride): MB/s}} as the CSV lists them,
    read with nothing of the tool's own."""
    cells = {}
    with open(KERNELS_CSV) as f:
        for row in csv.DictReader(f):
            key = (row["kernel"], int(row["threads"]))
            cells.setdefault(key, {})[(int(row["size_bytes"]),
                                       int(row["stride"]))] = \
                float(row["mb_s"])
    return cells


def renamed(kernel, access_bytes):
    """A change for kernels_doc: read-avx2 becomes a kernel the plot has
    never seen, of that access width."""
    def change(doc):
        for s in doc["surfaces"]:
            if s["kernel"] == "read-avx2":
                s.update(kernel=kernel, access_bytes=access_bytes)
        for c in doc["cells"]:
            if c.get("kernel") == "read-avx2":
                c["kernel"] = kernel
    return change


def surface_cells(surface):
    return {(size, stride): v for size, row in zip(surface.sizes,
                                                   surface.values)
            for stride, v in zip(surface.strides, row)}


def kernels_doc(order=THREAD_MAJOR, change=None):
    """kernels.json with its surfaces, and the cells of each, in the order
    given; change(doc) edits it further."""
    doc = json.loads(read(KERNELS_JSON))
    surfaces = {(s["kernel"], s["threads"]): s for s in doc["surfaces"]}
    keys = [(s["kernel"], s["threads"]) for s in doc["surfaces"]]
    per = len(doc["cells"]) // len(keys)
    cells = {k: doc["cells"][n * per:(n + 1) * per]
             for n, k in enumerate(keys)}
    doc["surfaces"] = [surfaces[k] for k in order]
    doc["cells"] = [c for k in order for c in cells[k]]
    if change:
        change(doc)
    return doc


def only(kernel):
    """A change that keeps one kernel's surfaces and cells."""
    def change(doc):
        kept = [n for n, s in enumerate(doc["surfaces"])
                if s["kernel"] == kernel]
        per = len(doc["cells"]) // len(doc["surfaces"])
        doc["cells"] = [c for n in kept
                        for c in doc["cells"][n * per:(n + 1) * per]]
        doc["surfaces"] = [doc["surfaces"][n] for n in kept]
    return change


def cells_named(doc):
    """Every cell names its kernel, the surfaces listed in reverse."""
    per = len(doc["cells"]) // len(doc["surfaces"])
    for n, s in enumerate(doc["surfaces"]):
        for c in doc["cells"][n * per:(n + 1) * per]:
            c["kernel"] = s["kernel"]
    doc["surfaces"].reverse()


def without_read_32k_s8(doc):
    """The read surface of one thread lacks a cell the next surface has."""
    doc["cells"] = [c for c in doc["cells"] if not (
        c["threads"] == 1 and c["size_bytes"] == 32768 and c["stride"] == 8
        and c["mb_s"] == expected_cells()[("read", 1)][(32768, 8)])]


def columns(line):
    return re.split(r"\s{2,}", line.strip())


class ReadTest(Scratch):
    def assert_cells(self, result, keys, skip=()):
        want = expected_cells()
        self.assertEqual([model.surface_key(s) for s in result.surfaces],
                         keys)
        for s in result.surfaces:
            got = surface_cells(s)
            self.assertEqual(got, {p: v for p, v in
                                   want[model.surface_key(s)].items()
                                   if (model.surface_key(s), p) not in skip
                                   and p[0] in s.sizes})

    def test_every_format_gives_a_surface_per_kernel_and_thread_count(self):
        cases = [
            (KERNELS_TSV, read(KERNELS_TSV), THREAD_MAJOR, None),
            (KERNELS_CSV, read(KERNELS_CSV), THREAD_MAJOR, [2, 2, 2, 2]),
            (KERNELS_JSON, read(KERNELS_JSON), THREAD_MAJOR, [2, 2, 2, 2]),
            ("kernel-major.json", json.dumps(kernels_doc(KERNEL_MAJOR)),
             KERNEL_MAJOR, [2, 2, 2, 2]),
            ("named.json", json.dumps(kernels_doc(change=cells_named)),
             THREAD_MAJOR, [2, 2, 2, 2]),
        ]
        for name, text, keys, first_cpus in cases:
            with self.subTest(name):
                r = reading.parse_text(text, name)
                self.assertEqual(r.warnings, [])
                self.assert_cells(r, keys)
                if first_cpus:
                    self.assertEqual([min(s.cpus) for s in r.surfaces],
                                     first_cpus)
                    self.assertEqual([len(s.cpus) for s in r.surfaces],
                                     [k[1] for k in keys])

    def test_a_cell_missing_from_one_surface_is_not_taken_from_the_next(self):
        text = json.dumps(kernels_doc(change=without_read_32k_s8))
        r = reading.parse_text(text, "gap.json")
        # The read surface keeps its whole rows; the next keeps its own.
        self.assert_cells(r, THREAD_MAJOR)
        self.assertEqual(r.surfaces[0].labels, ["64k", "16k"])
        self.assertEqual(len(r.warnings), 1)

    def test_a_cut_table_names_its_kernel(self):
        blocks = read(KERNELS_TSV).split("\n\n")
        cut = "\n\n".join(blocks[:1] + [blocks[1].rsplit("\n", 1)[0]])
        r = reading.parse_text(cut + "\n", "cut.tsv")
        self.assertEqual(r.warnings, [
            "talvoren-plot: cut.tsv: warning: the table of read-avx2, 1 "
            "thread ends after the 32k row (2 of 3 rows); plotting what is "
            "there"])

    def test_results_from_before_kernels_are_the_read(self):
        for path in (PINNED, SWEEP_TSV, SWEEP_JSON, REPEAT_CSV):
            with self.subTest(path):
                r = reading.parse_text(read(path), path)
                self.assertEqual(r.kernels(), ["read"])

    def test_a_kernel_the_plot_never_saw_is_read_with_its_width(self):
        csv_text = read(KERNELS_CSV).replace(",read-avx2,32,",
                                             ",read-avx512,64,")
        tsv_text = read(KERNELS_TSV).replace("read-avx2", "read-avx512")
        cases = [("w.json", json.dumps(kernels_doc(change=renamed(
                      "read-avx512", 64))), [8, 64, 8, 64]),
                 ("w.csv", csv_text, [8, 64, 8, 64]),
                 # A table records no access width but the scalar read's.
                 ("w.tsv", tsv_text, [None] * 4)]
        for name, text, widths in cases:
            with self.subTest(name):
                r = reading.parse_text(text, name)
                self.assertEqual(r.kernels(), ["read", "read-avx512"])
                self.assertEqual([s.access_bytes for s in r.surfaces],
                                 widths)

    def test_kernels_that_are_not_are_refused(self):
        cases = refused_kernel_cases()
        for name, text, message in cases:
            with self.subTest(message):
                with self.assertRaises(errors.InputError) as caught:
                    reading.parse_text(text, name)
                self.assertEqual(str(caught.exception), message)


NAME_RULE = ("a kernel's name (lower-case letters and digits, words "
             "joined by hyphens)")


def refused_kernel_cases():
    """(name, text, message) of results whose kernels are not as the sweep
    writes them."""
    blocks = read(KERNELS_TSV).split("\n\n")
    twice = "\n\n".join([blocks[1], blocks[1]])
    return refused_csv_cases() + [
        ("k.json", json.dumps(kernels_doc(change=lambda d: d["surfaces"]
                                          [1].update(kernel="-sse"))),
         "talvoren-plot: k.json: surface 1: expected kernel to be %s, "
         "found the string '-sse'" % NAME_RULE),
        ("k.json", json.dumps(kernels_doc(change=lambda d: d["cells"]
                                          [0].update(kernel=7))),
         "talvoren-plot: k.json: cell 0: expected kernel to be %s, "
         "found 7" % NAME_RULE),
        ("k.json", json.dumps(kernels_doc(change=lambda d: d["surfaces"]
                                          [1].update(access_bytes=0))),
         "talvoren-plot: k.json: surface 1: expected access_bytes to "
         "be a whole number of bytes from 1 to 4096, found 0"),
        ("k.tsv", blocks[1].replace("read-avx2", "Read"),
         "talvoren-plot: k.tsv:2: expected the title 'Memory talvoren "
         "(MB/sec)', found 'Memory talvoren, Read (MB/sec)'"),
        ("k.tsv", twice, "talvoren-plot: k.tsv:9: expected one table "
         "per kernel and thread count, found a second of read-avx2, 1 "
         "thread"),
        ("k.tsv", blocks[1].replace("read-avx2", "read"),
         "talvoren-plot: k.tsv:2: expected the title 'Memory talvoren "
         "(MB/sec)', found 'Memory talvoren, read (MB/sec)'"),
    ]


def refused_csv_cases():
    bad_csv = read(KERNELS_CSV).replace(",read-avx2,", ",Read SSE,", 1)
    line = 1 + bad_csv.splitlines().index(next(
        x for x in bad_csv.splitlines() if "Read SSE" in x))
    lines = read(KERNELS_CSV).splitlines()
    return [
        ("a.csv", "\n".join(lines + [lines[7]]) + "\n",
         "talvoren-plot: a.csv:26: expected each cell once, found kernel "
         "read-avx2, threads 1, size 65536, stride 1 again (first at line "
         "8)"),
        ("k.csv", bad_csv, "talvoren-plot: k.csv:%d: expected %s in "
         "kernel, found 'Read SSE'" % (line, NAME_RULE)),
        ("k.csv", bad_csv.replace(",Read SSE,", ",,"), "talvoren-plot: "
         "k.csv:%d: expected %s in kernel, found nothing"
         % (line, NAME_RULE)),
        ("k.csv", bad_csv.replace(",Read SSE,32,", ",read-avx2,0,"),
         "talvoren-plot: k.csv:%d: expected a whole number from 1 to 4096 "
         "in access_bytes, found '0'" % line),
    ]


class SummaryTest(Scratch):
    def test_a_block_per_kernel_a_column_per_thread_count(self):
        want = expected_cells()
        heads = {"read": ["s1 1 thread", "s1 2 threads"],
                 "read-avx2": ["s1 read-avx2 1 thread",
                               "s1 read-avx2 2 threads"]}
        for path in (KERNELS_TSV, KERNELS_CSV, KERNELS_JSON):
            with self.subTest(path):
                r = run(path, "--summary", "--caches", CACHES)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                blocks = [b.splitlines() for b in r.stdout.split("\n\n")]
                self.assertEqual([b[0] for b in blocks],
                                 ["kernel read", "kernel read-avx2"])
                for (kernel, head), lines in zip(heads.items(), blocks):
                    self.assertEqual(columns(lines[1]),
                                     ["level", "cache", "effective", "rows"]
                                     + head)
                    l1, l2 = columns(lines[2]), columns(lines[3])
                    self.assertEqual(l1[:4], ["L1", "32K", "-", "16k"])
                    self.assertEqual(l2[:4], ["L2", "512K", "-", "64k-32k"])
                    for k, threads in enumerate((1, 2)):
                        cells = want[(kernel, threads)]
                        self.assertEqual(float(l1[4 + k]),
                                         cells[(16384, 1)])
                        self.assertEqual(float(l2[4 + k]), statistics.median(
                            [cells[(65536, 1)], cells[(32768, 1)]]))

    def test_one_surface_of_another_kernel_names_it(self):
        one = self.file("one.tsv", read(KERNELS_TSV).split("\n\n")[1])
        r = run(one, "--summary", "--caches", CACHES)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(columns(r.stdout.splitlines()[0]),
                         ["level", "cache", "effective", "rows",
                          "s1 read-avx2 MB/s"])

    def test_a_comparison_pairs_surfaces_by_kernel_and_thread_count(self):
        b = self.file("b.json", json.dumps(kernels_doc(KERNEL_MAJOR)))
        r = run(KERNELS_TSV, b, "--summary", "--caches", CACHES)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        lines = r.stdout.splitlines()
        self.assertEqual([x for x in lines if "thread" in x],
                         ["1 thread", "read-avx2, 1 thread", "2 threads",
                          "read-avx2, 2 threads"])
        # The same figures in both: B/A is 1.00 in every level measured.
        ratios = {columns(x)[6] for x in lines if x.startswith(("L1 ", "L2 "))}
        self.assertEqual(ratios, {"1.00"})


class AcrossKernelsTest(Scratch):
    def test_other_kernels_are_neither_merged_nor_compared(self):
        avx = self.file("avx.json", json.dumps(kernels_doc(
            change=only("read-avx2"))))
        out = self.path("m.tsv")
        cases = [
            ([KERNELS_TSV, SWEEP_TSV, "--summary"], SWEEP_TSV, KERNELS_TSV,
             "read, read-avx2", "read"),
            ([avx, KERNELS_JSON, "-o", self.path("c.png")], KERNELS_JSON,
             avx, "read-avx2", "read, read-avx2"),
            (["--merge", KERNELS_TSV, KERNELS_JSON, avx, "-o", out], avx,
             KERNELS_TSV, "read, read-avx2", "read-avx2"),
        ]
        for args, other, first, theirs, found in cases:
            with self.subTest(args):
                self.assertEqual(self.one_error(run(*args), 2),
                                 "talvoren-plot: %s: expected the kernels "
                                 "of %s (%s), found %s"
                                 % (other, first, theirs, found))
                self.assertEqual(os.listdir(self.dir.name), ["avx.json"])

    def test_a_merge_keeps_each_kernels_surfaces(self):
        tripled = self.file("tripled.tsv", "\n\n".join(
            b if "read-avx2" not in b else re.sub(
                r"\t([0-9]+)", lambda m: "\t%d" % (3 * int(m.group(1))), b)
            for b in read(KERNELS_TSV).split("\n\n")))
        out = self.path("m.tsv")
        r = run("--merge", KERNELS_TSV, tripled, KERNELS_JSON, "-o", out)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        merged = reading.parse_text(read(out), out)
        ReadTest.assert_cells(self, merged, THREAD_MAJOR)
        # Surfaces are pooled in order: of another order, none is.
        r = run("--merge", KERNELS_TSV, self.file("k.json", json.dumps(
            kernels_doc(SWAPPED))), "-o", self.path("n.tsv"))
        self.assertIn("expected the grid of", self.one_error(r, 2))


def surface_titles(texts):
    """What each surface's title names after its clock line."""
    return [texts[k + 1] for k, t in enumerate(texts)
            if t.startswith("Clock frequency")]


class PictureTest(Scratch):
    def test_a_surface_per_kernel_and_thread_count_and_a_scaling_each(self):
        path = self.path("k.svg")
        r = run(KERNELS_JSON, "-o", path)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        texts = svg_texts(path)
        # Every kernel named, read too, where the result holds several.
        self.assertEqual(surface_titles(texts),
                         ["read, 1 thread", "read, 2 threads",
                          "read-avx2, 1 thread", "read-avx2, 2 threads"])
        self.assertEqual([t for t in texts if t.startswith("scaling")],
                         ["scaling: median MB/s per level against threads",
                          "scaling, read-avx2: median MB/s per level "
                          "against threads"])
        # A stride counts the kernel's accesses: 8-byte elements for the
        # scalar read, 32-byte slots for the 256-bit kernels.
        self.assertEqual([t for t in texts if t.startswith("stride (")],
                         ["stride (8-byte elements)"] * 2 +
                         ["stride (32-byte slots)"] * 2)

    def test_a_stride_counts_the_accesses_the_result_records(self):
        one = read(KERNELS_TSV).split("\n\n")[1]
        cases = [(json.dumps(kernels_doc(change=renamed("triad", 64))),
                  "w.json",
                  ["stride (8-byte elements)"] * 2 +
                  ["stride (64-byte slots)"] * 2),
                 (one.replace("read-avx2", "triad"), "w.tsv",
                  ["stride (triad accesses)"])]
        for text, name, labels in cases:
            with self.subTest(name):
                path = self.path("w.svg")
                r = run(self.file(name, text), "-o", path, "--caches",
                        CACHES)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertEqual([t for t in svg_texts(path)
                                  if t.startswith("stride (")], labels)

    def test_kernels_of_one_thread_count_have_no_scaling(self):
        def one_thread(doc):
            kept = [n for n, s in enumerate(doc["surfaces"])
                    if s["threads"] == 1]
            per = len(doc["cells"]) // len(doc["surfaces"])
            doc["cells"] = [c for n in kept
                            for c in doc["cells"][n * per:(n + 1) * per]]
            doc["surfaces"] = [doc["surfaces"][n] for n in kept]
        source = self.file("one.json", json.dumps(kernels_doc(
            change=one_thread)))
        path = self.path("k.svg")
        r = run(source, "-o", path)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        texts = svg_texts(path)
        self.assertEqual(surface_titles(texts),
                         ["read, 1 thread", "read-avx2, 1 thread"])
        self.assertEqual([t for t in texts if t.startswith("scaling")], [])


    def test_one_surface_of_another_kernel_and_a_comparison_name_it(self):
        one = self.file("one.tsv", read(KERNELS_TSV).split("\n\n")[1])
        cases = [([one], ["read-avx2"]),
                 ([KERNELS_TSV, KERNELS_JSON],
                  ["read, 1 thread", "read-avx2, 1 thread",
                   "read, 2 threads", "read-avx2, 2 threads"])]
        for inputs, titles in cases:
            with self.subTest(inputs):
                path = self.path("k.svg")
                r = run(*inputs, "-o", path, "--caches", CACHES)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertEqual(surface_titles(svg_texts(path)), titles)

    def test_each_kernels_surfaces_start_a_row(self):
        def surface(kernel, threads):
            return model.Surface(threads, [16384], [1], [[1.0]],
                                   kernel=kernel)
        teams = [surface("read", n) for n in (1, 2, 4, 8)] + \
            [surface("copy-nt", 1)] + [surface("write-nt", n) for n in (1, 2)]
        slots, rows = draw._surface_slots(
            teams, ["read", "copy-nt", "write-nt"])
        self.assertEqual([(t.kernel, t.threads, r, c) for t, r, c in slots],
                         [("read", 1, 0, 0), ("read", 2, 0, 1),
                          ("read", 4, 1, 0), ("read", 8, 1, 1),
                          ("copy-nt", 1, 2, 0), ("write-nt", 1, 3, 0),
                          ("write-nt", 2, 3, 1)])
        self.assertEqual(rows, 4)


class FleetTest(Scratch):
    def node(self, name, doc):
        folder = self.path("fleet")
        os.makedirs(folder, exist_ok=True)
        self.file(os.path.join("fleet", name + ".json"), doc)
        return folder

    def scaled(self, kernel, factor, order=THREAD_MAJOR):
        def change(doc):
            per = len(doc["cells"]) // len(doc["surfaces"])
            for n, s in enumerate(doc["surfaces"]):
                if s["kernel"] == kernel:
                    for c in doc["cells"][n * per:(n + 1) * per]:
                        c["mb_s"] *= factor
                        c["pass_figures"] = [c["mb_s"]]
        return kernels_doc(order, change)

    def report(self, status=0):
        r = run("--fleet", self.path("fleet"))
        self.assertEqual(r.returncode, status, r.stderr)
        return r

    def test_the_read_is_reported_where_a_node_has_it(self):
        for name in ("n0", "n1", "n2"):
            self.node(name, kernels_doc(AVX_FIRST))
        self.node("slow", self.scaled("read-avx2", 0.5, AVX_FIRST))
        lines = self.report().stdout.splitlines()
        self.assertEqual(lines[0], "kernel read (not reported: read-avx2)")
        self.assertEqual(columns(lines[1])[:3],
                         ["machine", "L1 MB/s", "L2 MB/s"])
        self.assertEqual(float(columns(lines[2])[1]),
                         expected_cells()[("read", 1)][(16384, 1)])
        self.assertTrue(lines[-1].startswith("0 of 4 machines outlying"))

    def test_without_the_read_the_first_kernel_alone_unnamed(self):
        for name in ("n0", "n1", "n2"):
            self.node(name, kernels_doc(change=only("read-avx2")))
        self.node("slow", self.scaled("read-avx2", 0.5, [("read-avx2", 1),
                                                          ("read-avx2", 2)]))
        lines = self.report().stdout.splitlines()
        self.assertEqual(columns(lines[0])[0], "machine")
        self.assertEqual(columns(lines[1])[0], "slow")
        self.assertEqual(float(columns(lines[2])[1]),
                         expected_cells()[("read-avx2", 1)][(16384, 1)])
        self.assertTrue(lines[-1].startswith("1 of 4 machines outlying"))

    def test_a_node_without_the_kernel_reported_is_named(self):
        for name in ("n0", "n1"):
            self.node(name, kernels_doc())
        self.node("avx", kernels_doc(change=only("read-avx2")))
        r = self.report(4)
        self.assertEqual(r.stderr, "talvoren-plot: %s: skipped: surfaces of "
                         "read-avx2, where the report is on surfaces of "
                         "read\n" % os.path.join(self.path("fleet"),
                                                 "avx.json"))
        self.assertEqual([columns(x)[0] for x in
                          r.stdout.splitlines()[2:-1]], ["n0", "n1"])
        self.assertTrue(r.stdout.splitlines()[-1].startswith(
            "0 of 2 machines"))
