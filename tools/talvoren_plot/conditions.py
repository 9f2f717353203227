"""The conditions a result was measured in, as talvoren-sweep records them
(JSON's conditions and each surface's own; CSV's comment lines after the
header), and what sets one machine's apart from the rest of its fleet. A
result that records none is unknown, never different; a text recorded as
null is a fact (no cpufreq, the kernel's default mitigations), kept as
None, and differs from a machine's that has one."""

import math
import statistics

from .bounds import NUMBER_RE, is_share, is_whole
from .json_fields import OR_NULL, items, member
from .kernels import READ_KERNEL
from .whole_numbers import whole_or_none

RUN_TEXTS = ("governor", "cpufreq_driver", "hypervisor_vendor",
             "transparent_hugepages", "mitigations")
SHARES = ("steal_share", "hugepage_share")
THREAD_NUMBERS = ("cpu", "found_cpu", "cpu_node", "memory_node", "l3")
NULL = "null"
SHARE = "a share from 0 to 1"
# Time stolen by other guests past this share of the run slows figures
# more than a cell's own scatter.
STEAL_LIMIT = 0.01
# Shares of working sets backed by huge pages further apart than this
# change the page walks past the L2 enough to show in the figures.
HUGEPAGE_GAP = 0.25
# Core clocks further apart than this move MB/s by more than a quiet
# machine's run-to-run scatter, so figures are compared per core cycle
# too.
CLOCK_GAP = 0.02
# The core clock explains a difference in MB/s where per core cycle the
# figures differ by at most this share of it (in the log).
CLOCK_SHARE = 0.5
# The categories a fleet's machines are compared in, as the report names
# them.
COMPARED = (("governor", "governor"), ("cpufreq_driver", "cpufreq driver"),
            ("hypervisor", "hypervisor"),
            ("transparent_hugepages", "transparent huge pages"),
            ("mitigations", "mitigations"))
# How the report names a text the sweep recorded as null.
NULL_TEXTS = {"mitigations": "the defaults"}
NULL_TEXT = "none"


def _known(pairs):
    return {k: v for k, v in pairs if v is not None}


def _run_json(doc, name):
    found = member(doc, "conditions", "an object" + OR_NULL, name,
                   "the document", True)
    if found is None:
        return {}
    where = "the conditions"
    record = {key: member(found, key, "a string" + OR_NULL, name, where)
              for key in RUN_TEXTS if key in found}
    record.update(_known(
        (key, member(found, key, kind + OR_NULL, name, where, True))
        for key, kind in (("hypervisor", "true or false"),
                          ("steal_share", SHARE))))
    return record


def _threads_json(surface, name, where):
    if member(surface, "threads_found", "an array" + OR_NULL, name, where,
              True) is None:
        return None
    threads = items(surface, "threads_found", "an object", name, where)
    return [{key: member(t, key, "a whole number" + OR_NULL, name,
                         "%s thread %d" % (where, k), True)
             for key in THREAD_NUMBERS} for k, t in enumerate(threads)]


def _surface_json(surface, name, where):
    record = _known((key, member(surface, key, SHARE + OR_NULL, name, where,
                                 True)) for key in SHARES)
    rule = member(surface, "placement_rule", "a string" + OR_NULL, name,
                  where, True)
    if rule is not None:
        record["placement_rule"] = rule
    return record


def _attach(result, key, record, found):
    """A surface's record onto the result's surface of the same kernel and
    thread count, where it has one."""
    for s in result.surfaces:
        if (getattr(s, "kernel", READ_KERNEL), s.threads) == key:
            s.conditions, s.found = record, found


def read_json(doc, result, name):
    """The conditions of a JSON document onto its result and surfaces;
    raises InputError for a value of the wrong kind."""
    result.conditions = _run_json(doc, name)
    for k, surface in enumerate(doc.get("surfaces") or []):
        where = "surface %d" % k
        key = (surface.get("kernel", READ_KERNEL), surface.get("threads"))
        _attach(result, key, _surface_json(surface, name, where),
                _threads_json(surface, name, where))


def _value(text):
    """A comment's value: null as None, true and false, a number, or the
    text."""
    text = text.strip()
    if text == NULL:
        return None
    if text in ("true", "false"):
        return text == "true"
    if NUMBER_RE.fullmatch(text) and "." in text:
        return float(text)
    whole = whole_or_none(text)
    return text if whole is None else whole


def _pairs(text):
    """'threads=2 cpu=8 l3=null' -> {'threads': 2, 'cpu': 8, 'l3': None}."""
    pairs = {}
    for item in text.split():
        key, equals, value = item.partition("=")
        if equals:
            pairs[key] = _value(value)
    return pairs


