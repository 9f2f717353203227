"""The fleet report: one result per machine, each level's median stride-1
MB/s (or, for latency results, ns) per machine beside the fleet's median,
and the machines that fall behind their peers. Machines whose processors,
caches or grids differ from the majority's are grouped apart, told what
differs, and compared only among themselves; a machine whose result does
not record its processor or caches is grouped by what it records, and
told so. Results of another kind than the one reported are skipped, each
named in a line."""

import os
import statistics
import warnings

from . import draw
from . import conditions
from .fleet_nodes import CYCLE_FIGURES, frozen, read_nodes, reread
from .latency import LATENCY_UNIT, NS_FORMAT
from .output import say, write_outputs
from .pair_fleet import PAIR_SERIES
from .stops import held
from .errors import EXIT_INPUT, PROG, one_line
from .model import UNIT_LABELS, figure_text
from .summary import align, caches_text, choose_caches, format_size
from .kernels import READ_KERNEL
from .table import MB_UNIT, row_label

RESULT_SUFFIXES = (".json", ".csv", ".tsv", ".txt")
MAD_TO_SIGMA = 1.4826  # a normal distribution's deviation per MAD
ROBUST_DEVIATIONS = 3.0
EXIT_OUTLIER = 3
EXIT_SKIPPED = 4
DETAIL_LIMIT = 100  # past this many machines, draw the worst and histograms
# matplotlib's warning for a name in a script its font lacks, which it
# draws as boxes: no line of this command's.
MISSING_GLYPH = "Glyph .* missing from current font"
WORST_SHOWN = 40


class Node:
    """A machine in the report: its reading's series of the kernel
    reported, its ratios to its group's median and its outlying levels."""

    __slots__ = ("name", "path", "identity", "own_caches", "used_caches",
                 "label", "unit", "grid", "levels", "figures", "record",
                 "unrecorded", "ratios", "outliers")

    def __init__(self, reading, series):
        self.name = one_line(node_name(reading.path))
        self.path = reading.path
        self.identity = recorded(reading.identity)
        self.own_caches, self.used_caches = reading.caches, reading.used
        self.take(series)
        self.ratios = {}  # level name -> figure / the group's median
        self.outliers = []

    def take(self, series):
        self.label, self.unit, self.grid = (series.label, series.unit,
                                            series.grid)
        self.levels = series.levels  # (name, cache, rows, effective)
        self.figures = series.figures  # level name -> its median figure
        self.record = series.record
        self.unrecorded = series.unrecorded

    def worst(self):
        """The lowest speed to the median's of any level: a figure's ratio,
        or for a latency its inverse."""
        if not self.ratios:
            return 1.0
        if self.unit == LATENCY_UNIT:
            return min(1 / r if r else float("inf")
                       for r in self.ratios.values())
        return min(self.ratios.values())


def node_name(path):
    return os.path.splitext(os.path.basename(path))[0]


def recorded(identity):
    """(processor, caches) as a result records them, each None where it
    does not."""
    model, caches = identity or (None, None)
    return (model or None, caches or None)


def _listed(folder, errors):
    """The result files a directory holds, sorted; none, with the reason in
    errors, where it cannot be read."""
    try:
        names = os.listdir(folder)
    except OSError as e:
        errors.append("%s: %s: cannot read the directory: %s"
                      % (PROG, folder, e.strerror))
        return []
    return sorted(os.path.join(folder, f) for f in names
                  if f.endswith(RESULT_SUFFIXES))


def input_files(paths, errors):
    """Every result file named, or found in a named directory (regular
    files only: a FIFO would never end), sorted; each file once however
    often it is named; what a directory holds that is no file in errors."""
    files, seen = [], set()
    for path in paths:
        listed = os.path.isdir(path)
        for f in _listed(path, errors) if listed else [path]:
            if os.path.realpath(f) in seen:
                continue
            seen.add(os.path.realpath(f))
            if listed and not os.path.isfile(f):
                errors.append("%s: %s: expected a regular file in the "
                              "directory, found another kind" % (PROG, f))
            else:
                files.append(f)
    return files


def named_apart(nodes):
    """Machines named by their files' paths where two files share a base
    name, so no two rows read alike."""
    names = [n.name for n in nodes]
    counts = {}
    for name in names:
        counts[name] = counts.get(name, 0) + 1
    for n in nodes:
        if counts[n.name] > 1:
            n.name = one_line(n.path)
    return nodes


