// What a run of the sweep is asked about latency: the chase's order and
// seed, the pages under every working set, and latency under load.
#ifndef TALVOREN_SWEEP_LATENCY_SETTINGS_H
#define TALVOREN_SWEEP_LATENCY_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "kernels/chase.h"
#include "sweep/cli/names.h"
#include "sweep/machine/pages.h"

constexpr Named<ChaseOrder> order_names[] = {
    {ChaseOrder::random, "random"}, {ChaseOrder::sequential, "sequential"}};

// The pauses, in core cycles after every 4 KiB a loader reads, from none
// to about a twentieth of a core's memory throughput, doubling, so a
// curve runs from saturation to nearly no load in even steps.
inline std::vector<int> default_load_pauses() {
    return {0, 100, 200, 400, 800, 1600, 3200, 6400, 12800};
}

// The chaser's stride under load: a cache line per slot, so every load of
// a random chain past the caches goes to memory.
constexpr int load_chase_stride = 8;

// Rounds over every point under load when --repeat does not say: three,
// the fewest whose median is one of them and whose range shows a spell
// of the machine that moved one (sweep/load/load_rounds.h).
constexpr int default_load_rounds = 3;

struct LatencySettings {
    ChaseOrder order = ChaseOrder::random;
    bool order_given = false;
    std::uint64_t seed = 1;
    Pages pages = Pages::system;
    // Latency under load when not empty: loader counts, 0 for all free
    // cores; the chaser alone is always measured first.
    std::vector<int> load_threads;
    std::string load_threads_text;
    std::string load_kernel;  // empty: the fastest read this CPU has
    std::vector<int> load_pauses = default_load_pauses();
    bool load_pauses_given = false;
};

#endif
