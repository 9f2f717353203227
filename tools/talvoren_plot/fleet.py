"""The fleet report: one result per machine, each level's median stride-1
MB/s per machine beside the fleet's median, and the machines that fall
below their peers. Machines whose processors, caches or grids differ from
the majority's are grouped apart, told what differs, and compared only
among themselves."""

import os
import statistics

from . import draw
from . import conditions
from .output import say, write_file, write_stdout
from .errors import EXIT_INPUT, PROG, InputError
from .merge import machine_identity
from .model import UNIT_LABELS, figure_text
from .reading import read_result
from .summary import (align, caches_text, choose_caches, format_size,
                      found_surface_levels, level_median)
from .kernels import READ_KERNEL
from .table import MB_UNIT, row_label

RESULT_SUFFIXES = (".json", ".csv", ".tsv", ".txt")
MAD_TO_SIGMA = 1.4826  # a normal distribution's deviation per MAD
ROBUST_DEVIATIONS = 3.0
EXIT_OUTLIER = 3
DETAIL_LIMIT = 100  # past this many machines, draw the worst and histograms
WORST_SHOWN = 40


class Node:
    def __init__(self, name, result):
        self.name = name
        self.result = result
        self.figures = {}  # level name -> median stride-1 figure
        self.ratios = {}  # level name -> figure / the group's median
        self.outliers = []
        self.levels = []  # (name, cache bytes, rows, effective bytes)

    def worst(self):
        return min(self.ratios.values()) if self.ratios else 1.0


def node_name(path):
    return os.path.splitext(os.path.basename(path))[0]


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
    for n in nodes:
        if names.count(n.name) > 1:
            n.name = n.result.name
    return nodes


def read_node(path):
    """A Node, or raises InputError for a file that is not a whole result."""
    result = read_result(path)
    if result.warnings or result.interrupted:
        raise InputError("%s: %s: expected a whole result, found one cut "
                         "short" % (PROG, path))
    return Node(node_name(path), result)


def machine_key(result):
    """What must agree for two machines to be compared: the machine, as far
    as the result records it, and the grid."""
    return (machine_identity(result), result.surfaces[0].grid())


def describe(key):
    identity, _ = key
    if identity is None or identity[0] is None:
        return "machine not recorded"
    model, caches = identity
    return "%s, caches %s" % (model, caches_text(caches, " "))


def one_unit(nodes, errors):
    """The nodes whose figures are in the unit most have; each other one is
    named in errors."""
    units = [n.result.unit() for n in nodes]
    major = max(units, key=units.count) if units else None
    for n in nodes:
        if n.result.unit() != major:
            errors.append("%s: %s: expected figures in %s as most of the "
                          "fleet's, found %s"
                          % (PROG, n.result.name, UNIT_LABELS[major],
                             UNIT_LABELS[n.result.unit()]))
    return [n for n in nodes if n.result.unit() == major]


def one_kernel(nodes, errors):
    """(the nodes, each with only the surfaces of the one kernel reported:
    the scalar read where any node has it, else the first node's first;
    the line that says which, '' where the nodes hold no other). A node
    without that kernel is named in errors."""
    held = list(dict.fromkeys(k for n in nodes for k in n.result.kernels()))
    kernel = READ_KERNEL if READ_KERNEL in held or not held else held[0]
    kept = []
    for n in nodes:
        surfaces = [s for s in n.result.surfaces if s.kernel == kernel]
        if not surfaces:
            errors.append("%s: %s: expected surfaces of the %s kernel as "
                          "the fleet's report, found %s"
                          % (PROG, n.result.name, kernel,
                             ", ".join(n.result.kernels())))
            continue
        n.result.surfaces = surfaces
        kept.append(n)
    others = [k for k in held if k != kernel]
    heading = ("kernel %s (not reported: %s)\n" % (kernel, ", ".join(others))
               if others else "")
    return kept, heading


def group_nodes(nodes):
    """[(key, [Node])], the largest group first."""
    groups = {}
    for node in nodes:
        groups.setdefault(machine_key(node.result), []).append(node)
    return sorted(groups.items(), key=lambda kv: -len(kv[1]))


def level_figures(node, caches, sharing):
    surface = node.result.surfaces[0]
    figures = {}
    node.levels = found_surface_levels(surface, caches, sharing)
    for name, _, indices, _ in node.levels:
        value = level_median(surface, indices, 1)
        if value is not None:
            figures[name] = value
    return figures


def flag_outliers(nodes, threshold):
    """Sets each node's ratios to the group's median and its outlying
    levels: more than threshold below the median, or more than three robust
    deviations from it (and at least half the threshold, so that a fleet of
    identical machines, whose deviations are all tiny, has none)."""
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
            if v < (1 - threshold) * median or abs(v - median) > limit:
                n.outliers.append(name)
    return levels


