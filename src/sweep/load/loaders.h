// The loaders of latency under load: pinned threads, each reading its own
// working set with a bandwidth kernel block by block, with a pause of
// core cycles after each block, until stopped; the bytes they have moved,
// counted as they go, so a measurement elsewhere can take the loaders'
// throughput over its own interval.
#ifndef TALVOREN_SWEEP_LOAD_LOADERS_H
#define TALVOREN_SWEEP_LOAD_LOADERS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernels/kernel_table.h"
#include "sweep/machine/pages.h"

struct LoadersState;
struct Topology;

// Loaders: their threads, memory, pause and counts. Stopped when it ends.
struct Loaders {
    Loaders();
    ~Loaders();
    Loaders(const Loaders &) = delete;
    Loaders &operator=(const Loaders &) = delete;
    std::unique_ptr<LoadersState> state;
};

// Starts one loader per CPU of cpus with bytes of its own memory near it,
// written once, running kernel over it with the pause set (none until
// set), pinned and given memory through topology, which must outlive the
// loaders' run (loaders_stop frees through it). Returns what went wrong
// (a thread that cannot be started, pinned or given memory), or ""; after
// a problem no loader runs.
std::string loaders_start(Loaders &load, const Topology &topology,
                          const std::vector<int> &cpus, std::int64_t bytes,
                          Pages pages, const Kernel &kernel);

// The pause after every block, in core cycles, from the next block on.
void loaders_set_pause(Loaders &load, int pause_cycles);

// Bytes all loaders have credited so far.
double loaders_bytes(const Loaders &load);

// Whether every loader has finished a block since loaders_set_pause.
bool loaders_all_paced(const Loaders &load);

// Ends the loaders and frees their memory; nothing when none runs.
void loaders_stop(Loaders &load);

// A loader's block: 4 KiB, or the whole of a smaller working set. Small,
// so that even a long pause leaves the load spread evenly over time
// rather than in bursts; a kernel call per 4 KiB costs a few per cent of
// its time at most, and nothing once memory is the limit.
std::int64_t load_block_bytes(std::int64_t bytes);

#endif
