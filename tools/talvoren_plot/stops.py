"""Signals that stop talvoren-plot: SIGINT, SIGTERM and SIGHUP unwind the
command with Stopped, so that an output being written through a
temporary file leaves none behind. The first one stops it; those that
follow while it unwinds are let go, so that no cleanup is cut short
(timeout sends its signal to the command and again to its process
group). A stop raised in a callback of the garbage collector, which
Python prints and drops, is raised again a moment later, in the
command's own code; where C code would turn it into another error
(numpy's import makes it an ImportError) and callbacks abound (drawing),
the signals are held until that work is done."""

import contextlib
import signal
import sys

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
SIGNAL_STATUS_BASE = 128  # a shell's status for a program a signal ended
# A stop lost in a callback comes again this much later, by SIGALRM: long
# after the callback has returned, soon for one who waits for the stop.
RETRY_SECONDS = 0.01


class Stopped(BaseException):
    """A stop signal arrived: not an Exception, so that only the command's
    outermost handler catches it, the cleanups on the way all run."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _let_go(_signum, _frame):
    """A stop signal while the command already stops."""


def _stop(signum, _frame):
    for other in STOP_SIGNALS:
        if signal.getsignal(other) is _stop:
            signal.signal(other, _let_go)
    raise Stopped(signum)


def _unraisable(unraisable):
    """A Stopped that a callback could not pass on is raised again shortly
    (raised here, it would be lost again); anything else is printed as
    Python prints it."""
    if isinstance(unraisable.exc_value, Stopped):
        signum = unraisable.exc_value.signum
        signal.signal(signal.SIGALRM, lambda _s, frame: _stop(signum, frame))
        signal.setitimer(signal.ITIMER_REAL, RETRY_SECONDS)
    else:
        sys.__unraisablehook__(unraisable)


def catch_stops():
    """The stop signals raise Stopped from here on; one ignored when the
    command began (SIGHUP under nohup) stays ignored."""
    for signum in STOP_SIGNALS:
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, _stop)
    sys.unraisablehook = _unraisable


def release_stops():
    """The stop signals caught change nothing from here on: the command has
    finished and unwound, and what is written is written. A stop while the
    interpreter winds down (a quarter of a second once matplotlib is
    loaded) would end a command whose output is in place with a stop's
    status, or a traceback."""
    for signum in STOP_SIGNALS:
        if signal.getsignal(signum) in (_stop, _let_go):
            signal.signal(signum, signal.SIG_IGN)


@contextlib.contextmanager
def held():
    """Stop signals (and a lost one's retry) wait while the block runs and
    arrive when it ends."""
    mask = signal.pthread_sigmask(signal.SIG_BLOCK,
                                  STOP_SIGNALS + (signal.SIGALRM,))
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)


def stopped_status(signum):
    """The status a shell reports for a program signum ended."""
    return SIGNAL_STATUS_BASE + signum
