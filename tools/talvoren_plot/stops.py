"""Signals that stop talvoren-plot as Ctrl-C does: SIGTERM and SIGHUP
unwind the command like SIGINT's KeyboardInterrupt, so that an output
being written through a temporary file leaves none behind."""

import signal

STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP)
SIGNAL_STATUS_BASE = 128  # a shell's status for a program a signal ended


class Stopped(BaseException):
    """A stop signal arrived: not an Exception, so that only the command's
    outermost handler catches it, the cleanups on the way all run."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _stop(signum, _frame):
    raise Stopped(signum)


def catch_stops():
    """SIGTERM and SIGHUP raise Stopped from here on; one ignored when the
    command began (SIGHUP under nohup) stays ignored."""
    for signum in STOP_SIGNALS:
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, _stop)


def stopped_status(signum):
    """The status a shell reports for a program signum ended."""
    return SIGNAL_STATUS_BASE + signum
