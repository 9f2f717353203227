// The run's estimated time: the pass plan counted out cell by cell, and
// a read's cost per cache level from this project's machine.
#include "sweep/schedule/estimate.h"
#include "sweep/pair/measure_pair.h"
#include "sweep/pair/schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernels/chase.h"
#include "kernels/read_kernel.h"
#include "sweep/text/wording.h"
#include "sweep/report/complaint.h"
#include "sweep/report/output.h"
#include "sweep/report/progress.h"
#include "sweep/schedule/plan.h"
#include "table/format.h"
#include "sweep/schedule/rounds.h"
#include "sweep/team/team.h"
#include "sweep/team/window.h"
#include "toolkit/sampler.h"

namespace {

// A pair's round as measured here, on a busy machine (15 CPUs, 525
// rounds in 7.2 s): two threads started, the round trip calibrated, the
// core clock, then samples until the best agree or the round's limit.
constexpr double pair_round_typical_seconds = 0.014;
// At most: the round's limit, and the rest at its slowest.
constexpr double pair_round_overhead_seconds = 0.01;

// What one kernel costs per thread on this project's machine (the Zen 5
// guest, figures of a default sweep of each kernel, README's machine), by
// level (L1, L2, L3, memory): ns per access where accesses go as fast as
// the kernel issues them (stride 1: the level's bandwidth over the access
// width), and ns per access where every access is a cache line of its own
// (the large strides, whose lines the level delivers one by one). A cell
// costs the larger of the two for its accesses and lines.
struct KernelCost {
    const char *name;
    double access_ns[4], line_ns[4];
};
constexpr int levels_modelled = 4;
constexpr KernelCost kernel_costs[] = {
    {"read", {0.114, 0.12, 0.13, 0.25}, {0.118, 0.38, 0.61, 1.38}},
    {"read-avx2", {0.143, 0.145, 0.30, 0.68}, {0.143, 0.50, 0.78, 1.88}},
    {"write-avx2", {0.14, 0.175, 0.30, 0.76}, {0.29, 0.52, 0.70, 1.82}},
    {"write-nt", {0.76, 0.76, 0.76, 0.76}, {2.67, 2.67, 2.67, 2.67}},
    {"copy-avx2", {0.11, 0.15, 0.31, 0.55}, {0.16, 0.63, 0.84, 1.55}},
    {"copy-nt", {0.32, 0.36, 0.36, 0.46}, {2.96, 1.43, 1.45, 1.45}},
};

// A chase's ns per load by level here (16k, 256k, 2m and past 16m at s8).
// Past the TLB's reach, a quarter of the L3 here (16m: 153 ns against 15
// at 4m; 8m read 16 or 147 ns from run to run), a random load waits for a
// page walk from memory as a load past the L3 does.
constexpr double chase_load_ns[] = {1.1, 4.0, 15.0, 200.0};
constexpr std::int64_t chase_tlb_reach_bytes = std::int64_t{8} << 20;

// Samples a cell takes by level, typically: the means of default sweeps of
// every kernel here, a few in L1, where the fastest reads repeat exactly,
// tens in L2 and L3 and a hundred in memory, where the fastest samples
// agree late.
constexpr int typical_samples_by_level[] = {5, 30, 40, 150};
// Samples of 4 ms and longer of one thread agree sooner: 6 to 70 a cell
// on average here, against 100 to 170 for samples of 0.25 to 2 ms in
// memory; a team's windows of 4 ms and more still took 100 to 200.
constexpr double long_sample_seconds = 4e-3;
constexpr int long_samples = 40;
// The samples beyond the fastest take longer than it, by this much on
// average by level (the time of sweeps of every kernel over their samples
// at their fastest: 1.5 to 1.9 times where the caches' cells are most of
// the time, 1.05 to 1.3 where memory's are).
constexpr double typical_sample_over_fastest[] = {1.7, 1.7, 1.7, 1.25};
// The cost of a sample beyond its reads: the counter, its bookkeeping.
constexpr double sample_overhead_seconds = 0.2e-6;
// Threads whose reads from memory go at once before they queue for it.
constexpr int memory_parallel_threads = 4;
// A team's first write of its working sets, page faults and all.
constexpr double first_touch_bytes_per_second = 2e9;
// What a run takes before its first cell and after its last: the
// counter's rate over a tenth of a second, the machine's topology, the
// conditions, the record written (0.14 s for one cell here), with room.
constexpr double run_setup_seconds = 0.3;
// "At most" allows a machine this many times slower than this one, on top
// of every cell taking its most samples and passes.
constexpr double worst_slowdown = 2.0;

// The cache level a working set of size_bytes per thread reads from: the
// first data cache larger than it (than all the threads' sets, for a
// shared cache, or as large: a set the size of the L3 read from it here
// as often as from memory, by what the machine's other tenants held),
// past the last cache the memory.
int level_of(const MachineInfo &machine, int threads, std::int64_t size_bytes) {
    std::vector<const CacheInfo *> caches;
    for (const CacheInfo &c : machine.caches)
        if (c.type != "instruction") caches.push_back(&c);
    std::sort(caches.begin(), caches.end(),
              [](const CacheInfo *a, const CacheInfo *b) {
                  return a->level < b->level;
              });
    for (std::size_t k = 0; k < caches.size(); ++k) {
        bool shared = !caches[k]->instances.empty() &&
                      caches[k]->instances.front().size() > 1;
        std::int64_t need = shared ? size_bytes * threads : size_bytes;
        if (need < caches[k]->size_bytes ||
            (shared && need == caches[k]->size_bytes))
            return std::min<int>(static_cast<int>(k), levels_modelled - 2);
    }
    return levels_modelled - 1;
}

// The measured kernel whose figures stand for one not in the table (a
// triad, a 512-bit kernel): the one whose streams do the same, the
// non-temporal stores first, as they set the pace wherever they are.
const char *standing_in_for(const Kernel &kernel) {
    bool loads = false, stores = false, nt = false;
    for (Access a : kernel.streams) {
        loads = loads || a == Access::load;
        stores = stores || a == Access::store;
        nt = nt || a == Access::nt_store;
    }
    if (nt) return loads ? "copy-nt" : "write-nt";
    if (stores) return loads ? "copy-avx2" : "write-avx2";
    return kernel.access_bytes > elem_bytes ? "read-avx2" : "read";
}

const KernelCost &cost_of(const Kernel &kernel) {
    for (const char *name : {kernel.name, standing_in_for(kernel)})
        for (const KernelCost &c : kernel_costs)
            if (std::string(c.name) == name) return c;
    return kernel_costs[0];
}

// One chase sample: its loads at the level's latency.
double chase_sample_seconds(int level, std::int64_t size_bytes, int stride) {
    if (level == levels_modelled - 2 && size_bytes > chase_tlb_reach_bytes)
        level = levels_modelled - 1;
    const double loads = static_cast<double>(
        chase_loads_per_sample(chain_slots(size_bytes, stride)));
    return loads * chase_load_ns[level] * 1e-9;
}

// One sample of one thread of a throughput kernel: its accesses (the
// bytes it is credited over the access width) at the kernel's rate, or
// the lines they touch at the level's, whichever takes longer.
double throughput_sample_seconds(const CellModel &model, int level,
                                 std::int64_t size_bytes, int stride) {
    const Kernel &k = *model.kernel;
    const std::int64_t elems = size_bytes / elem_bytes;
    const int reads =
        kernel_passes_per_sample(k, elems, stride, model.sample_min_bytes);
    const double bytes =
        team_credited_bytes(k, model.threads, reads, size_bytes, stride) /
        model.threads;
    const double accesses = bytes / k.access_bytes;
    const double apart = static_cast<double>(stride) * k.access_bytes;
    const double lines = accesses * std::min(1.0, apart / cache_line_bytes);
    const KernelCost &c = cost_of(k);
    double line_ns = c.line_ns[level];
    if (level == levels_modelled - 1)
        line_ns *= std::max(1.0, static_cast<double>(model.threads) /
                                     memory_parallel_threads);
    return std::max(accesses * c.access_ns[level], lines * line_ns) * 1e-9;
}

double sample_seconds(const CellModel &model, std::int64_t size_bytes,
                      int stride) {
    const int level = level_of(*model.machine, model.threads, size_bytes);
    const double s =
        model.kernel->measures == Measures::latency
            ? chase_sample_seconds(level, size_bytes, stride)
            : throughput_sample_seconds(model, level, size_bytes, stride);
    return s * (model.worst ? worst_slowdown
                            : typical_sample_over_fastest[level]);
}

}  // namespace

