"""Whole numbers read from a file, with a bound: the digits are counted
before any is converted, so a field of any length costs no more than
reading it and never meets Python's limit on converting long runs of
digits (past 4300, int() and the JSON parser raise ValueError)."""

import re

# ASCII digits only: int() also takes '1_000', ' 12 ', '+5' and other
# scripts' digits.
WHOLE_RE = re.compile(r"[0-9]+")
# The sweep writes its whole numbers from 64-bit counters: none is larger.
MAX_WHOLE = (1 << 64) - 1
MAX_DIGITS = len(str(MAX_WHOLE))
DIGITS_SHOWN = "a whole number of at most %d digits" % MAX_DIGITS
# A JSON string or number, in the order the document has them: digits
# inside a string are never taken for a number.
JSON_TOKEN_RE = re.compile(r'"(?:[^"\\]|\\.)*"|-?([0-9]+)(\.[0-9]+)?'
                           r'([eE][-+]?[0-9]+)?')


def whole_or_none(text, most=MAX_WHOLE):
    """text's whole number when it is ASCII digits and at most most (an
    int), else None."""
    if text is None or not WHOLE_RE.fullmatch(text):
        return None
    digits = text.lstrip("0") or "0"
    if len(digits) > len(str(most)):
        return None
    value = int(digits)
    return value if value <= most else None


class LongNumber(ValueError):
    """A JSON whole number of more than MAX_DIGITS digits."""


def json_whole(literal):
    """A JSON whole number's value (json.loads' parse_int); raises
    LongNumber past MAX_DIGITS digits."""
    if len(literal.lstrip("-")) > MAX_DIGITS:
        raise LongNumber(literal)
    return int(literal)


def long_number_at(text):
    """'line L column C' of the first whole number in JSON text of more
    than MAX_DIGITS digits, and how many digits it has; (None, 0) where
    there is none."""
    for m in JSON_TOKEN_RE.finditer(text):
        digits = m.group(1)
        if digits and not (m.group(2) or m.group(3)) and \
                len(digits) > MAX_DIGITS:
            line = text.count("\n", 0, m.start()) + 1
            column = m.start() - text.rfind("\n", 0, m.start())
            return "line %d column %d" % (line, column), len(digits)
    return None, 0
