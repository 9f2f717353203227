// The run's estimated time: the pass plan counted out cell by cell, and
// a read's cost per cache level from this project's machine.
#include "sweep/schedule/estimate.h"
#include "sweep/pair/measure_pair.h"
#include "sweep/pair/schedule.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernels/read_kernel.h"
#include "sweep/text/wording.h"
#include "sweep/report/complaint.h"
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


// A read's cost on the development machine (one Zen 3 core, README's
// figures): seconds per cache line fetched from each level, from the
// stride-8 figures where each load is a line (L1, L2, L3, memory, in
// order), and per load where every load hits the L1, from stride 1.
constexpr double line_seconds_by_level[] = {0.25e-9, 0.65e-9, 0.84e-9,
                                            4.2e-9};
constexpr int levels_modelled = 4;
constexpr double load_seconds = 0.17e-9;
// Samples a cell takes by level, the means of a default sweep here in a
// busy hour: a few in the private caches, where the fastest reads repeat
// exactly, and hundreds in memory, where many cells run to the limit.
constexpr int typical_samples_by_level[] = {8, 8, 40, 200};
// The cost of a sample beyond its reads: the counter, its bookkeeping.
constexpr double sample_overhead_seconds = 0.2e-6;
// Threads whose reads from memory go at once before they queue for it.
constexpr int memory_parallel_threads = 4;
// A team's first write of its working sets, page faults and all.
constexpr double first_touch_bytes_per_second = 2e9;

// The cache level a working set of size_bytes per thread reads from: the
// first data cache larger than it (than all the threads' sets, for a
// shared cache), past the last cache the memory.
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
        if (need < caches[k]->size_bytes)
            return std::min<int>(static_cast<int>(k), levels_modelled - 2);
    }
    return levels_modelled - 1;
}

// A sample's passes over the working set: one for a thread alone, a
// team's window pieces otherwise (sweep/window.h).
double passes_per_sample(double pass_bytes, int threads) {
    const WindowLayout l =
        window_layout(threads, static_cast<std::int64_t>(pass_bytes), 1);
    return static_cast<double>(l.pieces * l.passes) /
           static_cast<double>(l.parts);
}

double read_seconds(const CellModel &model, int level,
                    std::int64_t size_bytes, int stride) {
    const std::int64_t elems = size_bytes / elem_bytes;
    const double loads = static_cast<double>(kernel_loads(elems, stride));
    const int elems_per_line = cache_line_bytes / elem_bytes;
    const double lines =
        stride >= elems_per_line ? loads
                                 : static_cast<double>(size_bytes) /
                                       cache_line_bytes;
    double line_s = line_seconds_by_level[level];
    if (level == levels_modelled - 1)
        line_s *= std::max(1.0, static_cast<double>(model.threads) /
                                    memory_parallel_threads);
    return passes_per_sample(loads * elem_bytes, model.threads) *
           std::max(lines * line_s, loads * load_seconds);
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
    const double read = read_seconds(model, level, size_bytes, stride);
    const double sample = 2 * read + sample_overhead_seconds;
    const int most =
        model.worst ? fcyc2_max_samples : typical_samples_by_level[level];
    // The limit is looked at after each sample, so the one under way ends.
    double sampling = most * sample;
    if (model.cell_time_seconds > 0)
        sampling = std::min(sampling, model.cell_time_seconds + sample);
    return read + std::max(sampling, fcyc2_best_count * sample);
}

double modelled_team_start_seconds(std::int64_t bytes_per_thread) {
    return static_cast<double>(bytes_per_thread) /
           first_touch_bytes_per_second;
}

RunEstimate estimate_run(const Plan &plan, const SweepOptions &options,
                         const MachineInfo &machine) {
    RunEstimate e;
    // Every kernel's surfaces are costed as the scalar read's: the model
    // knows one read per cache level, and a wider kernel is not slower.
    const std::size_t surfaces = plan.kernels.size() * plan.counts.size();
    const PassPlan passes = pass_plan(options, surfaces);
    for (std::size_t i = 0; i < surfaces; ++i) {
        const int threads = plan.counts[i % plan.counts.size()];
        e.cells += static_cast<long long>(plan.sizes.size() *
                                          options.strides.size());
        e.memory_bytes = std::max(
            e.memory_bytes, static_cast<double>(threads) *
                                static_cast<double>(options.max_size_bytes));
        const double start = modelled_team_start_seconds(options.max_size_bytes);
        for (bool worst : {false, true}) {
            const CellModel model{&machine, threads, options.cell_time_seconds,
                                  worst};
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
    return "about " + clock_text(estimate.typical_seconds) + ", at most " +
           clock_text(estimate.worst_seconds);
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
    // whole round beyond it.
    e.typical_seconds = std::max(rounds * round_typical,
                                 options.duration_seconds + round_typical);
    e.worst_seconds = std::max(rounds * round_worst,
                               options.duration_seconds + round_worst);
    if (options.duration_seconds == 0) {
        e.typical_seconds = rounds * round_typical;
        e.worst_seconds = rounds * round_worst;
    }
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
    std::string text =
        plan.kernels.front()->pairs
            ? pair_plan_text(options.cpus->size(), options)
            : plan_text(plan, options, estimate_run(plan, options, machine));
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return exit_ok;
    return complain(exit_failure, std::string("cannot write standard "
                                              "output: ") +
                                      std::strerror(errno));
}