double surface_seconds(const std::vector<std::int64_t> &sizes,
                       const std::vector<int> &strides, const PassPlan &plan,
                       const CellSeconds &cell_seconds, bool remeasured) {
    std::vector<double> cost;
    for (std::int64_t size : sizes)
        for (int stride : strides) cost.push_back(cell_seconds(size, stride));
    std::vector<int> passes(cost.size(), 0);
    double elapsed = 0;
    for (int round = 0;
         round_wanted(round, plan.repeat, plan.duration_seconds, elapsed);
         ++round)
        for (std::size_t k = 0; k < cost.size() &&
                                !round_ends_early(round, plan.repeat,
                                                  plan.duration_seconds,
                                                  elapsed);
             ++k) {
            elapsed += cost[k];
            ++passes[k];
        }
    // A single pass settles by itself; past it, a cell that never settles
    // is measured until it has the most passes.
    if (remeasured && plan.repeat > 1)
        for (std::size_t k = 0; k < cost.size(); ++k)
            elapsed += std::max(0, plan.max_repeat - passes[k]) * cost[k];
    return elapsed;
}

double modelled_cell_seconds(const CellModel &model, std::int64_t size_bytes,
                             int stride) {
    const int level = level_of(*model.machine, model.threads, size_bytes);
    const double read = sample_seconds(model, size_bytes, stride);
    const double sample = 2 * read + sample_overhead_seconds;
    int most = model.worst ? fcyc2_max_samples : typical_samples_by_level[level];
    if (!model.worst && model.threads == 1 && read >= long_sample_seconds)
        most = std::min(most, long_samples);
    // The limit is looked at after each sample, so the one under way ends.
    double sampling = most * sample;
    if (model.cell_time_seconds > 0)
        sampling = std::min(sampling, model.cell_time_seconds + sample);
    return core_clock_reading_seconds + read +
           std::max(sampling, fcyc2_best_count * sample);
}

