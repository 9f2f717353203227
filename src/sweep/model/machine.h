// The machine a run measures, as values: its CPUs, caches and placements,
// the conditions the system showed, and the pages under a working set.
// What reads them from the system is in sweep/machine/.
#ifndef TALVOREN_SWEEP_MODEL_MACHINE_H
#define TALVOREN_SWEEP_MODEL_MACHINE_H

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sweep/model/enum_names.h"

// One logical CPU: its number (as taskset and /proc name it) and the
// logical indices of its core, its package and its NUMA node; the logical
// index of its L3 instance (-1 without one); and hwloc's global index of
// every object above it, from the machine's first child down to its core
// (packages, groups, dies, caches), the tree a placement walks.
struct Pu {
    int cpu, core, package, numa;
    int l3 = -1;
    std::vector<std::uint64_t> above = {};
};

// How a team's threads take the tree: spread over every branch of it
// before any branch gets a second thread, or compact, filling one branch
// (one shared cache) before the next.
enum class Placement { spread, compact };
constexpr Named<Placement> placement_names[] = {
    {Placement::spread, "spread"}, {Placement::compact, "compact"}};

struct CacheInfo {
    int level;
    std::string type;  // "data", "unified" or "instruction"
    std::int64_t size_bytes;
    std::vector<std::set<int>> instances;  // the CPUs of each instance
};

struct MachineInfo {
    std::string model;
    int packages = 0, cores = 0, numa_nodes = 0;
    // The system's number (as /sys names it) of each NUMA node, by the
    // logical index a Pu holds.
    std::vector<int> numa_numbers;
    std::vector<Pu> pus;  // in hwloc's logical order
    std::vector<CacheInfo> caches;  // by level, data before instruction
};

// One thread of a team: the CPU it was pinned to, where it was found
// running, the system's number of its CPU's NUMA node and of the node
// most of its working set's pages are on, and its L3 instance. -1 where
// unknown (no L3, no NUMA support).
struct ThreadFound {
    int cpu = -1, found_cpu = -1, cpu_node = -1, memory_node = -1, l3 = -1;
};

// CPU time in the kernel's ticks: stolen by the hypervisor, and in all.
struct CpuTicks {
    long long steal = 0, total = 0;
};

// What one surface's run showed.
struct SurfaceConditions {
    std::vector<ThreadFound> threads;
    CpuTicks ticks;              // of its CPUs while it ran; total 0: unknown
    double hugepage_share = -1;  // of its working sets; -1: unknown
};

// What the whole run's record says of the system.
struct Conditions {
    std::optional<std::string> governor, cpufreq_driver;
    bool hypervisor = false;
    std::optional<std::string> hypervisor_vendor;
    std::string transparent_hugepages = "unknown";
    std::optional<std::string> mitigations;
};

// system: nothing asked, whatever the system gives (the sweep's default);
// small: huge pages refused for the working set; huge: asked for.
enum class Pages { system, small, huge };

constexpr Named<Pages> page_names[] = {{Pages::small, "small"},
                                       {Pages::huge, "huge"}};

#endif
