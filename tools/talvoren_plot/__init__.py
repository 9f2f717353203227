"""talvoren-plot: pictures, summaries, comparisons, merges and fleet reports
of the results of talvoren and talvoren-sweep.

Reading and summaries need only the standard library; matplotlib and numpy
are imported when a picture is drawn."""

from .cli import main  # noqa: F401
