// The order in which a core-to-core matrix measures its pairs: every
// unordered pair of the CPUs once a round, each CPU's pairs spread evenly
// over the round, so a slow spell of the machine colours pairs of many
// CPUs a little rather than one CPU's row entirely.
#ifndef TALVOREN_SWEEP_PAIR_SCHEDULE_H
#define TALVOREN_SWEEP_PAIR_SCHEDULE_H

#include <vector>

#include "sweep/model/pair.h"

// Every unordered pair of cpus (distinct CPU numbers) once, as the rounds
// of a round-robin tournament laid end to end: within a stretch of
// cpus.size() / 2 pairs no CPU appears twice. round shifts the tournament,
// so successive rounds of a matrix meet the pairs in other orders.
std::vector<CpuPair> pair_schedule(const std::vector<int> &cpus, int round);

// Rounds at the least: the two-speed rule needs two rounds at each speed,
// and an odd count leaves no tie between them.
constexpr int least_pair_rounds = 5;

// The rounds a matrix makes under --repeat: at least least_pair_rounds.
int pair_rounds(int repeat);

#endif
