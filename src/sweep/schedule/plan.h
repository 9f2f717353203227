// What the sweep will do on this machine: the options checked against
// the CPUs it may use and the memory it has, the thread counts, where
// their threads go, and the output made ready. The checks are plain
// functions over the facts they judge, so tests reach them with any.
#ifndef TALVOREN_SWEEP_SCHEDULE_PLAN_H
#define TALVOREN_SWEEP_SCHEDULE_PLAN_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sweep/cli/options.h"
#include "sweep/machine/topology.h"
#include "sweep/model/record.h"
#include "sweep/report/output.h"
#include "sweep/schedule/passes.h"

struct Plan {
    Topology topology;                  // the machine's, for the whole run
    std::vector<Pu> order;              // where thread i of any team goes
    std::vector<int> counts;            // thread counts, one surface each
    std::vector<std::int64_t> sizes;    // largest first
    std::vector<const Kernel *> kernels;  // one surface per thread count each
    LoadRunPlan load;  // with --load-threads
    Output output;     // where the result goes, made ready
};

// Loads the machine into plan->topology and record->machine, checks
// options against it, chooses the largest working set when none was
// given, and makes the output ready (not for --dry-run or
// --check-options). Returns -1 to go on, or the exit status to end with
// after one line on standard error: every refusal a run makes before it
// measures, so --check-options ends with what the run would.
int plan_sweep(SweepOptions *options, SweepRecord *record, Plan *plan);

// What is wrong with the options for a process that may run on allowed
// (logical CPU numbers), or nothing: CPUs of --cpus not allowed, and
// cpu_count_problem for the CPUs to use. Sets options->cpus to them: those
// given, or all allowed.
std::optional<std::string> check_against_machine(SweepOptions *options,
                                                 const std::set<int> &allowed);

// The largest working set when none is given: the larger of 128 MiB and
// the smallest power of two at least four times the largest cache, so that
// main memory is always reached.
std::int64_t default_max_size_bytes_for(std::int64_t largest_cache_bytes);

// What is wrong with reading threads working sets of size_bytes each on a
// machine with available_bytes to give (less a tenth kept for the system),
// or nothing. A negative available_bytes (unknown) passes.
std::optional<std::string> memory_problem(int threads, std::int64_t size_bytes,
                                          std::int64_t available_bytes);

// The same for working sets bound to their NUMA nodes: threads_on_node
// threads (by node number) on nodes with available_on_node bytes to give
// (less a tenth). A node whose memory is unknown (absent or negative)
// passes.
std::optional<std::string> numa_memory_problem(
    const std::map<int, int> &threads_on_node, std::int64_t size_bytes,
    const std::map<int, std::int64_t> &available_on_node);

// What is wrong with the latency options on this machine (huge pages the
// system does not offer; loaders that do not fit beside the chaser; a
// loaders' kernel this CPU cannot run), or nothing; fills plan->load.
std::optional<std::string> plan_latency(const SweepOptions &options,
                                        const MachineInfo &machine,
                                        Plan *plan);

// The grid loop's plan for each of surfaces thread counts: the options'
// passes, and each surface's share of the duration.
PassPlan pass_plan(const SweepOptions &options, std::size_t surfaces);

#endif
