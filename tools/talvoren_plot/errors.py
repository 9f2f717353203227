"""How talvoren-plot refuses input: the program's name, InputError (one
line, status EXIT_INPUT), and a bad input shown in a message."""

PROG = "talvoren-plot"
SWEEP_NAME = "talvoren-sweep"
EXIT_INPUT = 2
SHOWN_BYTES = 40  # of a bad input, shown in a message
EMPTY_FIELD = "nothing"  # an empty field or cell, as a message shows it
# A byte that is not UTF-8 as surrogateescape keeps it in text: U+DC80 to
# U+DCFF for the bytes 0x80 to 0xff.
NOT_UTF8_BASE = 0xDC00
NOT_UTF8 = range(NOT_UTF8_BASE + 0x80, NOT_UTF8_BASE + 0x100)


class InputError(Exception):
    """Malformed input: the message is the whole line to print, the status
    EXIT_INPUT."""


def show(text, empty="an empty line"):
    """Input for a message: quoted, escaped (a byte that is not UTF-8 as
    \\xNN), at most SHOWN_BYTES of it; empty, for a line or for a field."""
    if not text:
        return empty
    data = text.encode("utf-8", "surrogateescape")
    shown = repr(data[:SHOWN_BYTES])[1:]
    if len(data) > SHOWN_BYTES:
        shown += "... (%d bytes)" % len(data)
    return shown


def _shown_char(c):
    if ord(c) in NOT_UTF8:
        return "\\x%02x" % (ord(c) - NOT_UTF8_BASE)
    return c if c.isprintable() else repr(c)[1:-1]


def one_line(text):
    """text with every character that does not print escaped as Python
    writes it (a newline as \\n, an escape as \\x1b, a line separator as
    \\u2028) and a byte that is not UTF-8 as \\xNN, the rest as it is: a
    message or a table that names what was given (a file name, an option's
    value) stays one line, in its columns."""
    text = str(text)
    return text if text.isprintable() else "".join(map(_shown_char, text))


def fail(name, lineno, expected, found):
    raise InputError("%s: %s:%d: expected %s, found %s"
                     % (PROG, name, lineno, expected, found))


def refuse(name, where, expected, found):
    """Raises InputError for what was found at where in name (a line's
    number, written FILE:LINE as fail writes it, or what else locates it,
    such as a member's object), and what is expected there."""
    at = "%s:%d" % (name, where) if isinstance(where, int) else \
        "%s: %s" % (name, where)
    raise InputError("%s: %s: expected %s, found %s"
                     % (PROG, at, expected, found))
