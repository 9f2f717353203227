// A team's shared window, as arithmetic: how each thread's share of a
// sample is cut into timed pieces, which of the pieces every thread timed
// lie inside the window they all read in, and what that window credits.
// The team (team.cpp) takes the counter readings; nothing here touches the
// hardware.
#ifndef TALVOREN_SWEEP_WINDOW_H
#define TALVOREN_SWEEP_WINDOW_H

#include <cstdint>
#include <span>
#include <vector>

// How one thread runs the kernel in one sample: pieces timed pieces, each
// of them makes passes over one part of the working set (parts equal
// parts, in turn).
struct WindowLayout {
    int passes = 1;             // passes over the part per piece
    std::int64_t parts = 1;    // the working set cut into this many parts
    std::int64_t pieces = 1;   // pieces per thread and sample, at most
};

// The layout for threads threads whose kernel moves pass_bytes in one pass
// over a working set of set_bytes (a power of two): for a single thread
// one piece of all its passes over the whole set, timed around the call,
// which for talvoren's kernel is the table's measurement (passes is 1);
// for a team, pieces that each move about the same bytes (more where the
// set fits a core's own caches, read fastest), and enough of them that a
// sample passes over the whole working set at least once.
WindowLayout window_layout(int threads, std::int64_t set_bytes,
                           std::int64_t pass_bytes, int passes);

// What one sample's window credits: its length in counter cycles and the
// bytes of the pieces that lie wholly inside it.
struct WindowCredit {
    double cycles = 0;
    double bytes = 0;
};

// The window of one sample: from start, the common time before which no
// thread began a piece, to the end of the first thread to stop, when every
// thread still read. marks[t] are thread t's counter readings: where its
// first piece began, then where each piece ended (a thread that read no
// piece has at most the first). Only pieces that began at or after start
// and ended by the window's end are credited, piece_bytes each.
WindowCredit window_credit(std::uint64_t start,
                           std::span<const std::span<const std::uint64_t>> marks,
                           double piece_bytes);

// The same where the threads' counters disagree (sweep/model/counter_skew.h):
// no reading is compared with another thread's. Each thread's rate is the
// bytes of its pieces over its own time, first reading to last; the
// credit is their sum over the shortest thread's time, the window they
// all read in as near as one thread's counter alone can tell.
WindowCredit own_counter_credit(
    std::span<const std::span<const std::uint64_t>> marks, double piece_bytes);

// The count fcyc2 keeps for a sample: the cycles nominal_bytes would take
// at the window's rate; infinite for a window that credits nothing, so it
// never is the fastest.
double window_sample_cycles(const WindowCredit &credit, double nominal_bytes);

#endif
