"""Cache levels and per-level summaries: which rows fit which level (by the
per-thread size for private caches, by the total of the threads sharing one
for shared caches), their medians, spreads and the scaling with threads."""

import os
import re
import statistics

from .conditions import found_cpus, shared_l3
from .levels import (MIN_STEP_SHARE, found_levels, level_name,
                     level_strides, line_stride, main_stride, rule_levels,
                     shown_strides, step_columns)
from .bounds import cpu_list
from .errors import PROG, InputError
from .whole_numbers import whole_or_none
from .kernels import access_width
from .model import INSTRUCTION_CACHE, UNIT_LABELS, figure_text
from .table import (GIB, KIB, MB_UNIT, MIB, ROW_BYTES, kernel_text,
                    row_label, stride_label, surface_text, threads_text)
from .text_width import shown_width

SYS_CACHE_DIR = "/sys/devices/system/cpu/cpu0/cache"
SIZE_UNITS = {"": 1, "K": KIB, "M": MIB, "G": GIB}
FIRST_SHARED_LEVEL = 3  # without better knowledge, L3 and up are shared
L3_LEVEL = 3  # the level whose instance the sweep records for each thread
SYS_CACHE_KINDS = ("Data", "Unified")  # what a read of memory goes through
LEVEL_HEAD = ["level", "cache", "effective", "rows"]
KERNEL_HEAD = "kernel "  # before the name heading each kernel's levels
RULE_NOTE = ("%s: no step in the figures, so placed by size (a working set "
             "belongs to the smallest cache larger than itself)")
# Where no stride measured reads every line, and why.
SKIPPING_NOTE = "levels placed by size: every stride measured %s"
SKIPPING_WHY = "skips lines (%d-byte accesses read every line up to stride %d)"
UNKNOWN_WIDTH = ("may skip lines (the result records no access width for "
                 "%s, and only stride 1 is sure to read every line)")
UNKNOWN_WIDTH_NOTE = ("the result records no access width for %s: the "
                      "levels are found from stride 1 alone, the one stride "
                      "sure to read every line")
PAST_NOTE = ("%s: %s fit%s the %s (%s) by size, and read%s as the rows "
             "past it do")
RISE_NOTE = ("%s reads faster than %s at stride %d (%s against %s): the "
             "figures rise from the smaller level to the larger")
# A thread count whose levels hold other rows than the rows column says.
OWN_ROWS_NOTE = "%s: its column reads the rows of its own levels, %s"


def parse_size(text):
    """'48K', '1M', '32768K' or a number of bytes -> bytes, or None."""
    m = re.fullmatch(r"(\d+)\s*([KMG]?)(?:i?B)?", text.strip(), re.IGNORECASE)
    if not m or int(m.group(1)) == 0:
        return None
    return int(m.group(1)) * SIZE_UNITS[m.group(2).upper()]


