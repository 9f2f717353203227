// One round's measurement of one pair: a thread on each CPU, the line
// bounced between them, timed by the thread on the first CPU through the
// one measurement path.
#ifndef TALVOREN_SWEEP_PAIR_MEASURE_PAIR_H
#define TALVOREN_SWEEP_PAIR_MEASURE_PAIR_H

#include <cstdint>
#include <optional>
#include <string>

#include "measure/measure.h"
#include "sweep/model/pair.h"

struct Topology;

// A sample lasts at least this long: with the counter at 2.6 GHz that is
// 130,000 counter cycles, its step (27 here at worst) and the read pair's
// cost far under 1 % of it, and still under a tick of the scheduler, so
// few samples meet an interrupt. At 50 to 250 ns one way it is 100 to 500
// round trips.
constexpr double pair_sample_min_seconds = 50e-6;

// A pair's round stops sampling after this long once it has its best
// samples: 105 pairs of 15 CPUs in five rounds then take about 20 s.
constexpr double pair_round_seconds = 0.03;

// What a round needs of the machine: the counter's and the figures' clock
// rates, and whether a stop has come.
struct PairClock {
    double counter_mhz = 0, used_mhz = 0;
    bool (*stopped)() = nullptr;
};

// Round trips a sample makes when one takes round_trip_counter_cycles,
// for a sample of at least pair_sample_min_seconds; at least one.
std::int64_t round_trips_per_sample(double round_trip_counter_cycles,
                                    double counter_mhz);

// One round of the pair, its threads pinned through topology: its pass,
// or nothing when a stop came; what went wrong (a CPU that refused a
// thread) in *problem.
std::optional<PairPass> measure_pair(const Topology &topology, CpuPair cpus,
                                     const PairClock &clock,
                                     std::int64_t *round_trips,
                                     std::string *problem);

#endif
