"""The kinds of value a talvoren-sweep JSON document holds, and a member
or array of one read with its kind checked: a value of another kind is
one line naming where it is, what is expected and what was found. A kind
ending in ' or null' also takes null (read as None)."""

import json

from .bounds import (MAX_SIZE, MAX_STRIDE, MAX_THREADS, NS_SHOWN,
                     SIZE_SHOWN, STRIDE_SHOWN, cpu_list, is_cpu, is_figure,
                     is_ns, is_share, is_size, is_whole)
from .errors import SHOWN_BYTES, refuse, show
from .kernels import KERNEL_SHOWN, MAX_ACCESS_BYTES, is_kernel_name
from .pair_model import RELATIONS, RELATIONS_SHOWN
from .table import CYCLE_UNIT, MB_UNIT

JSON_UNITS = {"mb/s": MB_UNIT, "bytes-per-cycle": CYCLE_UNIT}
ACCESS_SHOWN = "a whole number of bytes from 1 to %d" % MAX_ACCESS_BYTES
OR_NULL = " or null"
_MISSING = object()


def _is_count(v):
    return is_whole(v) and v > 0


def _is_cpus(v):
    try:
        return isinstance(v, str) and cpu_list(v) is not None
    except ValueError:
        return False


JSON_KINDS = {
    "an object": lambda v: isinstance(v, dict),
    "an array": lambda v: isinstance(v, list),
    "a string": lambda v: isinstance(v, str),
    "true or false": lambda v: isinstance(v, bool),
    "a positive whole number": _is_count,
    "a whole number": is_whole,
    "a non-negative number": is_figure,
    "a positive number": lambda v: is_figure(v) and v > 0,
    "a share from 0 to 1": is_share,
    "mb/s or bytes-per-cycle": lambda v: isinstance(v, str) and
    v in JSON_UNITS,
    "CPU numbers such as '0,2-3'": _is_cpus,
    "a CPU number": is_cpu,
    NS_SHOWN: is_ns,
    RELATIONS_SHOWN: lambda v: isinstance(v, str) and v in RELATIONS,
    KERNEL_SHOWN: is_kernel_name,
    ACCESS_SHOWN: lambda v: _is_count(v) and v <= MAX_ACCESS_BYTES,
    SIZE_SHOWN: lambda v: _is_count(v) and is_size(v),
    STRIDE_SHOWN: lambda v: _is_count(v) and v <= MAX_STRIDE,
    "a size up to %d" % MAX_SIZE: lambda v: _is_count(v) and v <= MAX_SIZE,
    "a thread count up to %d" % MAX_THREADS:
    lambda v: _is_count(v) and v <= MAX_THREADS,
}


def is_kind(kind, value):
    """Whether value is of the kind JSON_KINDS names, or null where the
    kind ends in OR_NULL."""
    if kind.endswith(OR_NULL):
        return value is None or JSON_KINDS[kind[:-len(OR_NULL)]](value)
    return JSON_KINDS[kind](value)


def json_show(value):
    """A value read from JSON as a message shows it, in JSON's words."""
    if value is _MISSING:
        return "none"
    if isinstance(value, dict):
        return "an object"
    if isinstance(value, list):
        return "an array"
    if isinstance(value, str):
        return "the string " + show(value)
    text = json.dumps(value)  # a number, NaN, Infinity, true, null
    if len(text) > SHOWN_BYTES:
        text = "%s... (%d characters)" % (text[:SHOWN_BYTES], len(text))
    return text


def member(obj, key, kind, name, where, optional=False):
    """obj[key] when it is of the kind named; None when optional and
    absent; else refuses, naming where (the object's place) and key."""
    value = obj.get(key, _MISSING)
    if value is _MISSING and optional:
        return None
    if value is _MISSING or not is_kind(kind, value):
        refuse(name, where, "%s to be %s" % (key, kind), json_show(value))
    return value


def items(obj, key, kind, name, where):
    """The array obj[key] (empty when absent), every item of the kind."""
    found = member(obj, key, "an array", name, where, True) or []
    for item in found:
        if not is_kind(kind, item):
            refuse(name, where, "every item of %s to be %s" % (key, kind),
                   json_show(item))
    return found


def mode_figures(cell, name, where):
    """([figure], [share]) of a cell's modes, the speeds its passes read
    at."""
    found = items(cell, "modes", "an object", name, where)
    return tuple([member(m, key, "a non-negative number", name, where)
                  for m in found] for key in ("figure", "share"))
