"""talvoren-plot on core-to-core results: one matrix's summary and heat
map, or two compared pair by pair; refused beside throughput or latency,
in a merge, and with options that do not apply to CPU pairs."""

from .output import write_outputs
from .pair_compare import check_comparable, compare_text
from .pair_draw import render_pairs
from .pair_model import is_pairs
from .pair_summary import pair_summary
from .stops import held
from .errors import InputError, PROG

REFUSED = ("%s: CPU-pair results are never compared with throughput or "
           "latency, expected CPU-pair results alone")
# What was given may be pairs alone: what --merge takes is another kind.
MERGE_REFUSED = ("%s: CPU-pair results are never merged, expected throughput "
                 "results (--merge is for throughput)")
DEFAULT_CACHES = "auto"


def refuse_mixing(args, inputs):
    """InputError unless the inputs are one or two matrices and no option
    given is one CPU pairs have no use for."""
    if args.merge:
        raise InputError(MERGE_REFUSED % PROG)
    if not all(is_pairs(r) for r in inputs):
        raise InputError(REFUSED % PROG)
    if len(inputs) > 2:
        raise InputError("%s: CPU-pair results are compared two at a time, "
                         "expected one or two, found %d"
                         % (PROG, len(inputs)))
    if args.caches != DEFAULT_CACHES:
        raise InputError("%s: --caches: expected with throughput or latency "
                         "results, found CPU-pair results" % PROG)


def plot_pairs(args, inputs, output):
    """The summary and picture of one matrix or two compared."""
    refuse_mixing(args, inputs)
    if len(inputs) == 2:
        check_comparable(*inputs)
    picture = None
    if output is not None:
        with held():  # see stops.py: matplotlib would lose a stop
            picture = render_pairs(inputs, args.picture_format)
    text = None
    if args.summary:
        text = compare_text(*inputs) if len(inputs) == 2 \
            else pair_summary(inputs[0])
    write_outputs(text, output, picture)
    return 0