def machine_key(node):
    """What must agree for two machines to be compared: the machine, as far
    as the result records it, and the grid."""
    return (node.identity, node.grid)


def describe(key):
    (model, caches), _ = key
    if model is None and caches is None:
        return "machine not recorded"
    return "%s, caches %s" % (one_line(model or "processor not recorded"),
                              caches_text(caches, " ") if caches
                              else "not recorded")


def one_unit(nodes, skipped):
    """The nodes whose figures are in the unit most have; each other one is
    named in skipped."""
    units = [n.unit for n in nodes]
    counts = {u: units.count(u) for u in set(units)}
    major = max(units, key=counts.get) if units else None
    for n in nodes:
        if n.unit != major:
            skipped.append("%s: %s: skipped: figures in %s, where the report "
                           "is on figures in %s, as most of the fleet's"
                           % (PROG, n.path, _unit_label(n.unit),
                              _unit_label(major)))
    return [n for n in nodes if n.unit == major]


def _unit_label(unit):
    return UNIT_LABELS.get(unit, unit)


def kind_text(series):
    """What series of one result are, as a line names them."""
    if not series:
        return "no figures"
    first = series[0]
    if first.label == PAIR_SERIES:
        return "core-to-core results (%s)" % first.label
    labels = [s.label for s in series]
    if first.unit == LATENCY_UNIT:
        return "latency by working set (%s)" % "; ".join(labels)
    return "surfaces of %s" % ", ".join(labels)


def one_kernel(readings, skipped):
    """(a node per reading with the series of the one kernel reported: the
    scalar read where any has it, else the first reading's first; the line
    that says which, '' where the readings hold no other). A reading
    without that kernel is named in skipped."""
    held = {s.label: s for r in readings for s in r.series}
    kernel = READ_KERNEL if READ_KERNEL in held or not held \
        else next(iter(held))
    kept = []
    for r in readings:
        series = [s for s in r.series if s.label == kernel]
        if series:
            kept.append(Node(r, series[0]))
        elif r.series:
            skipped.append("%s: %s: skipped: %s, where the report is on %s"
                           % (PROG, r.path, kind_text(r.series),
                              kind_text([held[kernel]])))
    others = [k for k in held if k != kernel]
    heading = ("kernel %s (not reported: %s)\n" % (kernel, "; ".join(others))
               if others else "")
    return kept, heading


def _fits(identity, other):
    """Whether other records more of the machine than identity, and the
    same wherever identity records it."""
    return None not in other and all(a is None or a == b
                                     for a, b in zip(identity, other))


def group_nodes(nodes):
    """[(key, [Node])], the largest group first: one per machine key, a
    group whose results do not record the whole machine joined to the one
    group of its grid that records it and agrees with what they do."""
    groups = {}
    for node in nodes:
        groups.setdefault(machine_key(node), []).append(node)
    for (identity, grid) in [k for k in groups if None in k[0]]:
        fits = [k for k in groups
                if k[1] == grid and _fits(identity, k[0])]
        if len(fits) == 1:
            groups[fits[0]] += groups.pop((identity, grid))
    return sorted(groups.items(), key=lambda kv: -len(kv[1]))


def same_caches(nodes, choice):
    """Finds every node's levels with the caches of the first of the group
    that records any (where --caches is auto), as the group is compared
    on: the nodes whose own differ are read again (in a pool, as many
    results that record no caches may join one that does)."""
    option, fallback = choice
    recorded = next((n.own_caches for n in nodes
                     if n.own_caches is not None), None)
    used = recorded if recorded is not None and option == "auto" \
        else frozen(fallback)
    others = [n for n in nodes if n.used_caches != used]
    for n, again in zip(others, reread([n.path for n in others], used)):
        n.take(next(s for s in again.series if s.label == n.label))


def _behind(value, median, threshold, latency):
    """Whether a level's figure is more than threshold behind the
    median's: below it, or for a latency above it."""
    if latency:
        return value > (1 + threshold) * median
    return value < (1 - threshold) * median


def flag_outliers(nodes, threshold):
    """Sets each node's ratios to the group's median and its outlying
    levels: more than threshold behind the median (below it, or above it
    for a latency), or more than three robust deviations from it (and at
    least half the threshold, so that a fleet of identical machines, whose
    deviations are all tiny, has none)."""
    latency = nodes[0].unit == LATENCY_UNIT
    levels = list(dict.fromkeys(name for n in nodes for name in n.figures))
    for name in levels:
        values = [n.figures[name] for n in nodes if name in n.figures]
        median = statistics.median(values)
        mad = statistics.median(abs(v - median) for v in values)
        limit = max(ROBUST_DEVIATIONS * MAD_TO_SIGMA * mad,
                    threshold / 2 * median)
        for n in nodes:
            if name not in n.figures or median <= 0:
                continue
            v = n.figures[name]
            n.ratios[name] = v / median
            if _behind(v, median, threshold, latency) or \
                    abs(v - median) > limit:
                n.outliers.append(name)
    return levels


