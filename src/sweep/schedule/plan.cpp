// Planning a sweep: the machine, the options checked against it, the
// memory each team's working sets need, and the output made ready before
// the first cell, so that nothing found wrong costs an hour first.
#include "sweep/schedule/plan.h"

#include <algorithm>
#include <cstdio>

#include "sweep/cli/lists.h"
#include "sweep/load/load_plan.h"
#include "sweep/machine/cpu_sets.h"
#include "sweep/machine/pages.h"
#include "sweep/machine/conditions.h"
#include "sweep/machine/stop_signals.h"
#include "sweep/machine/topology.h"
#include "sweep/report/complaint.h"
#include "sweep/report/output.h"
#include "sweep/schedule/passes.h"

namespace {

constexpr int cache_reach_factor = 4;  // main memory is beyond 4x the cache
constexpr double memory_headroom = 0.1;  // of MemAvailable, for the system
// MiB in messages, as fractions so that none is cut to a whole number.
constexpr double mib = static_cast<double>(bytes_per_mib);

// What a run may take of available bytes, the machine's or a node's: all
// but the headroom the system keeps.
double usable_bytes(std::int64_t available_bytes) {
    return (1.0 - memory_headroom) * static_cast<double>(available_bytes);
}

std::string with_option(const char *option, const std::string &what) {
    return std::string(option) + ": " + what;
}

// Whether the largest team's working sets fit (every smaller team is its
// first threads): in the machine, and where each is bound to its thread's
// NUMA node (a short node would get the process killed during the first
// write instead), in that node.
std::optional<std::string> memory_check(const Topology &topology,
                                        const MachineInfo &machine,
                                        const std::vector<Pu> &order,
                                        int threads, std::int64_t size_bytes) {
    if (auto e = memory_problem(threads, size_bytes, mem_available_bytes()))
        return e;
    if (machine.numa_numbers.size() < 2 || !topology_binds_memory(topology))
        return std::nullopt;
    std::map<int, int> per_node =
        threads_per_node(order, threads, machine.numa_numbers);
    std::map<int, std::int64_t> available;
    for (const auto &[node, n] : per_node)
        available[node] = node_available_bytes(sys_node_root, node);
    return numa_memory_problem(per_node, size_bytes, available);
}

// The output made ready, unless the plan is only printed or checked
// (which leave it as it is: nothing is opened or made, so a FIFO waits for
// no reader and a launcher may make the directory after the check): -1 to
// go on, or the status to end with.
int prepare_output(const SweepOptions &options, Output *output) {
    if (options.dry_run || options.check != CheckOptions::none) return -1;
    std::string problem = output_prepare(output, options.output);
    // A stop while a FIFO waited for its reader: nothing to write to.
    if (!problem.empty() && stop_signal_caught())
        return complain(exit_signal_base + stop_signal_caught(), problem);
    if (!problem.empty()) return complain(exit_failure, problem);
    return -1;
}

}  // namespace

int plan_sweep(SweepOptions *options, SweepRecord *record, Plan *plan) {
    if (auto e = resolve_kernels(options->kernels_text, &plan->kernels))
        return complain(exit_usage, with_option("--kernel", *e));
    std::string problem = topology_load(nullptr, &plan->topology);
    if (!problem.empty()) return complain(exit_failure, problem);
    record->machine = topology_machine(plan->topology);
    if (auto e = check_against_machine(options,
                                       topology_allowed_cpus(plan->topology)))
        return complain(exit_usage, *e);
    // A pair kernel needs its CPUs (checked above) and nothing else of
    // the plan.
    if (plan->kernels.front()->pairs)
        return prepare_output(*options, &plan->output);
    plan->order = place_threads(record->machine.pus, *options->cpus,
                                options->placement);
    plan->counts = resolved_thread_counts(
        options->threads, usable_cores(record->machine.pus, *options->cpus));
    if (options->max_size_bytes == 0)
        options->max_size_bytes = std::max(
            options->min_size_bytes,
            default_max_size_bytes_for(largest_cache_bytes(record->machine)));
    plan->sizes = halving_sizes(options->max_size_bytes, options->min_size_bytes);
    if (auto e = plan_latency(*options, record->machine, plan))
        return complain(exit_usage, *e);
    int most = *std::max_element(plan->counts.begin(), plan->counts.end());
    if (!plan->load.counts.empty())  // the chaser and the most loaders
        most = 1 + static_cast<int>(plan->load.placement.loaders.size());
    if (auto e = memory_check(plan->topology, record->machine, plan->order,
                              most, options->max_size_bytes))
        return complain(exit_failure, *e);
    return prepare_output(*options, &plan->output);
}