def read_comments(lines, result):
    """The conditions of a CSV's comment lines ('# key: value', '# surface:
    threads=N ...', '# threads_found: threads=N cpu=C ...') onto its result
    and surfaces; a line or value not as the sweep writes it is passed
    over, as any comment."""
    run, surfaces, threads = {}, {}, {}
    for line in lines:
        key, colon, text = line.lstrip("#").partition(":")
        key = key.strip()
        if not colon:
            continue
        if key == "surface":
            pairs = _pairs(text)
            surfaces[(pairs.get("kernel", READ_KERNEL),
                      pairs.get("threads"))] = pairs
        elif key == "threads_found":
            pairs = _pairs(text)
            threads.setdefault((pairs.get("kernel", READ_KERNEL),
                                pairs.get("threads")), []).append(pairs)
        else:
            run[key] = _value(text)
    result.conditions = dict(
        [(k, run[k]) for k in RUN_TEXTS
         if k in run and (run[k] is None or isinstance(run[k], str))]
        + [(k, run.get(k)) for k in ("hypervisor",)
           if isinstance(run.get(k), bool)]
        + [(k, run.get(k)) for k in ("steal_share",) if is_share(run.get(k))])
    for key, pairs in surfaces.items():
        record = _known((k, pairs.get(k)) for k in SHARES
                        if is_share(pairs.get(k)))
        if isinstance(pairs.get("placement_rule"), str):
            record["placement_rule"] = pairs["placement_rule"]
        found = [{k: t.get(k) if is_whole(t.get(k)) else None
                  for k in THREAD_NUMBERS} for t in threads.get(key, [])]
        _attach(result, key, record, found or None)


def shared_l3(found):
    """How many threads share the busiest L3 instance, by the instances
    they were found on, or None where any thread's is unknown."""
    if not found or any(t.get("l3") is None for t in found):
        return None
    instances = [t["l3"] for t in found]
    return max(instances.count(i) for i in instances)


def found_cpus(found):
    """The CPUs the threads were found on, or None where any is unknown."""
    if not found or any(t.get("found_cpu") is None for t in found):
        return None
    return [t["found_cpu"] for t in found]


def _off(found, own, other):
    """How many threads have both numbers known and apart."""
    return sum(1 for t in found if t.get(own) is not None and
               t.get(other) is not None and t[own] != t[other])


def _steal(result):
    """The most time stolen that the run or any surface records, or
    None."""
    shares = [result.conditions.get("steal_share")] + \
        [s.conditions.get("steal_share") for s in result.surfaces]
    shares = [x for x in shares if x is not None]
    return max(shares) if shares else None


def machine_record(result):
    """{what: value} of the conditions a fleet compares, as far as the
    result records them."""
    c = result.conditions
    record = {key: NULL_TEXTS.get(key, NULL_TEXT) if c[key] is None
              else c[key] for key, _ in COMPARED if key in c}
    if "hypervisor" in c:
        record["hypervisor"] = (c.get("hypervisor_vendor") or "present") \
            if c["hypervisor"] else "none"
    shares = [s.conditions["hugepage_share"] for s in result.surfaces
              if "hugepage_share" in s.conditions]
    if shares:
        record["hugepage_share"] = statistics.median(shares)
    if _steal(result) is not None:
        record["steal_share"] = _steal(result)
    if core_mhz(result) is not None:
        record["core_mhz"] = core_mhz(result)
    found = [t for s in result.surfaces for t in (s.found or [])]
    record["off_cpu"] = _off(found, "cpu", "found_cpu")
    record["off_node"] = _off(found, "cpu_node", "memory_node")
    return record


def core_mhz(result):
    """The median core clock of the result's cells, or None where it
    records none."""
    clocks = [v for s in result.surfaces for row in (s.core_mhz or [])
              for v in row]
    return statistics.median(clocks) if clocks else None


def clocks_apart(a_mhz, b_mhz):
    return abs(b_mhz / a_mhz - 1) > CLOCK_GAP


def _run_record(result):
    """machine_record with the placement rules and the CPUs the threads
    were found on, as far as recorded."""
    record = machine_record(result)
    rules = [s.conditions.get("placement_rule") for s in result.surfaces]
    if None not in rules:
        record["placement_rule"] = ", ".join(dict.fromkeys(rules))
    cpus = [found_cpus(s.found) for s in result.surfaces]
    if None not in cpus:
        record["found_cpus"] = "; ".join(",".join(str(c) for c in found)
                                         for found in cpus)
    return record


def _clock_text(a, b):
    return "%.0f MHz in A, %.0f MHz in B (B %+.1f %%)" % (
        a, b, 100 * (b / a - 1))


