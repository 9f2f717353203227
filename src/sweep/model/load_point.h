// Latency under load as values: where the chaser and its loaders run,
// the loader counts and kernel, and each point measured.
#ifndef TALVOREN_SWEEP_MODEL_LOAD_POINT_H
#define TALVOREN_SWEEP_MODEL_LOAD_POINT_H

#include <cstdint>
#include <vector>

#include "sweep/model/machine.h"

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
// round. Its figures are its rounds' medians (sweep/model/load_rounds.h).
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

#endif