def format_size(nbytes):
    for unit in ("G", "M", "K"):
        if nbytes % SIZE_UNITS[unit] == 0:
            return "%d%s" % (nbytes // SIZE_UNITS[unit], unit)
    return "%d" % nbytes


def caches_text(sizes, between):
    """'L1 32K', 'L2 512K', ... of (level, bytes) pairs, in level order."""
    return between.join("%s %s" % (level_name(level), format_size(size))
                        for level, size in sorted(sizes))


# No cache is larger than the largest working set the sweep measures (16
# GiB); a size past it is a typing slip, and a long one is shown cut.
MAX_CACHE_BYTES = 16 * GIB  # "16G" in the refusal
MAX_ITEM_SHOWN = 40
CACHE_ITEM_RE = re.compile(
    r"\s*[Ll]([1-4])\s*=\s*([1-9][0-9]*)([KMGkmg]?)\s*")


def _cache_error(what, item):
    return InputError("%s: --caches: expected %s, found %r"
                      % (PROG, what, item))


def parse_caches(listing):
    """'L1=32K,L2=512K,L3=32M' -> {1: 32768, ...}, each level once and
    larger than the one below; raises InputError."""
    caches = {}
    for item in listing.split(","):
        m = CACHE_ITEM_RE.fullmatch(item)
        if not m:
            raise _cache_error("LEVEL=SIZE such as L2=512K (levels L1 to "
                               "L4, sizes in bytes or K, M, G)", item)
        level = int(m.group(1))
        if level in caches:
            raise _cache_error("each level once", item)
        count = whole_or_none(m.group(2), MAX_CACHE_BYTES)
        if count is None:
            raise _cache_error("a size of at most 16G",
                               item[:MAX_ITEM_SHOWN])
        caches[level] = count * SIZE_UNITS[m.group(3).upper()]
        if caches[level] > MAX_CACHE_BYTES:
            raise _cache_error("a size of at most 16G",
                               item[:MAX_ITEM_SHOWN])
    sizes = [caches[level] for level in sorted(caches)]
    if sizes != sorted(set(sizes)):
        raise _cache_error("sizes that grow with the level", listing)
    return caches


def _read(path):
    with open(path) as f:
        return f.read().strip()


def read_caches(root=SYS_CACHE_DIR, sharing=None):
    """This machine's data and unified cache sizes per level, in bytes; with
    a dict for sharing, also how many CPUs share each level's cache."""
    caches = {}
    try:
        entries = sorted(os.listdir(root))
    except OSError:
        return caches
    for entry in entries:
        if entry.startswith("index"):
            _add_cache(os.path.join(root, entry), caches, sharing)
    return caches


def _add_cache(folder, caches, sharing):
    """One sysfs cache entry into caches (a level's largest data or unified
    cache) and sharing; an entry that cannot be read is passed over."""
    try:
        kind = _read(os.path.join(folder, "type"))
        level = int(_read(os.path.join(folder, "level")))
        size = parse_size(_read(os.path.join(folder, "size")))
    except (OSError, ValueError):
        return
    if kind not in SYS_CACHE_KINDS or not size:
        return
    caches[level] = max(size, caches.get(level, 0))
    if sharing is not None:
        try:
            sharing[level] = len(cpu_list(
                _read(os.path.join(folder, "shared_cpu_list"))))
        except (OSError, ValueError):
            pass


def caches_of_machine(machine):
    """Sizes and instances of a JSON result's data and unified caches (as
    the reader checked them)."""
    caches, sharing = {}, {}
    for c in (machine or {}).get("caches", []):
        if c["type"] == INSTRUCTION_CACHE:
            continue
        caches[c["level"]] = c["size_bytes"]
        sharing[c["level"]] = [cpu_list(x) for x in c.get("instances", [])]
    return caches, sharing


def choose_caches(option, results):
    """(sizes by level, sharing by level, note for the picture) for
    --caches: none, a list, or auto: the caches the first of the results
    to record any records (JSON does), and only without them this
    machine's."""
    if option == "none":
        return {}, {}, ""
    if option != "auto":
        return parse_caches(option), {}, "cache sizes: as given"
    recorded = next((r.machine for r in results
                     if r.machine and r.machine.get("caches")), None)
    if recorded:
        caches, sharing = caches_of_machine(recorded)
        origin = "the result's"
    else:
        sharing = {}
        caches = read_caches(sharing=sharing)
        origin = "this machine's"
    note = ("cache sizes: %s (%s)"
            % (origin, caches_text(caches.items(), ", "))
            if caches else "")
    return caches, sharing, note


def threads_sharing(level, surface, sharing):
    """How many of the surface's threads share one cache of this level:
    for the L3, from the instances the threads were found on where the
    result records them; from the instances and the CPUs the threads were
    found on (or placed on) when known, else from how many CPUs share one,
    else private below L3 and shared above."""
    found = shared_l3(surface.found) if level == L3_LEVEL else None
    if found:
        return found
    cpus = found_cpus(surface.found) or surface.cpus
    known = (sharing or {}).get(level)
    if isinstance(known, list) and cpus:
        return max(1, max((sum(1 for c in cpus if c in inst)
                           for inst in known), default=1))
    if isinstance(known, list):
        return min(surface.threads, max((len(inst) for inst in known),
                                        default=surface.threads))
    if isinstance(known, int):
        return min(surface.threads, known)
    return surface.threads if level >= FIRST_SHARED_LEVEL else 1


def levels(caches, sizes=ROW_BYTES, sharing_of=None):
    """[(name, cache bytes or None, [row indices])] by the size rule."""
    return rule_levels(caches, sizes, sharing_of)


def _sharing_of(surface, sharing):
    return lambda level: threads_sharing(level, surface, sharing)


def found_surface_levels(surface, caches, sharing):
    """[(name, cache bytes or None, [row indices], effective bytes or
    None)] as the surface's figures show them."""
    return found_levels(caches, surface.sizes, step_columns(surface),
                        _sharing_of(surface, sharing))


def surface_levels(surface, caches, sharing):
    return [group[:3] for group in
            found_surface_levels(surface, caches, sharing)]


def level_median(surface, indices, stride):
    if stride not in surface.strides:
        return None
    column = surface.column(stride)
    values = [column[i] for i in indices if i < len(column)]
    return statistics.median(values) if values else None


def level_spread(surface, indices):
    spreads = surface.spreads()
    if spreads is None:
        return None
    values = [v for i in indices if i < len(spreads) for v in spreads[i]]
    return statistics.median(values) if values else None


def rows_text(labels, indices):
    if not indices:
        return "none"
    first, last = labels[min(indices)], labels[max(indices)]
    return first if first == last else "%s-%s" % (first, last)


def _num(unit, value):
    return "-" if value is None else figure_text(unit, value)


def _ratio(a, b):
    if a is None or b is None or a == 0:
        return "-"
    return "%.2f" % (b / a)


def align(head, body, left):
    """The head and body rows as lines, columns two spaces apart by the
    width each cell shows in a terminal, those numbered in left flush left
    and the others flush right."""
    widths = [max(shown_width(r[c]) for r in [head] + body)
              for c in range(len(head))]

    def padded(c, cell):
        pad = " " * (widths[c] - shown_width(cell))
        return cell + pad if c in left else pad + cell

    def line(row):
        return "  ".join(padded(c, cell)
                         for c, cell in enumerate(row)).rstrip()

    return [line(head)] + [line(r) for r in body]


def _in_unit(head, unit):
    """A column head with the unit, where the MB/s heads never said it."""
    return head if unit == MB_UNIT else "%s %s" % (head, UNIT_LABELS[unit])


def _level_head(group, labels):
    name, size, indices, effective = group
    return [name, format_size(size) if size else "-",
            row_label(effective) if effective else "-",
            rows_text(labels, indices)]


def level_notes(surface, groups, caches, sharing):
    """The lines under a surface's levels (groups, as found): where the
    size rule placed them, which rows read past the cache that holds them
    by size, and where a level reads faster than the one below it."""
    if not caches:
        return []
    width = access_width(surface.kernel, surface.access_bytes)
    if not level_strides(surface):
        lines = [SKIPPING_NOTE % (
            SKIPPING_WHY % (width, line_stride(surface.kernel, width))
            if width else UNKNOWN_WIDTH % surface.kernel)]
    else:
        lines = rule_note(groups) + (
            [UNKNOWN_WIDTH_NOTE % surface.kernel]
            if width is None and max(surface.strides) > 1 else [])
    rule = levels(caches, surface.sizes, _sharing_of(surface, sharing))
    return lines + _past_lines(surface, groups, rule) + \
        _rise_lines(surface, groups)


def rule_note(groups):
    """The line naming the caches whose rows end where the size rule says,
    as no step in the figures showed where: [] for none."""
    ruled = [name for name, size, indices, effective in groups
             if size and indices and effective is None]
    return [RULE_NOTE % ", ".join(ruled)] if ruled else []


def _past_lines(surface, groups, rule):
    """A line per level holding rows the size rule puts in the level below
    it (groups and rule list the same levels): their figures placed them
    past the cache that holds them."""
    lines = []
    for (name, _, rows, _), (below, cache, held) in zip(groups[1:], rule):
        past = sorted(set(rows) & set(held))
        if past:
            one = "s" if len(past) == 1 else ""
            lines.append(PAST_NOTE % (name, rows_text(surface.labels, past),
                                      one, below, format_size(cache), one))
    return lines


def _rise_lines(surface, groups):
    """A line per level and shown stride where the level reads faster, by
    as much as a step, than the level below it that holds rows."""
    held = [(name, rows) for name, _, rows, _ in groups if rows]
    lines = []
    for (low, low_rows), (high, high_rows) in zip(held, held[1:]):
        for stride in shown_strides(surface):
            below = level_median(surface, low_rows, stride)
            above = level_median(surface, high_rows, stride)
            if below and above and above > below * (1 + MIN_STEP_SHARE):
                lines.append(RISE_NOTE % (
                    high, low, stride, _num(surface.unit, above),
                    _num(surface.unit, below)))
    return lines


def summary_text(results, caches, sharing=None, left_out="", differs=()):
    """The per-level summary: one result (one column per thread count when
    it has several, and the median spread when it has passes), or two
    results side by side with their ratio, what was left out of the
    comparison and the lines on what differs between them."""
    if len(results) == 2:
        return _compare_text(results, caches, sharing, left_out, differs)
    return _result_text(results[0], caches, sharing)


def _compare_text(results, caches, sharing, left_out, differs):
    """A's and B's names, what was left out, what differs, and a block per
    thread count both have (headed by the count where there are
    several)."""
    names = ["A: %s" % results[0].name, "B: %s" % results[1].name]
    if left_out:
        names.append("left out: %s" % left_out)
    names += list(differs)
    pairs = list(zip(results[0].surfaces, results[1].surfaces))
    blocks = []
    for first, second in pairs:
        if len(pairs) > 1:
            blocks.append(surface_text(first.kernel, first.threads))
        blocks += _pair_lines(first, second, caches, sharing)
    return "\n".join(names + blocks) + "\n"


def _pair_lines(first, second, caches, sharing):
    unit = first.unit
    strides = shown_strides(first)
    head = list(LEVEL_HEAD)
    for s in strides:
        column = stride_label(s)
        head += [_in_unit(column + " A", unit), _in_unit(column + " B", unit),
                 column + " B/A"]
    body = []
    groups = found_surface_levels(first, caches, sharing)
    for group in groups:
        row = _level_head(group, first.labels)
        for s in strides:
            a = level_median(first, group[2], s)
            b = level_median(second, group[2], s)
            row += [_num(unit, a), _num(unit, b), _ratio(a, b)]
        body.append(row)
    return align(head, body, range(len(LEVEL_HEAD))) + \
        level_notes(first, groups, caches, sharing)


def _result_text(result, caches, sharing):
    """One result's levels; of several kernels, a block per kernel headed
    by its name, each with the levels its own figures show."""
    kernels = result.kernels()
    if len(kernels) == 1:
        return _levels_text(result.surfaces, caches, sharing) + "\n"
    return "\n".join("%s%s\n%s\n" % (
        KERNEL_HEAD, kernel,
        _levels_text([t for t in result.surfaces if t.kernel == kernel],
                     caches, sharing)) for kernel in kernels)


def _levels_text(surfaces, caches, sharing):
    """One kernel's levels, as its first surface's figures show them: a
    column per thread count where it has several, else one per summary
    stride, and the median spread where it has passes."""
    first = surfaces[0]
    columns = (_thread_columns(surfaces, caches, sharing)
               if len(surfaces) > 1 else _stride_columns(first))
    if first.spreads() is not None:
        columns.append(("spread", lambda k, indices:
                        _percent(level_spread(first, indices))))
    groups = found_surface_levels(first, caches, sharing)
    body = [_level_head(group, first.labels) +
            [cell(k, group[2]) for _, cell in columns]
            for k, group in enumerate(groups)]
    head = LEVEL_HEAD + [h for h, _ in columns]
    return "\n".join(align(head, body, range(len(LEVEL_HEAD))) +
                      level_notes(first, groups, caches, sharing) +
                      _own_rows_lines(surfaces, groups, caches, sharing) +
                      _two_speed_lines(surfaces))


def _own_rows_lines(surfaces, groups, caches, sharing):
    """A line per thread count after the first whose levels hold other
    rows than the first's (groups, which the rows column shows): the rows
    its column's figures are the medians of (a level without, '-' in the
    column, goes unnamed). A shared cache holds the working sets of every
    thread on it, so 4 threads of 16m are past a 32M L3 that holds one."""
    first = surfaces[0]
    lines = []
    for t in surfaces[1:]:
        moved = ["%s %s" % (name, rows_text(t.labels, rows))
                 for (name, _, rows), (_, _, shown, _) in
                 zip(surface_levels(t, caches, sharing), groups)
                 if rows and {t.labels[i] for i in rows} !=
                 {first.labels[i] for i in shown}]
        if moved:
            lines.append(OWN_ROWS_NOTE % (threads_text(t.threads),
                                          ", ".join(moved)))
    return lines


def _two_speed_lines(surfaces):
    """A line per cell the sweep found reading at two speeds: both speeds
    and their shares of its passes."""
    lines = []
    for surface in surfaces:
        which = "" if len(surfaces) == 1 else \
            surface_text(surface.kernel, surface.threads) + " "
        for (i, j), modes in sorted(surface.modes.items()):
            lines.append("two speeds: %s%s %s: %s" % (
                which, surface.labels[i], stride_label(surface.strides[j]),
                " or ".join("%s (%.0f %%)" % (_num(surface.unit, f),
                                              100 * share)
                            for f, share in modes)))
    return lines


def _thread_columns(surfaces, caches, sharing):
    """(head, cell of level k) per kernel and thread count: the stride-1
    median (or its stand-in's) of the rows that fit level k at that
    count."""
    columns = []
    for t in surfaces:
        own = surface_levels(t, caches, sharing)
        stride = main_stride(t)
        head = "%s%s %s" % (stride_label(stride), kernel_text(t.kernel, " %s"),
                            threads_text(t.threads))
        columns.append((_in_unit(head, t.unit),
                        lambda k, _, t=t, own=own, stride=stride:
                        _num(t.unit, level_median(t, own[k][2], stride))))
    return columns


def _stride_columns(surface):
    """(head, cell of a level's rows) per stride the summary shows."""
    return [("%s%s %s" % (stride_label(s), kernel_text(surface.kernel, " %s"),
                          UNIT_LABELS[surface.unit]),
             lambda _, indices, s=s:
             _num(surface.unit, level_median(surface, indices, s)))
            for s in shown_strides(surface)]


def _percent(value):
    return "-" if value is None else "%.1f%%" % (100 * value)


def scaling(surfaces, caches, sharing):
    """{level name: [(threads, median stride-1 figure, or its
    stand-in's)]} over the surfaces."""
    lines = {}
    for t in surfaces:
        for name, _, indices in surface_levels(t, caches, sharing):
            value = level_median(t, indices, main_stride(t))
            if value is not None:
                lines.setdefault(name, []).append((t.threads, value))
    return lines
