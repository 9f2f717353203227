// The signals that stop a sweep: SIGINT, SIGTERM and SIGHUP. The first
// stops the run between cells and the cells measured so far are written;
// a second (a moment later: the first sent twice, as timeout(1) sends it,
// is one) ends the process at once, except while the document is written.
#ifndef TALVOREN_SWEEP_MACHINE_STOP_SIGNALS_H
#define TALVOREN_SWEEP_MACHINE_STOP_SIGNALS_H

// Catches the stop signals not ignored from the start and unblocks them.
void catch_stop_signals();

// Holds the stop signals (blocks them) while the document is written, and
// lets them through again after.
void hold_stop_signals();
void release_stop_signals();

// Whether a stop signal cuts short a wait under way (a FIFO's opening
// waiting for its reader) instead of letting it go on: off but for such
// a wait.
void stop_signals_end_waits(bool end);

// The first stop signal caught, or 0; safe to poll in a timed sample.
int stop_signal_caught();

#endif
