// The run's estimated time: the pass plan counted out cell by cell, a
// read's cost per cache level from this project's machine, and what the
// machine's load does to it.
#include "sweep/schedule/estimate.h"
#include "sweep/pair/measure_pair.h"
#include "sweep/pair/schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernels/chase.h"
#include "kernels/kernel_check.h"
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
// guest, README's machine), by level (L1, L2, L3, memory): ns per access
// where accesses go as fast as the kernel issues them (stride 1: the
// level's bandwidth over the access width), and ns per access where every
// access is a cache line of its own (the large strides, whose lines the
// level delivers one by one). A cell costs the larger of the two for its
// accesses and lines. The first six from default sweeps of each kernel;
// the triads and the 512-bit kernels the fastest of seven sweeps of
// 16k-128m at strides 1 and 8 (4 for the triads) at 16k, 256k, 4m and
// 128m, with the machine shared (load average 6 to 18 on its 15 CPUs).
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
    {"triad", {0.088, 0.094, 0.095, 0.17}, {0.18, 0.35, 0.55, 1.17}},
    {"triad-avx2", {0.09, 0.13, 0.32, 0.57}, {0.10, 0.25, 0.54, 0.97}},
    {"read-avx512", {0.125, 0.26, 0.50, 1.39}, {0.14, 0.45, 0.84, 3.9}},
    {"write-avx512", {0.26, 0.26, 0.65, 2.23}, {0.26, 0.61, 0.98, 3.62}},
    {"copy-avx512", {0.13, 0.26, 0.58, 1.45}, {0.15, 0.75, 1.15, 3.9}},
    {"triad-avx512", {0.088, 0.25, 0.63, 1.65}, {0.15, 0.27, 0.40, 1.6}},
    {"triad-nt-avx512", {1.05, 0.48, 0.52, 1.0}, {3.74, 1.58, 1.57, 1.75}},
};

// A chase's ns per load by level here (16k, 256k, 2m and past 16m at s8).
// From the TLB's reach, a quarter of the L3 here (16m: 153 ns against 15
// at 4m; 8m read 16 or 147 ns from run to run, and its samples mostly
// at 147: on the shared machine its cells ran to their time limit as
// 16m's did, 4m's took 0.05 s), a random load waits for a page walk from
// memory as a load past the L3 does.
constexpr double chase_load_ns[] = {1.1, 4.0, 15.0, 200.0};
constexpr std::int64_t chase_tlb_reach_bytes = std::int64_t{8} << 20;

// The machine's load: what its other threads do to a cell, from the
// share of its CPUs they hold (0 quiet, 1 every CPU busy). A figure by
// level is a quiet machine's, moving to a busy one's with the share.
struct ByLoad {
    double quiet[levels_modelled], busy[levels_modelled];
};
// Samples a cell takes, typically: the means of default sweeps of every
// kernel here, a few in L1, where the fastest reads repeat exactly, tens
// in L2 and L3 and a hundred in memory, where the fastest samples agree
// late; with the others' threads on every CPU, the shared levels' agree
// later still (fifteen sweeps each of the four grids of the estimate's
// measurements, load average 4 to 25 here: memory's cells took 150 to 350
// samples on average, sweep by sweep, and 350 fits the sweeps' times).
constexpr ByLoad typical_samples = {{5, 30, 40, 150}, {5, 30, 40, 350}};
// The samples beyond the fastest take longer than it, by this much on
// average by level (the time of sweeps of every kernel over their samples
// at their fastest: 1.5 to 1.9 times where the caches' cells are most of
// the time, 1.05 to 1.3 where memory's are); with the machine busy, a
// sample in memory meets the others' traffic (1.3 to 3.7 times the
// sweep's fastest in those sweeps; 1.8 times the figures above, with the
// samples, fits their times).
constexpr ByLoad sample_over_fastest = {{1.7, 1.7, 1.7, 1.25},
                                        {1.7, 1.7, 1.7, 1.8}};