def report_text(groups, threshold):
    unit = groups[0][1][0].unit
    lines = []
    for k, (key, nodes, levels) in enumerate(groups):
        if len(groups) > 1:
            lines.append(_group_heading(k, key, nodes, groups[0][0]))
        head = ["machine"] + ["%s %s" % (name, _unit_label(unit))
                              for name in levels] + \
            ["%s ratio" % name for name in levels] + ["outliers"]
        ranked = sorted(nodes, key=lambda n: (n.worst(), n.name))
        body = [_node_row(n, levels, unit) for n in ranked]
        left = {0, len(head) - 1}
        apart = _apart(key, ranked)
        if any(apart):
            head.append("differs")
            left.add(len(head) - 1)
            body = [row + ["; ".join(d) or "-"] for row, d in zip(body, apart)]
        lines += align(head, body, left) + _levels_line(nodes)
    flagged = sum(1 for _, nodes, _ in groups for n in nodes if n.outliers)
    total = sum(len(nodes) for _, nodes, _ in groups)
    lines.append("%d of %d machines outlying (more than %.0f%% %s the "
                 "median, or more than %g robust deviations from it)"
                 % (flagged, total, 100 * threshold,
                    "above" if unit == LATENCY_UNIT else "below",
                    ROBUST_DEVIATIONS))
    return "\n".join(lines) + "\n"


def _effective(nodes):
    """{level: the effective size most of the nodes have}."""
    sizes = {}
    for n in nodes:
        for name, _, _, effective in n.levels:
            if effective:
                sizes.setdefault(name, []).append(effective)
    return {name: conditions.majority(found) for name, found in sizes.items()}


def _apart(key, nodes):
    """Per node, what sets it apart from the rest of its group: what its
    result does not record, its conditions, and effective sizes other than
    most nodes'."""
    records = [n.record for n in nodes]
    found = conditions.differences(records)
    for n, lines in zip(nodes, found):
        missing = _unrecorded(key, n)
        if missing:
            lines.insert(0, "%s not recorded" % _joined(missing))
    _per_cycle_lines(nodes, records, found)
    most = _effective(nodes)
    for n, lines in zip(nodes, found):
        for name, _, _, effective in n.levels:
            if effective and most.get(name) and effective != most[name]:
                lines.append("%s effective %s (most: %s)"
                             % (name, row_label(effective),
                                row_label(most[name])))
    return found


def _unrecorded(key, node):
    """What the group's key records of the machine, or the report uses,
    that the node's result does not."""
    (model, caches), _ = key
    lacks = [what for what, theirs, mine in
             (("processor", model, node.identity[0]),
              ("caches", caches, node.identity[1]))
             if theirs is not None and mine is None]
    return (["machine"] if len(lacks) == 2 else lacks) + \
        list(node.unrecorded)


def _per_cycle_lines(nodes, records, found):
    """For each node whose core clock is apart from the median's, its
    worst level per core cycle beside in MB/s, and which of the two
    explains it."""
    middle_mhz = conditions.median_clock(records)
    per = [dict(r.get(CYCLE_FIGURES, ())) for r in records]
    for n, r, mine, lines in zip(nodes, records, per, found):
        if "core_mhz" not in r or not n.ratios or n.unit != MB_UNIT or \
                not conditions.clocks_apart(middle_mhz, r["core_mhz"]):
            continue
        worst = min(n.ratios, key=n.ratios.get)
        others = [p[worst] for p in per if worst in p]
        if worst not in mine or not others:
            continue
        cycle = mine[worst] / statistics.median(others)
        lines.append("%s per core cycle %.2f of the median, %.2f in MB/s: "
                     "%s" % (worst, cycle, n.ratios[worst],
                             conditions.clock_explains(n.ratios[worst],
                                                       cycle)))


def _levels_line(nodes):
    """The caches and the effective size most of the nodes have, where the
    figures show one: [] where none does."""
    most = _effective(nodes)
    caches = [(name, cache) for name, cache, _, _ in nodes[0].levels if cache]
    if not any(most.get(name) for name, _ in caches):
        return []
    return ["levels: " + ", ".join(
        "%s %s%s" % (name, format_size(cache),
                     " (effective %s)" % row_label(most[name])
                     if most.get(name) else "")
        for name, cache in caches)]