def report_text(groups, threshold):
    unit = groups[0][1][0].result.unit()
    lines = []
    for k, (key, nodes, levels) in enumerate(groups):
        if len(groups) > 1:
            lines.append(_group_heading(k, key, nodes, groups[0][0]))
        head = ["machine"] + ["%s %s" % (name, UNIT_LABELS[unit])
                              for name in levels] + \
            ["%s ratio" % name for name in levels] + ["outliers"]
        ranked = sorted(nodes, key=lambda n: (n.worst(), n.name))
        body = [_node_row(n, levels, unit) for n in ranked]
        left = {0, len(head) - 1}
        apart = _apart(ranked)
        if any(apart):
            head.append("differs")
            left.add(len(head) - 1)
            body = [row + ["; ".join(d) or "-"] for row, d in zip(body, apart)]
        lines += align(head, body, left) + _levels_line(nodes)
    flagged = sum(1 for _, nodes, _ in groups for n in nodes if n.outliers)
    total = sum(len(nodes) for _, nodes, _ in groups)
    lines.append("%d of %d machines outlying (more than %.0f%% below the "
                 "median, or more than %g robust deviations from it)"
                 % (flagged, total, 100 * threshold, ROBUST_DEVIATIONS))
    return "\n".join(lines) + "\n"


def _effective(nodes):
    """{level: the effective size most of the nodes have}."""
    sizes = {}
    for n in nodes:
        for name, _, _, effective in n.levels:
            if effective:
                sizes.setdefault(name, []).append(effective)
    return {name: conditions.majority(found) for name, found in sizes.items()}


def _apart(nodes):
    """Per node, what sets it apart from the rest of its group: its
    conditions, and effective sizes other than most nodes'."""
    records = [conditions.machine_record(n.result) for n in nodes]
    found = conditions.differences(records)
    _per_cycle_lines(nodes, records, found)
    most = _effective(nodes)
    for n, lines in zip(nodes, found):
        for name, _, _, effective in n.levels:
            if effective and most.get(name) and effective != most[name]:
                lines.append("%s effective %s (most: %s)"
                             % (name, row_label(effective),
                                row_label(most[name])))
    return found


def _per_cycle_figures(node):
    """{level: median stride-1 bytes per core cycle} of a node, where its
    result records them."""
    surface = node.result.surfaces[0]
    if not surface.per_cycle or 1 not in surface.strides:
        return {}
    j = surface.strides.index(1)
    return {name: statistics.median(surface.per_cycle[i][j]
                                    for i in indices)
            for name, _, indices, _ in node.levels if indices}


def _per_cycle_lines(nodes, records, found):
    """For each node whose core clock is apart from the median's, its
    worst level per core cycle beside in MB/s, and which of the two
    explains it."""
    middle_mhz = conditions.median_clock(records)
    per = [_per_cycle_figures(n) for n in nodes]
    for n, r, mine, lines in zip(nodes, records, per, found):
        if "core_mhz" not in r or not n.ratios or \
                n.result.unit() != MB_UNIT or \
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
    what sets them apart from the majority's key."""
    return "%sgroup %d: %d machine%s, %s%s" % (
        "" if k == 0 else "\n", k + 1, len(nodes),
        "" if len(nodes) == 1 else "s", describe(key),
        "" if k == 0 else "; differs from the majority in %s, not compared "
        "with it" % _joined(_differences(key, major)))


def _grid_texts(grid):
    """(threads, sizes, strides) of a grid as the heading writes them."""
    threads, sizes, strides = grid
    return (str(threads), "%s-%s" % (row_label(min(sizes)),
                                     row_label(max(sizes))),
            "%d-%d" % (min(strides), max(strides)))


def _differences(key, major):
    """What tells key from the majority's: processor, caches, and each part
    of the grid with both values (in full where the ranges agree)."""
    (identity, grid), (major_identity, major_grid) = key, major
    mine, theirs = identity or (None, None), major_identity or (None, None)
    found = [what for what, a, b in zip(("processor", "caches"), mine,
                                        theirs) if a != b]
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
            + [figure_text(unit, node.figures[x]) if x in node.figures
               else "-" for x in levels]
            + ["%.2f%s" % (node.ratios[x], "*" if x in node.outliers else "")
               if x in node.ratios else "-" for x in levels]
            + [",".join(node.outliers) or "-"])


def build(paths, threshold, caches_option):
    """(groups as [(key, nodes, levels)], error lines, the line that names
    the kernel reported or '')."""
    errors, nodes = [], []
    files = input_files(paths, errors)
    if not files:
        errors.append("%s: --fleet: expected result files or directories "
                      "holding them, found none" % PROG)
    for path in files:
        try:
            nodes.append(read_node(path))
        except InputError as e:
            errors.append(str(e))
    groups = []
    nodes, heading = one_kernel(nodes, errors)
    for key, members in group_nodes(one_unit(named_apart(nodes), errors)):
        caches, sharing, _ = choose_caches(caches_option,
                                           [n.result for n in members])
        for n in members:
            n.figures = level_figures(n, caches, sharing)
        groups.append((key, members, flag_outliers(members, threshold)))
    return groups, errors, heading


def main(args):
    """The report of args.inputs on standard output, drawn to args.output
    when given; raises WriteError for an output it cannot write or draw."""
    threshold = args.threshold / 100.0
    groups, errors, heading = build(args.inputs, threshold, args.caches)
    for line in errors:
        say(line)
    if groups:
        write_stdout(heading + report_text(groups, threshold))
    if groups and args.output:
        write_file(args.output, draw.render_fleet(groups, args.output,
                                                  DETAIL_LIMIT, WORST_SHOWN))
    if errors:
        return EXIT_INPUT
    if args.check and any(n.outliers for _, nodes, _ in groups
                          for n in nodes):
        return EXIT_OUTLIER
    return 0
