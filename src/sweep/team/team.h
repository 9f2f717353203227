// The thread team: one pinned thread per CPU, each with its own working
// set that it allocated and first wrote itself, all reading at once. A
// whole team's read is one measured call for fcyc2, the team its context:
// the calling thread releases the others through a spin barrier, reads
// its own share and returns when the last one has finished. A team of more than one
// times itself: every thread times pieces of its share against the counter
// from a common start, and the sample's figure is the bytes of the pieces
// inside the window where all of them read (window.h), over its length.
#ifndef TALVOREN_SWEEP_TEAM_TEAM_H
#define TALVOREN_SWEEP_TEAM_TEAM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernels/chase.h"
#include "kernels/kernel_table.h"
#include "sweep/machine/pages.h"
#include "measure/measure.h"
#include "sweep/team/window.h"

struct TeamState;
struct Topology;

// A team: its threads, their working sets, the cell they run and what its
// last sample read. Stopped when it ends.
struct Team {
    Team();
    ~Team();
    Team(const Team &) = delete;
    Team &operator=(const Team &) = delete;
    std::unique_ptr<TeamState> state;
};

// Starts one thread per CPU in cpus (the calling thread is the first and
// is pinned to cpus[0]), each with bytes_per_thread of memory near its CPU
// on the pages asked for, written once, binding and allocating through
// topology, which the team keeps a pointer to until team_stop: it must
// outlive the team's run. Returns what went wrong (a thread that cannot be
// started, pinned or given its memory), or an empty string; after a
// problem no thread of the team runs and its memory is freed.
std::string team_start(Team &team, const Topology &topology,
                       const std::vector<int> &cpus,
                       std::int64_t bytes_per_thread,
                       Pages pages = Pages::system);

// The share of each thread's working set huge pages back, 0 to 1, as
// measured once it was written.
std::vector<double> team_huge_shares(const Team &team);

// Ends the team's threads, frees their memory, and lets the calling thread
// run where it could before team_start. Nothing for a team not running.
void team_stop(Team &team);

// What the next samples run: the kernel over elems elements of each
// thread's working set at stride, passes of them a sample for one thread;
// a team in the pieces window_layout gives it. The scalar read kernel
// until set; a chase along a chain of the order and seed set (random, 1
// until set), which every thread builds anew on its next sample after any
// of these.
void team_set_cell(Team &team, std::int64_t elems, std::int64_t stride,
                   int passes);
void team_set_kernel(Team &team, const Kernel *kernel);

// Whether the next samples time each thread's pieces by its own counter
// alone (own_counter_credit), for counters that disagree; the shared
// window until set.
void team_use_own_counters(Team &team, bool own);
void team_set_chain(Team &team, ChaseOrder order, std::uint64_t seed);

// The cell's start and check (kernels/kernel_check.h), each thread on its
// own working set, part by part as the window lays the cell out, outside
// every timed sample. The start fills every part; the check, after the
// cell's samples, finds every part a sample of the thread reached as the
// kernel leaves it and every other part as filled, and a read's last
// sample summing what its pieces load. Returns what is wrong ("thread 1's
// element 40 holds 40.5, expected 283, what the kernel stores there"), or
// "" when the work holds or the kernel has no result to check (a
// latency kernel).
void team_prepare_cell(Team &team);
std::string team_cell_fault(Team &team);

// One sample: every thread runs the kernel over its share; returns once
// all have, with the sum of every thread's kernel results modulo 2^32.
// Returns 0 at once once the team is cancelled.
int team_sample(Team &team);

// The last sample's count for fcyc2 (window_sample_cycles of its window,
// for team_credited_bytes): a team's own timing of its sample.
double team_window_cycles(const Team &team);

// The current cell's measurement: for one thread the table's, the counter
// around each sample; for a team its own window (a latency kernel's team:
// the counter around its common sample). Cut short once the team is
// cancelled; limit, when given, bounds its time.
Measurement team_measure(Team &team, const CellLimit *limit = nullptr);

// Of the last sample of a team: the pieces each thread read, and what its
// window credited.
std::vector<std::int64_t> team_pieces_read(const Team &team);
WindowCredit team_last_window(const Team &team);

// Makes every later sample of the team return at once.
void team_cancel(Team &team);

// Whether team_cancel has been called since team_start, or a stop signal
// has come (stop_signals.h).
bool team_cancelled(const Team &team);

// Thread t's working set, written and ready, or null before team_start
// or after team_stop.
const std::int64_t *team_working_set(const Team &team, int t);

// Bytes one piece of the layout moves: the kernel's pass_bytes of a part
// of part_elems elements, for each of its passes.
double team_piece_bytes(const Kernel &kernel, const WindowLayout &layout,
                        std::int64_t part_elems, std::int64_t stride);

// Bytes credited for one sample: every byte every piece of every thread
// loads and stores, as if all lay inside the window (for one thread, its
// passes over the whole set). A team's count for fcyc2 is the time these
// would take at its window's rate.
double team_credited_bytes(const Kernel &kernel, int threads, int passes,
                           std::int64_t size_bytes, int stride);

// Where each thread of the team was found running (-1 where it was never
// looked at): after its set-up and after its last sample, and a CPU other
// than its own when either look found one. Kept after team_stop.
std::vector<int> team_found_cpus(const Team &team);

// The NUMA node (the system's number) most of each thread's working-set
// pages are on, -1 where the system cannot tell; while the team runs.
std::vector<int> team_memory_nodes(const Team &team);

#endif
