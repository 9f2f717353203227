// The machine as hwloc sees it: logical CPUs with their cores, packages and
// NUMA nodes, the caches and which CPUs share each, where threads go, and
// binding threads and memory to CPUs. The loaded topology is a value its
// user holds and passes to every function that reads it; the placement
// rule is a plain function over a list of CPUs, so tests reach it with any
// topology.
#ifndef TALVOREN_SWEEP_TOPOLOGY_H
#define TALVOREN_SWEEP_TOPOLOGY_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sweep/model/machine.h"

struct hwloc_topology;

struct TopologyDestroy {
    void operator()(hwloc_topology *topology) const;
};

// A topology hwloc loaded, destroyed with it; moved, never copied. Several
// threads may bind themselves and allocate through one at once.
struct Topology {
    std::unique_ptr<hwloc_topology, TopologyDestroy> hwloc;
};

// Loads this machine's topology, or the one in an XML file hwloc wrote,
// into *topology (emptied first). Returns what went wrong, or an empty
// string.
std::string topology_load(const char *xml_path, Topology *topology);

MachineInfo topology_machine(const Topology &topology);

// The CPUs this process may run on.
std::set<int> topology_allowed_cpus(const Topology &topology);

// Pins the calling thread to one CPU, or lets it run on any of cpus; false
// when the system refuses.
bool topology_bind_thread(const Topology &topology, int cpu);
bool topology_bind_thread_to(const Topology &topology,
                             const std::set<int> &cpus);

// The CPUs the calling thread may run on now.
std::set<int> topology_thread_cpus(const Topology &topology);

// bytes of memory on the NUMA node of cpu (page-aligned), or null; freed
// by topology_free with the same topology.
void *topology_alloc_near(const Topology &topology, int cpu, std::size_t bytes);
void topology_free(const Topology &topology, void *p, std::size_t bytes);

// Where thread i of a team goes: one per physical core first, and a
// core's second (third, ...) CPU only after every core has one. Spread:
// at every level of the tree (packages, NUMA nodes, shared caches, cores)
// the branches take turns, so the first n threads of any team share as
// few of them as they can. Compact: in the tree's order, one shared cache
// filled before the next. Only CPUs in cpus are used.
std::vector<Pu> place_threads(const std::vector<Pu> &pus,
                              const std::set<int> &cpus,
                              Placement placement = Placement::spread);

// Physical cores with at least one CPU in cpus.
int usable_cores(const std::vector<Pu> &pus, const std::set<int> &cpus);

// The largest data or unified cache, in bytes; 0 without caches.
std::int64_t largest_cache_bytes(const MachineInfo &machine);

// Memory the system can still give, from /proc/meminfo, in bytes; -1 when
// it cannot be read.
std::int64_t mem_available_bytes();

// Whether memory can be bound to a NUMA node here: a working set bound to
// its node cannot spill onto another.
bool topology_binds_memory(const Topology &topology);

// Threads per NUMA node (by its system number) of the first threads places
// of order.
std::map<int, int> threads_per_node(const std::vector<Pu> &order, int threads,
                                    const std::vector<int> &numa_numbers);

constexpr const char *sys_node_root = "/sys/devices/system/node";

// Memory NUMA node `node` can still give, in bytes, from
// node_root/nodeN/meminfo: its free memory and half its page cache and
// reclaimable kernel memory. -1 when it cannot be read.
std::int64_t node_available_bytes(const std::string &node_root, int node);

// "Linux 6.1.0-18-amd64 #1 SMP ... x86_64".
std::string linux_version_text();

#endif
