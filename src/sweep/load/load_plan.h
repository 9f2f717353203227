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

#include "sweep/machine/topology.h"

struct LoadPlacement {
    Pu chaser{};
    std::vector<Pu> loaders;
};

struct Kernel;

// Latency under load as planned: where its threads go, the loader counts
// (each once, in the order given), and the loaders' kernel.
struct LoadRunPlan {
    LoadPlacement placement;
    std::vector<int> counts;
    const Kernel *kernel = nullptr;
};

// One round's reading of a point: the chaser's latency with loaders
// reading, pausing after every block, and the loaders' MB/s over the
// chaser's whole measurement.
struct LoadReading {
    double ns_per_load = 0, cycles_per_load = 0, load_mb_s = 0;
    double min_cycles = 0, core_mhz = 0;
    std::int64_t loads = 0;
    int samples = 0;
    bool converged = false;
};

// One point: loaders pausing pause_cycles after every block, read once a
// round. Its figures are its rounds' medians (sweep/load/load_rounds.h).
struct LoadPoint {
    int loaders = 0, pause_cycles = 0;
    std::vector<int> cpus;  // the loaders'
    double ns_per_load = 0, cycles_per_load = 0, load_mb_s = 0;
    double min_cycles = 0, core_mhz = 0;
    std::int64_t loads = 0;
    int samples = 0;  // of every round
    bool converged = false;  // in every round
    std::vector<LoadReading> readings;  // one a round, in the rounds' order
    double ns_min = 0, ns_max = 0, spread = 0;  // of the rounds' ns
    // Every round read faster than every round of a point under lighter
    // load: the curve falls there beyond its spread.
    bool below_lighter_load = false;
};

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

#endif
