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

#endif
