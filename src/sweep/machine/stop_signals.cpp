// Stop signals: a flag the run polls between cells, and a team polls in
// every sample, so the sample under way returns at once.
#include "sweep/machine/stop_signals.h"

#include <signal.h>
#include <time.h>

#include <csignal>


namespace {

// SIGHUP is a dropped ssh session: as good a reason to stop as SIGTERM.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// One stop sent twice comes microseconds apart: timeout(1) signals the
// process and then its process group. A person's second Ctrl-C, after a
// first that did not stop the run, comes later than this.
constexpr long same_stop_ns = 100'000'000;
constexpr long ns_per_second = 1'000'000'000;

// The handler's own, as only a signal handler's state can be: the first
// signal it caught, and when.
volatile std::sig_atomic_t stop_signal = 0;
timespec first_signal_at = {};
sigset_t caught;  // the stop signals not ignored from the start

// Whether a signal now is the first one sent again (clock_gettime is safe
// in a handler).
bool same_stop() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long since_ns = (now.tv_sec - first_signal_at.tv_sec) * ns_per_second +
                    (now.tv_nsec - first_signal_at.tv_nsec);
    return since_ns < same_stop_ns;
}

// The first signal stops the run between cells, and the cells measured so
// far are still written; a second one ends the process at once, as the
// signal itself would have, for what cannot stop between cells (the first
// touch of a large working set).
void on_signal(int signo) {
    if (stop_signal != 0) {
        if (same_stop()) return;
        std::signal(signo, SIG_DFL);
        std::raise(signo);  // delivered as the handler returns
        return;
    }
    clock_gettime(CLOCK_MONOTONIC, &first_signal_at);
    stop_signal = signo;
}

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signo : stop_signals) sigaddset(&set, signo);
    return set;
}

// Sets the handler of every caught stop signal, restarting what it
// interrupts or not.
void set_handlers(bool restart) {
    struct sigaction act = {};
    act.sa_handler = on_signal;
    act.sa_flags = restart ? SA_RESTART : 0;
    act.sa_mask = stop_signal_set();
    for (int signo : stop_signals)
        if (sigismember(&caught, signo) == 1) sigaction(signo, &act, nullptr);
}

}  // namespace

void catch_stop_signals() {
    sigemptyset(&caught);
    for (int signo : stop_signals) {
        struct sigaction was;
        // Ignored from the start stays ignored: nohup's SIGHUP, the SIGINT
        // of a job a script put in the background.
        if (sigaction(signo, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
            continue;
        sigaddset(&caught, signo);
    }
    set_handlers(true);  // a signal never cuts the document short
    // Blocked by whoever started the process, they would never stop it.
    sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

void stop_signals_end_waits(bool end) { set_handlers(!end); }

// A second signal while the document is written would leave its reader
// half a document, or a temporary file beside the output: held until the
// document is whole (or the temporary file removed), it ends the process
// then. Until the writing starts, a second signal still ends it at once.
void hold_stop_signals() {
    sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void release_stop_signals() {
    sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int stop_signal_caught() { return stop_signal; }