double modelled_team_start_seconds(std::int64_t bytes_per_thread) {
    return static_cast<double>(bytes_per_thread) /
           first_touch_bytes_per_second;
}

RunEstimate estimate_run(const Plan &plan, const SweepOptions &options,
                         const MachineInfo &machine,
                         std::int64_t sample_min_bytes) {
    RunEstimate e;
    e.typical_seconds = e.worst_seconds = run_setup_seconds;
    // Each kernel's surfaces are costed by its own figures per level.
    const std::size_t surfaces = plan.kernels.size() * plan.counts.size();
    const PassPlan passes = pass_plan(options, surfaces);
    for (std::size_t i = 0; i < surfaces; ++i) {
        const int threads = plan.counts[i % plan.counts.size()];
        const Kernel *kernel = plan.kernels[i / plan.counts.size()];
        e.cells += static_cast<long long>(plan.sizes.size() *
                                          options.strides.size());
        e.memory_bytes = std::max(
            e.memory_bytes, static_cast<double>(threads) *
                                static_cast<double>(options.max_size_bytes));
        const double start = modelled_team_start_seconds(options.max_size_bytes);
        for (bool worst : {false, true}) {
            const CellModel model{&machine, threads, options.cell_time_seconds,
                                  worst, kernel, sample_min_bytes};
            const CellSeconds cost = [&model](std::int64_t size, int stride) {
                return modelled_cell_seconds(model, size, stride);
            };
            double seconds = start + surface_seconds(plan.sizes, options.strides,
                                                     passes, cost, worst);
            (worst ? e.worst_seconds : e.typical_seconds) += seconds;
        }
    }
    return e;
}