std::optional<std::string> check_against_machine(SweepOptions *options,
                                                 const std::set<int> &allowed) {
    std::set<int> cpus = allowed;
    if (options->cpus) {
        for (int cpu : *options->cpus)
            if (!allowed.count(cpu))
                return with_option(
                    "--cpus", "CPU " + std::to_string(cpu) +
                                  " is not one this process may run on, "
                                  "expected CPUs among " +
                                  cpu_list_text(allowed));
        cpus = *options->cpus;
    }
    options->cpus = cpus;
    return cpu_count_problem(*options, cpus);
}

std::int64_t default_max_size_bytes_for(std::int64_t largest_cache_bytes) {
    std::int64_t size = grid_max_bytes;
    while (size < cache_reach_factor * largest_cache_bytes &&
           size < largest_size_bytes)
        size <<= 1;
    return size;
}

std::optional<std::string> memory_problem(int threads, std::int64_t size_bytes,
                                          std::int64_t available_bytes) {
    if (available_bytes < 0) return std::nullopt;
    double need = static_cast<double>(threads) * size_bytes;
    double usable = usable_bytes(available_bytes);
    if (need <= usable) return std::nullopt;
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "%d threads of %.0f MiB need %.0f MiB, more than the %.0f "
                  "MiB this machine has available (MemAvailable %.0f MiB less "
                  "a tenth), expected fewer threads or smaller --sizes",
                  threads, size_bytes / mib, need / mib,
                  usable / mib, available_bytes / mib);
    return std::string(buf);
}

std::optional<std::string> numa_memory_problem(
    const std::map<int, int> &threads_on_node, std::int64_t size_bytes,
    const std::map<int, std::int64_t> &available_on_node) {
    for (const auto &[node, threads] : threads_on_node) {
        auto available = available_on_node.find(node);
        if (available == available_on_node.end() || available->second < 0)
            continue;
        double need = static_cast<double>(threads) * size_bytes;
        double usable = usable_bytes(available->second);
        if (need <= usable) continue;
        char buf[320];
        std::snprintf(buf, sizeof buf,
                      "%d %s on NUMA node %d of %.0f MiB %s %.0f MiB, more "
                      "than the %.0f MiB that node has available (free, and "
                      "half its page cache and reclaimable memory, %.0f MiB, "
                      "less a tenth), expected fewer threads or smaller "
                      "--sizes",
                      threads, threads == 1 ? "thread" : "threads", node,
                      size_bytes / mib,
                      threads == 1 ? "needs" : "need",
                      need / mib, usable / mib,
                      available->second / mib);
        return std::string(buf);
    }
    return std::nullopt;
}

std::optional<std::string> plan_latency(const SweepOptions &options,
                                        const MachineInfo &machine,
                                        Plan *plan) {
    const LatencySettings &l = options.latency;
    if (l.pages == Pages::huge)
        if (auto e = huge_pages_problem(transparent_hugepages_text())) return e;
    if (l.load_threads.empty()) return std::nullopt;
    LoadRunPlan &load = plan->load;
    if (auto e = choose_load_kernel(l.load_kernel, &load.kernel)) return e;
    load.counts = resolved_thread_counts(l.load_threads,
                                         free_cores(machine.pus, *options.cpus));
    int most = *std::max_element(load.counts.begin(), load.counts.end());
    return place_load(machine.pus, *options.cpus, most, &load.placement);
}

PassPlan pass_plan(const SweepOptions &options, std::size_t surfaces) {
    // A duration is the whole run's: each thread count's surface gets its
    // share, as each needs its own team and working sets.
    return {options.repeat, options.max_repeat, options.spread,
            options.unit == Unit::bytes_per_cycle,
            options.duration_seconds / static_cast<double>(surfaces)};
}
