"""Reading talvoren-sweep's JSON: the document's cells, surfaces (their
kernel, access bytes and placement), machine, clock and conditions."""

import json

from . import conditions
from .bounds import MAX_SIZE, MAX_THREADS, SIZE_SHOWN, STRIDE_SHOWN
from .cells import modes_of, surfaces_from_cells
from .cpu_set import CpuSet
from .errors import PROG, SWEEP_NAME, InputError, refuse
from .json_fields import (ACCESS_SHOWN, JSON_UNITS, items, json_show,
                          member, mode_figures)
from .kernels import KERNEL_SHOWN, READ_KERNEL
from .model import Result, mark_stopped
from .table import CYCLE_UNIT, clock_line
from .whole_numbers import DIGITS_SHOWN, LongNumber, json_whole, long_number_at


def decode(text, name):
    """The JSON text decoded, each whole number at most MAX_DIGITS digits
    long; raises InputError for text that is not JSON or a longer
    number."""
    try:
        return json.loads(text, parse_int=json_whole)
    except LongNumber:
        where, digits = long_number_at(text)
        refuse(name, where, DIGITS_SHOWN, "one of %d digits" % digits)
    except (ValueError, RecursionError) as e:
        raise InputError("%s: %s: expected a %s JSON document, found "
                         "invalid JSON (%s)" % (PROG, name, SWEEP_NAME, e))


def _checked_document(doc, name):
    if not isinstance(doc, dict):
        raise InputError("%s: %s: expected a %s JSON document (an object), "
                         "found %s" % (PROG, name, SWEEP_NAME,
                                       json_show(doc)))
    program = doc.get("program")
    if not isinstance(program, dict) or program.get("name") != SWEEP_NAME \
            or "cells" not in doc:
        raise InputError("%s: %s: expected a %s JSON document, found "
                         "other JSON" % (PROG, name, SWEEP_NAME))
    return doc


def _json_machine(doc, name):
    """The machine with its caches checked, or None when not recorded."""
    machine = member(doc, "machine", "an object", name, "the document",
                     True)
    for k, cache in enumerate(items(machine or {}, "caches", "an object",
                                    name, "the machine")):
        where = "machine cache %d" % k
        member(cache, "level", "a positive whole number", name, where)
        member(cache, "type", "a string", name, where)
        member(cache, "size_bytes", "a size up to %d" % MAX_SIZE, name,
               where)
        items(cache, "instances", "CPU numbers such as '0,2-3'", name,
              where)
    return machine


def _json_unit(doc, name):
    options = member(doc, "options", "an object", name, "the document",
                     True) or {}
    unit = member(options, "unit", "mb/s or bytes-per-cycle", name,
                  "the options", True)
    return JSON_UNITS[unit or "mb/s"]


def _json_clock_line(doc, name):
    clock = member(doc, "clock", "an object", name, "the document", True)
    mhz = member(clock or {}, "used_mhz", "a positive number", name,
                 "the clock", True)
    return None if mhz is None else clock_line(mhz)


def _json_cell(c, k, name, unit):
    where = "cell %d" % k
    cell = {key: member(c, key, kind, name, where) for key, kind in (
        ("threads", "a thread count up to %d" % MAX_THREADS),
        ("size_bytes", SIZE_SHOWN), ("stride", STRIDE_SHOWN))}
    cell["at"] = ("%s: %s" % (name, where), where)
    key = "bytes_per_cycle" if unit == CYCLE_UNIT else "mb_s"
    cell["figure"] = member(c, key, "a non-negative number", name, where)
    cell["mb_s"] = member(c, "mb_s", "a non-negative number", name, where,
                          True)
    cell["per_cycle"] = member(c, "bytes_per_cycle", "a non-negative number",
                               name, where, True)
    # 0 where the sweep did not measure the clock.
    cell["core_mhz"] = member(c, "core_mhz", "a non-negative number", name,
                              where, True) or None
    cell["passes"] = items(c, "pass_figures", "a non-negative number",
                           name, where)
    cell["modes"] = modes_of(*mode_figures(c, name, where))
    cell["kernel"] = member(c, "kernel", KERNEL_SHOWN, name, where, True)
    return cell


def _json_surfaces(doc, name):
    """[(kernel, threads)] of the surfaces in their order (the scalar read
    where a surface names no kernel), {(kernel, threads): CpuSet of its
    threads' CPUs} and {(kernel, threads): bytes of one access, where
    recorded}."""
    keys, placements, widths = [], {}, {}
    for k, s in enumerate(items(doc, "surfaces", "an object", name,
                                "the document")):
        where = "surface %d" % k
        key = (member(s, "kernel", KERNEL_SHOWN, name, where, True)
               or READ_KERNEL,
               member(s, "threads", "a positive whole number", name, where))
        keys.append(key)
        widths[key] = member(s, "access_bytes", ACCESS_SHOWN, name, where,
                             True)
        placements[key] = CpuSet.of(
            member(p, "cpu", "a CPU number", name,
                   "%s thread %d" % (where, t))
            for t, p in enumerate(items(s, "placement", "an object", name,
                                        where)))
    return keys, placements, widths


def _json_kernels(cells, keys):
    """Gives each cell that names no kernel its surface's. The sweep lists
    the cells surface by surface in the surfaces' order, so a cell belongs
    to the first surface of its thread count, from the last cell's on,
    that does not hold its place yet."""
    at, held = 0, set()
    for c in cells:
        place = (c["size_bytes"], c["stride"])
        same = [k for k, key in enumerate(keys) if key[1] == c["threads"]]
        ahead = [k for k in same if k >= at] or same
        free = [k for k in ahead if (k, place) not in held]
        if c["kernel"] is None and (free or ahead):
            at = (free or ahead)[0]
            held.add((at, place))
            c["kernel"] = keys[at][0]
        c["kernel"] = c["kernel"] or READ_KERNEL


def parse_json(text, name):
    return parse_document(decode(text, name), name)


def parse_document(doc, name):
    """The throughput result of a decoded JSON document."""
    _checked_document(doc, name)
    unit = _json_unit(doc, name)
    machine = _json_machine(doc, name)
    cells = [_json_cell(c, k, name, unit) for k, c in enumerate(
        items(doc, "cells", "an object", name, "the document"))]
    keys, placements, widths = _json_surfaces(doc, name)
    _json_kernels(cells, keys)
    surfaces, cut = surfaces_from_cells(cells, name, placements, unit,
                                        widths)
    result = Result(name, surfaces, _json_clock_line(doc, name), machine,
                    "json")
    interrupted = member(doc, "interrupted", "true or false", name,
                         "the document", True)
    mark_stopped(result, interrupted, cut)
    conditions.read_json(doc, result, name)
    return result
