// The loaders of latency under load: pinned threads, each reading its own
// working set with a bandwidth kernel block by block, with a pause of
// core cycles after each block, until stopped; the bytes they have moved,
// counted as they go, so a measurement elsewhere can take the loaders'
// throughput over its own interval.
#ifndef TALVOREN_SWEEP_LOADERS_H
#define TALVOREN_SWEEP_LOADERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "kernels/kernel_table.h"
#include "sweep/machine/pages.h"

// Starts one loader per CPU of cpus with bytes of its own memory near it,
// written once, running kernel over it with the pause set. Returns what
// went wrong (a thread that cannot be started, pinned or given memory),
// or ""; after a problem no loader runs.
std::string loaders_start(const std::vector<int> &cpus, std::int64_t bytes,
                          Pages pages, const Kernel &kernel);

// The pause after every block, in core cycles, from the next block on.
void loaders_set_pause(int pause_cycles);

// Bytes all loaders have credited so far.
double loaders_bytes();

// Whether every loader has finished a block since loaders_set_pause.
bool loaders_all_paced();

// Ends the loaders and frees their memory.
void loaders_stop();

// A loader's block: 4 KiB, or the whole of a smaller working set. Small,
// so that even a long pause leaves the load spread evenly over time
// rather than in bursts; a kernel call per 4 KiB costs a few per cent of
// its time at most, and nothing once memory is the limit.
std::int64_t load_block_bytes(std::int64_t bytes);

#endif
