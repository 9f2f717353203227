// Running a core-to-core matrix: every pair of the CPUs once a round, in
// rounds (at least least_pair_rounds, more under --repeat or --duration),
// each pair's rounds kept, then each pair's figure and the matrix's
// findings.
#ifndef TALVOREN_SWEEP_SCHEDULE_PAIR_RUN_H
#define TALVOREN_SWEEP_SCHEDULE_PAIR_RUN_H

#include <set>
#include <string>
#include <vector>

#include "sweep/cli/options.h"
#include "sweep/model/record.h"

struct Topology;

// The CPUs of cpus in the machine's tree order (hwloc's logical order:
// package, L3, core), as the matrix lists them.
std::vector<int> cpus_in_tree_order(const MachineInfo &machine,
                                    const std::set<int> &cpus);

// Measures every pair of options.cpus into record->pairs until a stop
// signal, its threads pinned through topology, then their figures and
// findings. Returns what went wrong (a CPU that refused a thread), or "".
std::string run_pairs(const Topology &topology, const SweepOptions &options,
                      SweepRecord *record);

#endif
