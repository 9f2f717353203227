// The counters' agreement measured: a cache line bounced between the first
// CPU and each other one in turn, each side reading its own counter as it
// sees the line arrive (sweep/model/counter_skew.h for the arithmetic).
#ifndef TALVOREN_SWEEP_MACHINE_COUNTER_SKEWS_H
#define TALVOREN_SWEEP_MACHINE_COUNTER_SKEWS_H

#include <vector>

#include "sweep/model/counter_skew.h"

struct Topology;

// Exchanges per CPU: the tightest of a thousand round trips, a few
// hundred microseconds a CPU; the bound is the quickest round trip's.
constexpr int skew_exchanges = 1000;

// The bound on each CPU's counter against cpus[0]'s, for cpus[1] on; the
// calling thread runs on cpus[0] meanwhile and where it could before
// afterwards, every thread pinned through topology. A CPU whose thread
// cannot be pinned there is left out.
std::vector<CounterSkew> measure_counter_skews(const Topology &topology,
                                               const std::vector<int> &cpus);

#endif
