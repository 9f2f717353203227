"""Work shared out to forked processes that leave the stop signals to the
process that forked them. A worker ignores SIGINT, SIGTERM and SIGHUP, so
a Ctrl-C or a timeout's signal to the whole process group stops the
command once, as the parent decides, and no worker writes a line; a
parent that stops or fails kills its workers and waits for them, so
none outlives it and none is left holding a lock the others wait on."""

import multiprocessing
import signal
from multiprocessing.connection import wait

from .stops import STOP_SIGNALS, held

INDEX_TYPE = "l"  # the shared count of tasks taken, a C long


def _serve(work, tasks, taken, sender):
    """Does the next task no worker has taken until none is left, sending
    (its index, its result, None) or (its index, None, what it raised)."""
    for signum in STOP_SIGNALS:
        signal.signal(signum, signal.SIG_IGN)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)
    while True:
        with taken.get_lock():
            k = taken.value
            taken.value += 1
        if k >= len(tasks):
            return
        try:
            reply = (k, work(tasks[k]), None)
        except Exception as e:  # a fault in the work: raised in the parent
            reply = (k, None, e)
        try:
            sender.send(reply)
        except OSError:  # the parent is gone: nobody to work for
            return


def _started(context, work, tasks, count, processes):
    """The ends the results of count workers come from, each worker added
    to processes as it starts (so that a stop meanwhile ends those
    begun)."""
    taken = context.Value(INDEX_TYPE, 0)
    receivers = []
    # Held from the fork until the worker ignores them, so that a signal in
    # between stops the parent alone.
    with held():
        for _ in range(count):
            receiver, sender = context.Pipe(duplex=False)
            process = context.Process(target=_serve, args=(
                work, tasks, taken, sender))
            processes.append(process)
            process.start()
            sender.close()
            receivers.append(receiver)
    return receivers


def _received(receivers):
    """(index, result) of each task as a worker sends it, until every
    worker has ended; raises what a task raised."""
    live = list(receivers)
    while live:
        for receiver in wait(live):
            try:
                k, result, error = receiver.recv()
            except EOFError:  # the worker has ended
                live.remove(receiver)
                receiver.close()
                continue
            if error is not None:
                raise error
            yield k, result


def mapped(work, tasks, count):
    """work(task) for each of tasks, in their order, each as soon as it and
    those before it are done by count forked processes (so the caller's
    work on them overlaps the workers'); a task no worker finished (one
    was killed) is done here. Closed early, it ends its workers."""
    processes, done, following = [], {}, 0
    try:
        # Forked, the workers start at once with the package loaded and
        # the tasks in hand.
        for k, result in _received(_started(
                multiprocessing.get_context("fork"), work, tasks, count,
                processes)):
            done[k] = result
            while following in done:
                yield done.pop(following)
                following += 1
    except BaseException:
        for process in processes:
            if process.pid is not None:
                process.kill()
        raise
    finally:
        for process in processes:
            if process.pid is not None:
                process.join()
    for k in range(following, len(tasks)):
        yield done.pop(k) if k in done else work(tasks[k])
