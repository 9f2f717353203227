"""How wide text shows in a terminal's columns: an East Asian wide or
full-width character takes two, a combining mark none, any other one, so
that a table's columns stay aligned whatever script a name is in."""

import unicodedata

WIDE = ("W", "F")  # east_asian_width's classes of two columns


def _char_width(c):
    if unicodedata.combining(c):
        return 0
    return 2 if unicodedata.east_asian_width(c) in WIDE else 1


def shown_width(text):
    """The columns text takes in a terminal (it holds no control
    characters: see errors.one_line)."""
    return len(text) if text.isascii() else sum(map(_char_width, text))
