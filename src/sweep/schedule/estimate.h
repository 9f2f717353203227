// How long a sweep will take, before anything is measured: a model of one
// measurement of a cell on this machine, and the pass plan's rounds and
// re-measuring applied to it cell by cell as the grid loop applies them,
// so the plan's arithmetic is tested against the loop itself.
#ifndef TALVOREN_SWEEP_ESTIMATE_H
#define TALVOREN_SWEEP_ESTIMATE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sweep/cli/options.h"
#include "sweep/machine/conditions.h"
#include "sweep/schedule/passes.h"
#include "sweep/schedule/plan.h"
#include "sweep/machine/topology.h"

// Seconds one measurement of a cell takes.
using CellSeconds = std::function<double(std::int64_t size_bytes, int stride)>;

// Seconds the grid loop takes over a surface of sizes by strides when each
// measurement takes cell_seconds: the rounds run_surface makes (under a
// duration, until the first cell past it), and then no cell measured
// again, or with remeasured every cell measured again to plan.max_repeat.
double surface_seconds(const std::vector<std::int64_t> &sizes,
                       const std::vector<int> &strides, const PassPlan &plan,
                       const CellSeconds &cell_seconds, bool remeasured);

// The model of one measurement: the untimed work around it (the kernel's
// preparation, the check of its result), one untimed sample, then samples
// of a warm-up and a timed one each, typically as many as its level takes
// at the machine's load, at most until the time limit (without one,
// fcyc2's sample limit), but never fewer than the best count, and the core
// clock read after it. A sample of a throughput kernel costs what its
// accesses and their lines cost that kernel at its cache level on this
// project's machine (shared levels shared by the threads); a chase's
// sample its loads at the level's latency. The load slows every sample
// where runnable threads outnumber the CPUs or the host steals, and
// samples of the shared levels (L3, memory) most, by the share of the
// CPUs the other threads hold.
struct CellModel {
    const MachineInfo *machine = nullptr;  // its caches, its CPUs counted
    int threads = 1;
    double cell_time_seconds = 0;  // 0: no time limit
    // At most: every measurement to its time limit, and the rest (the
    // sample under way, the untimed work) far slower than here.
    bool worst = false;
    const Kernel *kernel = &default_kernel();
    std::int64_t sample_min_bytes = kernel_sample_min_bytes;
    MachineLoad load = {};
};
double modelled_cell_seconds(const CellModel &model, std::int64_t size_bytes,
                             int stride);

// A cell's work outside its samples: a non-temporal kernel's working sets
// put out of the caches by the caller's thread, and the check of the
// kernel's work (kernels/kernel_check.h), its working set filled before
// and read back after, by every thread on its own at once.
double untimed_cell_seconds(const CellModel &model, std::int64_t size_bytes);

// The core clock read after every cell (measure_core_mhz): a chain of
// 20 000 additions sampled until its fastest three agree, 0.037 ms here.
constexpr double core_clock_reading_seconds = 0.05e-3;

// Seconds a team takes to start: every thread first writes its working
// set of bytes_per_thread.
double modelled_team_start_seconds(std::int64_t bytes_per_thread);

// The whole run's estimate: its cells, its seconds typically (at the
// machine's load) and at most (every measurement to its time limit and
// measured again), and its working sets' memory.
struct RunEstimate {
    long long cells = 0;
    double typical_seconds = 0, worst_seconds = 0;
    double memory_bytes = 0;
};
RunEstimate estimate_run(const Plan &plan, const SweepOptions &options,
                         const MachineInfo &machine, const MachineLoad &load,
                         std::int64_t sample_min_bytes = kernel_sample_min_bytes);

// "about 1:10, at most 46:40".
std::string estimate_text(const RunEstimate &estimate);

// What --dry-run prints: the cells, the passes, the estimated time and
// the memory, one line each.
std::string plan_text(const Plan &plan, const SweepOptions &options,
                      const RunEstimate &estimate);

// What a matrix of cpus CPUs is expected to take: typically, and at most
// with every pair's round to its limit; under a duration, whole rounds
// until it has passed.
RunEstimate estimate_pairs(std::size_t cpus, const SweepOptions &options);

// What --dry-run prints for a matrix: its pairs and rounds, and the time.
std::string pair_plan_text(std::size_t cpus, const SweepOptions &options);

// Prints plan_text (or pair_plan_text) on standard output; the status to end with: 0, or 1
// after one line when it cannot be written.
int print_plan(const Plan &plan, const SweepOptions &options,
               const MachineInfo &machine);

#endif