def _group_heading(k, key, nodes, major):
    """The line over the k-th group, the majority's first; the others say
    what sets them apart from the majority's key, or that what they record
    does not tell."""
    found = _differences(key, major)
    if k == 0:
        apart = ""
    elif found:
        apart = "; differs from the majority in %s, not compared with it" \
            % _joined(found)
    else:
        apart = ("; what it records does not tell which group's machine it "
                 "is, not compared with them")
    return "%sgroup %d: %d machine%s, %s%s" % (
        "" if k == 0 else "\n", k + 1, len(nodes),
        "" if len(nodes) == 1 else "s", describe(key), apart)


def _grid_texts(grid):
    """(threads, sizes, strides) of a grid as the heading writes them."""
    threads, sizes, strides = grid
    return (str(threads), "%s-%s" % (row_label(min(sizes)),
                                     row_label(max(sizes))),
            "%d-%d" % (min(strides), max(strides)))


def _differences(key, major):
    """What tells key from the majority's: processor and caches where both
    record them, and each part of the grid with both values (in full where
    the ranges agree)."""
    (identity, grid), (major_identity, major_grid) = key, major
    found = [what for what, a, b in zip(("processor", "caches"), identity,
                                        major_identity)
             if a is not None and b is not None and a != b]
    for what, a, b, text_a, text_b in zip(
            ("threads", "sizes", "strides"), grid, major_grid,
            _grid_texts(grid), _grid_texts(major_grid)):
        if a != b:
            if text_a == text_b:
                text_a, text_b = (",".join(map(str, x)) for x in (a, b))
            found.append("%s (%s against %s)" % (what, text_a, text_b))
    return found


def _joined(items):
    return " and ".join(items) if len(items) < 3 else \
        ", ".join(items[:-1]) + " and " + items[-1]


def _node_row(node, levels, unit):
    """A machine's figures, ratios (an outlier's starred) and outliers."""
    return ([node.name]
            + [_figure(unit, node.figures[x]) if x in node.figures
               else "-" for x in levels]
            + ["%.2f%s" % (node.ratios[x], "*" if x in node.outliers else "")
               if x in node.ratios else "-" for x in levels]
            + [",".join(node.outliers) or "-"])


def _figure(unit, value):
    return NS_FORMAT % value if unit == LATENCY_UNIT else \
        figure_text(unit, value)


def build(paths, threshold, caches_option):
    """(groups as [(key, nodes, levels)], the lines of malformed inputs,
    the lines of results skipped, the line that names the kernel reported
    or '')."""
    errors, skipped = [], []
    files = input_files(paths, errors)
    if not files:
        errors.append("%s: --fleet: expected result files or directories "
                      "holding them, found none" % PROG)
    # The caches of a machine that records none: --caches, or this
    # machine's.
    choice = (caches_option, choose_caches(caches_option, [])[:2])
    readings = read_nodes(files, choice)
    errors += [r.error for r in readings if r.error]
    skipped += [r.skip for r in readings if r.skip]
    nodes, heading = one_kernel([r for r in readings
                                 if not r.error and not r.skip], skipped)
    groups = []
    for key, members in group_nodes(one_unit(named_apart(nodes), skipped)):
        same_caches(members, choice)
        groups.append((key, members, flag_outliers(members, threshold)))
    return groups, errors, skipped, heading


def main(args):
    """The report of args.inputs on standard output, drawn to args.output
    when given; raises WriteError for an output it cannot write or draw."""
    threshold = args.threshold / 100.0
    groups, errors, skipped, heading = build(args.inputs, threshold,
                                             args.caches)
    for line in errors + skipped:
        say(line)
    picture = None
    if groups and args.output:
        with held(), warnings.catch_warnings():  # held: see stops.py
            warnings.filterwarnings("ignore", MISSING_GLYPH)
            picture = draw.render_fleet(groups, args.picture_format,
                                        DETAIL_LIMIT, WORST_SHOWN)
    write_outputs(heading + report_text(groups, threshold) if groups
                  else None, args.output, picture)
    if errors:
        return EXIT_INPUT
    if args.check and any(n.outliers for _, nodes, _ in groups
                          for n in nodes):
        return EXIT_OUTLIER
    return EXIT_SKIPPED if skipped else 0
