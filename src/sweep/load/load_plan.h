// Where latency under load runs: one chasing thread, and loaders on the
// other cores, a core apiece first, never on the chaser's own core (its
// SMT siblings would share its load ports and L1 and so measure the core,
// not the memory under load). A plain function over a list of CPUs, so
// tests reach it with any topology.
#ifndef TALVOREN_SWEEP_LOAD_PLAN_H
#define TALVOREN_SWEEP_LOAD_PLAN_H

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kernels/kernel_table.h"
#include "sweep/model/load_point.h"
#include "sweep/model/machine.h"

// The CPUs of cpus off the chaser's core, in the team's placement order:
// one per core first, then the cores' further CPUs. The chaser is the
// first CPU of that order over cpus.
std::vector<Pu> loader_order(const std::vector<Pu> &pus,
                             const std::set<int> &cpus);

// Cores with a CPU in cpus other than the chaser's: what --load-threads
// all stands for.
int free_cores(const std::vector<Pu> &pus, const std::set<int> &cpus);

// The chaser and the first loaders CPUs of loader_order into *out, or
// what is wrong (more loaders than CPUs off the chaser's core), naming
// what is expected.
std::optional<std::string> place_load(const std::vector<Pu> &pus,
                                      const std::set<int> &cpus, int loaders,
                                      LoadPlacement *out);

// The loaders' kernel of that name (widest_read_kernel when empty) into
// *out, or what is wrong: a kernel this CPU cannot run.
std::optional<std::string> choose_load_kernel(const std::string &name,
                                              const Kernel **out);

#endif