// Samples of 4 ms and longer of one thread agree sooner: 6 to 70 a cell
// on average here, against 100 to 170 for samples of 0.25 to 2 ms in
// memory; a team's windows of 4 ms and more still took 100 to 200; on a
// busy machine they agree no sooner than the others.
constexpr double long_sample_seconds = 4e-3;
constexpr int long_samples = 40;
// The cost of a sample beyond its reads: the counter, its bookkeeping.
constexpr double sample_overhead_seconds = 0.2e-6;
// Threads whose reads from memory go at once before they queue for it.
constexpr int memory_parallel_threads = 4;
// A team's first write of its working sets, page faults and all.
constexpr double first_touch_bytes_per_second = 2e9;
// The untimed work around a cell's samples: a non-temporal kernel's
// working sets put out of the caches by the caller's thread (8 ms for 128
// MiB here), and the check of a kernel's work, its working set filled
// before and read back after, by every thread on its own at once (0.1 ms
// a MiB of one thread's set here, bench/check_cost).
constexpr double uncache_bytes_per_second = 16e9;
constexpr double check_bytes_per_second = 10e9;
// What a run takes before its first cell and after its last: the
// counter's rate over a tenth of a second, the machine's topology, the
// conditions, the record written (0.14 s for one cell here), with room.
constexpr double run_setup_seconds = 0.3;
// "At most" takes a measurement to its time limit, and what is not
// limited (the sample under way, the untimed work) this many times
// slower than here: a cell's mean sample took up to 6 times its fastest
// with the machine busy.
constexpr double worst_slowdown = 8.0;
// The most of a shared cache the other threads' working sets hold.
constexpr double others_share_of_shared = 0.5;
// The host's steal past which the arithmetic stops believing it.
constexpr double most_steal_share = 0.9;

// The cache level a working set of size_bytes per thread reads from: the
// first data cache larger than it (than all the threads' sets, for a
// shared cache, or as large: a set the size of the L3 read from it here
// as often as from memory, by what the machine's other tenants held),
// past the last cache the memory. Of a shared cache the others' sets hold
// their part, up to half with every CPU busy: 32m cells on the 32 MiB L3
// of the shared machine took 4 to 12 times an L3 cell's time, as memory's.
int level_of(const MachineInfo &machine, int threads, std::int64_t size_bytes,
             double busy) {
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
        const double need =
            static_cast<double>(shared ? size_bytes * threads : size_bytes);
        const double held = static_cast<double>(caches[k]->size_bytes) *
                            (shared ? 1 - busy * others_share_of_shared : 1);
        if (need < held || (shared && need == held))
            return std::min<int>(static_cast<int>(k), levels_modelled - 2);
    }
    return levels_modelled - 1;
}

// The measured kernel whose figures stand for one not in the table (a
// non-temporal 512-bit kernel, another processor's): the one whose
// streams do the same, the non-temporal stores first, as they set the
// pace wherever they are.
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

// The share of the machine's CPUs the other threads hold, 0 to 1.
double busy_share(const CellModel &m) {
    const double cpus = static_cast<double>(m.machine->pus.size());
    if (cpus <= 0) return 0.0;
    return std::clamp(m.load.other_threads / cpus, 0.0, 1.0);
}

double at_load(const ByLoad &figures, int level, const CellModel &m) {
    const double share = busy_share(m);
    return figures.quiet[level] +
           share * (figures.busy[level] - figures.quiet[level]);
}

// How much longer everything takes for want of CPU time: more runnable
// threads than CPUs take turns on them, and the host takes its steal.
double cpu_time_factor(const CellModel &m) {
    const double cpus = static_cast<double>(m.machine->pus.size());
    const double crowd =
        cpus > 0 ? std::max(1.0, (m.load.other_threads + m.threads) / cpus)
                 : 1.0;
    return crowd / (1 - std::clamp(m.load.steal_share, 0.0, most_steal_share));
}

bool is_chase(const CellModel &m) {
    return m.kernel->measures == Measures::latency;
}

