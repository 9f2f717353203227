"""The kinds of value a talvoren-sweep JSON document holds, and a member
or array of one read with its kind checked: a value of another kind is
one line naming where it is."""

import json

from .bounds import (MAX_CPU, MAX_FIGURE, MAX_SIZE, MAX_STRIDE, SIZE_SHOWN,
                     STRIDE_SHOWN, cpu_list, is_size)
from .errors import PROG, InputError, show
from .kernels import KERNEL_SHOWN, MAX_ACCESS_BYTES, is_kernel_name
from .table import CYCLE_UNIT, MB_UNIT

JSON_UNITS = {"mb/s": MB_UNIT, "bytes-per-cycle": CYCLE_UNIT}
ACCESS_SHOWN = "a whole number of bytes from 1 to %d" % MAX_ACCESS_BYTES
_MISSING = object()


def _is_count(v):
    return isinstance(v, int) and not isinstance(v, bool) and v > 0


def _is_whole(v):
    return isinstance(v, int) and not isinstance(v, bool) and v >= 0


def _is_figure(v):
    # Compared, not converted: a 400-digit integer is no float.
    return isinstance(v, (int, float)) and not isinstance(v, bool) and \
        0 <= v <= MAX_FIGURE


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
    "a whole number": _is_whole,
    "a non-negative number": _is_figure,
    "a positive number": lambda v: _is_figure(v) and v > 0,
    "mb/s or bytes-per-cycle": lambda v: isinstance(v, str) and
    v in JSON_UNITS,
    "CPU numbers such as '0,2-3'": _is_cpus,
    KERNEL_SHOWN: is_kernel_name,
    ACCESS_SHOWN: lambda v: _is_count(v) and v <= MAX_ACCESS_BYTES,
    SIZE_SHOWN: lambda v: _is_count(v) and is_size(v),
    STRIDE_SHOWN: lambda v: _is_count(v) and v <= MAX_STRIDE,
    "a size up to %d" % MAX_SIZE: lambda v: _is_count(v) and v <= MAX_SIZE,
    "a thread count up to %d" % (MAX_CPU + 1):
    lambda v: _is_count(v) and v <= MAX_CPU + 1,
}


def json_show(value):
    if value is _MISSING:
        return "none"
    if isinstance(value, dict):
        return "an object"
    if isinstance(value, list):
        return "an array"
    if isinstance(value, str):
        return "the string " + show(value)
    return json.dumps(value)  # a number, NaN, Infinity, true, null


def json_fail(name, what, kind, value):
    raise InputError("%s: %s: expected %s to be %s, found %s"
                     % (PROG, name, what, kind, json_show(value)))


def member(obj, key, kind, name, where, optional=False):
    """obj[key] when it is of the kind named; None when optional and
    absent; else raises InputError naming where's key."""
    value = obj.get(key, _MISSING)
    if value is _MISSING and optional:
        return None
    if value is _MISSING or not JSON_KINDS[kind](value):
        json_fail(name, "%s's %s" % (where, key), kind, value)
    return value


def items(obj, key, kind, name, where):
    """The array obj[key] (empty when absent), every item of the kind."""
    found = member(obj, key, "an array", name, where, True) or []
    for item in found:
        if not JSON_KINDS[kind](item):
            json_fail(name, "every item of %s's %s" % (where, key), kind,
                      item)
    return found