# What two results are compared in: (key, what, the pair as text, whether
# the two values are apart).
PAIR_COMPARED = (
    ("core_mhz", "core clock", _clock_text, clocks_apart),
    ("steal_share", "stolen time",
     lambda a, b: "%s in A, %s in B" % (_percent(a, 1), _percent(b, 1)),
     lambda a, b: a != b and max(a, b) > STEAL_LIMIT),
    ("placement_rule", "placement", None, None),
    ("found_cpus", "threads found on CPUs", None, None),
    ("off_cpu", "threads off their CPUs", None, None),
    ("off_node", "threads with their pages on another node", None, None),
    ("hugepage_share", "huge-page share",
     lambda a, b: "%s in A, %s in B" % (_percent(a), _percent(b)),
     lambda a, b: abs(a - b) > HUGEPAGE_GAP)) + tuple(
        (key, label, None, None) for key, label in COMPARED)


def pair_differences(a, b):
    """A line per recorded condition that differs between results a and b;
    one that either does not record is unknown, never different."""
    ra, rb = _run_record(a), _run_record(b)
    lines = []
    for key, label, text, apart in PAIR_COMPARED:
        if key not in ra or key not in rb:
            continue
        x, y = ra[key], rb[key]
        if (apart or (lambda p, q: p != q))(x, y):
            lines.append("%s %s" % (label, (text or _both)(x, y)))
    return lines


def _both(a, b):
    return "%s in A, %s in B" % (a, b)


def majority(values):
    """The value most of them have (more than any other), or None."""
    counts = {}
    for v in values:
        counts[v] = counts.get(v, 0) + 1
    ranked = sorted(counts.values(), reverse=True)
    if not ranked or (len(ranked) > 1 and ranked[0] == ranked[1]):
        return None
    return max(counts, key=counts.get)


def _percent(share, digits=0):
    return "%.*f %%" % (digits, 100 * share)


def _threads(count, one, many):
    return "1 thread %s" % one if count == 1 else \
        "%d threads %s" % (count, many)


def median_clock(records):
    """The median core clock of the records that have one, or None."""
    clocks = [r["core_mhz"] for r in records if "core_mhz" in r]
    return statistics.median(clocks) if clocks else None


def clock_explains(mb_ratio, cycle_ratio):
    """Which of the core clock and the figures per core cycle a ratio in
    MB/s follows, given the same ratio per core cycle."""
    gap_mb, gap_cycle = abs(math.log(mb_ratio)), abs(math.log(cycle_ratio))
    if gap_mb <= math.log1p(CLOCK_GAP):
        return "MB/s agree; the figures did not follow the core clock"
    if gap_cycle <= gap_mb * CLOCK_SHARE:
        return "the core clock explains the difference"
    return "the core clock does not explain the difference; per core " \
        "cycle the figures differ too"


def differences(records):
    """For each machine's record, what sets it apart: a category with
    another value than the majority's, huge pages backing a share far
    from the median's, a core clock more than CLOCK_GAP from the median's,
    stolen time past STEAL_LIMIT, threads found off their CPU or with
    their pages on another node than their CPU's."""
    found = [[] for _ in records]
    middle_mhz = median_clock(records)
    for r, lines in zip(records, found):
        if "core_mhz" in r and clocks_apart(middle_mhz, r["core_mhz"]):
            lines.append("core clock %.0f MHz (median %.0f MHz)"
                         % (r["core_mhz"], middle_mhz))
    for key, label in COMPARED:
        most = majority([r[key] for r in records if key in r])
        for r, lines in zip(records, found):
            if most is not None and key in r and r[key] != most:
                lines.append("%s %s (most: %s)" % (label, r[key], most))
    shares = [r["hugepage_share"] for r in records if "hugepage_share" in r]
    middle = statistics.median(shares) if shares else None
    for r, lines in zip(records, found):
        share = r.get("hugepage_share")
        if share is not None and abs(share - middle) > HUGEPAGE_GAP:
            lines.append("%s (most: %s)" % (
                "no huge pages" if share == 0 else
                "huge pages %s" % _percent(share), _percent(middle)))
        if r.get("steal_share", 0) > STEAL_LIMIT:
            lines.append("stolen time %s" % _percent(r["steal_share"], 1))
        if r["off_cpu"]:
            lines.append(_threads(r["off_cpu"], "off its CPU",
                                  "off their CPUs"))
        if r.get("cpus_move"):
            lines.append("the CPUs move")
        if r["off_node"]:
            lines.append(_threads(r["off_node"], "with its pages on another "
                                  "node", "with their pages on other nodes"))
    return found