// The level a cell's samples read from: its working set's, but a chase's
// from memory once the TLB's reach is past.
int reading_level(const CellModel &m, std::int64_t size_bytes) {
    const int level =
        level_of(*m.machine, m.threads, size_bytes, busy_share(m));
    if (is_chase(m) && level == levels_modelled - 2 &&
        size_bytes >= chase_tlb_reach_bytes)
        return levels_modelled - 1;
    return level;
}

// One chase sample: its loads at the level's latency.
double chase_sample_seconds(int level, std::int64_t size_bytes, int stride) {
    const double loads = static_cast<double>(
        chase_loads_per_sample(chain_slots(size_bytes, stride)));
    return loads * chase_load_ns[level] * 1e-9;
}

// One sample of one thread of a throughput kernel at its fastest: its
// accesses (the bytes it is credited over the access width) at the
// kernel's rate, or the lines they touch at the level's, whichever takes
// longer.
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

// One sample's read as the cell's samples take it, on a CPU of its own:
// at its fastest times the mean's lead over it at the machine's load (at
// most, the slowdown).
double sample_seconds(const CellModel &model, int level,
                      std::int64_t size_bytes, int stride) {
    const double fastest =
        is_chase(model) ? chase_sample_seconds(level, size_bytes, stride)
                        : throughput_sample_seconds(model, level, size_bytes,
                                                    stride);
    return fastest * (model.worst ? worst_slowdown
                                  : at_load(sample_over_fastest, level, model));
}

// The samples a measurement typically takes at its level and load.
double typical_sample_count(const CellModel &model, int level, double read) {
    ByLoad figures = typical_samples;
    if (model.threads == 1 && read >= long_sample_seconds)
        figures.quiet[level] = std::min<double>(figures.quiet[level], long_samples);
    return at_load(figures, level, model);
}


}  // namespace

double untimed_cell_seconds(const CellModel &model, std::int64_t size_bytes) {
    const Kernel &k = *model.kernel;
    const double bytes = static_cast<double>(size_bytes);
    double seconds = 0;
    if (stores_non_temporal(k))
        seconds += bytes * model.threads / uncache_bytes_per_second;
    if (kernel_result(k) != Result::none)
        seconds += bytes / check_bytes_per_second;
    return seconds * (model.worst ? worst_slowdown : 1.0);
}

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
    const int level = reading_level(model, size_bytes);
    // Every part in the time it takes with the CPU time the load leaves,
    // the limit in the time that passes.
    const double cpu = cpu_time_factor(model);
    const double read = sample_seconds(model, level, size_bytes, stride);
    const double sample = cpu * (2 * read + sample_overhead_seconds);
    // The limit is looked at after each sample, so the one under way ends;
    // at most, every measurement runs to it, however fast its samples
    // would agree (without one, to fcyc2's sample limit).
    const bool limited = model.cell_time_seconds > 0;
    double sampling =
        model.worst ? (limited ? model.cell_time_seconds + sample
                               : fcyc2_max_samples * sample)
                    : typical_sample_count(model, level, read) * sample;
    if (limited)
        sampling = std::min(sampling, model.cell_time_seconds + sample);
    return cpu * (core_clock_reading_seconds + read +
                  untimed_cell_seconds(model, size_bytes)) +
           std::max(sampling, fcyc2_best_count * sample);
}

double modelled_team_start_seconds(std::int64_t bytes_per_thread) {
    return static_cast<double>(bytes_per_thread) /
           first_touch_bytes_per_second;
}

RunEstimate estimate_run(const Plan &plan, const SweepOptions &options,
                         const MachineInfo &machine, const MachineLoad &load,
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
                                  worst, kernel, sample_min_bytes, load};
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
           " (every measurement to its time limit and measured again)\n" +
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
                        estimate_run(plan, options, machine,
                                     read_machine_load(system_root,
                                                       *options.cpus),
                                     least));
    std::string e = write_standard_output(text);
    return e.empty() ? exit_ok : complain(exit_failure, e);
}
