// One round's measurement of one pair: a thread on each CPU, the line
// bounced between them, timed by the thread on the first CPU through the
// one measurement path.
#ifndef TALVOREN_SWEEP_PAIR_MEASURE_PAIR_H
#define TALVOREN_SWEEP_PAIR_MEASURE_PAIR_H

#include <cstdint>
#include <optional>
#include <string>

#include "kernels/pingpong.h"
#include "measure/measure.h"
#include "sweep/model/pair.h"

struct Topology;

// A sample lasts at least this long: with the counter at 2.6 GHz that is
// 130,000 counter cycles, its step (27 here at worst) and the read pair's
// cost far under 1 % of it, and still under a tick of the scheduler, so
// few samples meet an interrupt. At 50 to 250 ns one way it is 100 to 500
// round trips.
constexpr double pair_sample_min_seconds = 50e-6;

// A sample that has not lasted pair_sample_min_seconds after its round
// trips goes on by its round trips over this at a time: the pair may run
// faster than its calibration said (samples here as short as 15 us, a
// host that moved a vCPU between them), and a sample is never cut short
// of its minimum. Steps of an eighth end such a sample within an eighth
// past it.
constexpr int pair_sample_steps = 8;

// A pair's round stops sampling after this long once it has its best
// samples: 105 pairs of 15 CPUs in five rounds then take about 20 s.
constexpr double pair_round_seconds = 0.03;

// What a round needs of the machine: the counter's and the figures' clock
// rates, and whether a stop has come.
struct PairClock {
    double counter_mhz = 0, used_mhz = 0;
    bool (*stopped)() = nullptr;
};

// What each sample of a round makes: round_trips round trips, then
// more_round_trips at a time until least_cycles counter cycles have
// passed.
struct SampleLength {
    std::int64_t round_trips = 1, more_round_trips = 1;
    double least_cycles = 0;
};

// The sample of a round whose round trip took round_trip_counter_cycles
// when calibrated: enough round trips for pair_sample_min_seconds at that
// speed (at least one), and the minimum in counter cycles whatever the
// speed.
SampleLength sample_length(double round_trip_counter_cycles,
                           double counter_mhz);

// One sample as it was timed: its counter cycles and its round trips.
struct PingSample {
    double cycles = 0;
    std::int64_t round_trips = 0;
};

// One sample of length's round trips over line, whose other side is
// answered by pong_until_stopped: it lasts at least length.least_cycles.
PingSample timed_sample(PingLine *line, const SampleLength &length);

// One round of the pair, its threads pinned through topology: its pass,
// or nothing when a stop came; what went wrong (a CPU that refused a
// thread) in *problem.
std::optional<PairPass> measure_pair(const Topology &topology, CpuPair cpus,
                                     const PairClock &clock,
                                     std::string *problem);

#endif