std::string estimate_text(const RunEstimate &estimate) {
    // An upper bound is printed rounded up, so it never reads below it.
    return "about " + clock_text(estimate.typical_seconds) + ", at most " +
           clock_text(std::ceil(estimate.worst_seconds));
}

std::string plan_text(const Plan &plan, const SweepOptions &options,
                      const RunEstimate &estimate) {
    std::string threads;
    for (int n : plan.counts) {
        if (!threads.empty()) threads += ",";
        threads += std::to_string(n);
    }
    std::string passes =
        options.duration_seconds > 0
            ? "whole rounds for " + clock_text(options.duration_seconds) +
                  ", at least " + std::to_string(options.repeat)
            : std::to_string(options.repeat);
    return "cells   " + std::to_string(estimate.cells) + ": " +
           counted(static_cast<long long>(plan.sizes.size()), "size", "sizes") +
           " (" + row_label(plan.sizes.front()) + " to " +
           row_label(plan.sizes.back()) + ") x " +
           counted(static_cast<long long>(options.strides.size()), "stride",
                   "strides") +
           " x threads " + threads +
           (plan.kernels.size() > 1
                ? " x " + std::to_string(plan.kernels.size()) + " kernels"
                : "") +
           "\n" + "passes  " + passes +
           " per cell, up to " + std::to_string(options.max_repeat) +
           " where they disagree; at most " +
           printed("%g", options.cell_time_seconds) +
           " s of sampling per measurement\n" + "time    " +
           estimate_text(estimate) +
           " (every cell to its limit and measured again)\n" +
           "memory  " +
           printed("%.0f", estimate.memory_bytes / bytes_per_mib) +
           " MiB of working sets\n";
}

RunEstimate estimate_pairs(std::size_t cpus, const SweepOptions &options) {
    const double pairs = static_cast<double>(cpus * (cpus - 1) / 2);
    const double rounds = pair_rounds(options.repeat);
    RunEstimate e;
    e.cells = static_cast<long long>(pairs);
    const double round_typical = pairs * pair_round_typical_seconds;
    const double round_worst =
        pairs * (pair_round_seconds + pair_round_overhead_seconds);
    // Under a duration a new round begins until it has passed: at most one
    // whole round beyond it (without one, the rounds alone: there are
    // always more than one).
    e.typical_seconds = std::max(rounds * round_typical,
                                 options.duration_seconds + round_typical);
    e.worst_seconds = std::max(rounds * round_worst,
                               options.duration_seconds + round_worst);
    return e;
}

std::string pair_plan_text(std::size_t cpus, const SweepOptions &options) {
    const RunEstimate e = estimate_pairs(cpus, options);
    const std::string rounds =
        options.duration_seconds > 0
            ? "whole rounds for " + clock_text(options.duration_seconds) +
                  ", at least " + std::to_string(pair_rounds(options.repeat))
            : std::to_string(pair_rounds(options.repeat));
    return "pairs   " + std::to_string(e.cells) + ": every pair of " +
           counted(static_cast<long long>(cpus), "CPU", "CPUs") + "\n" +
           "rounds  " + rounds + ", every pair once a round\n" +
           "time    " + estimate_text(e) + " (every round to its limit)\n";
}

int print_plan(const Plan &plan, const SweepOptions &options,
               const MachineInfo &machine) {
    // The counter's resolution takes a few milliseconds: the plan's
    // samples are then the run's.
    const std::int64_t least =
        sample_min_bytes(resolution_cycles(measure_counter_resolution()));
    std::string text =
        plan.kernels.front()->pairs
            ? pair_plan_text(options.cpus->size(), options)
            : plan_text(plan, options,
                        estimate_run(plan, options, machine, least));
    std::string e = write_standard_output(text);
    return e.empty() ? exit_ok : complain(exit_failure, e);
}
