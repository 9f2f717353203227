// hwloc for the topology, the caches and binding; /proc and /sys for the
// few facts of the system a result records.
#include "sweep/machine/topology.h"

#include <hwloc.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "arch/arch.h"
#include "sweep/text/wording.h"
#include "sweep/machine/cpu_sets.h"
#include "table/format.h"

namespace {

constexpr const char *meminfo_path = "/proc/meminfo";

int ancestor_index(hwloc_topology_t topology, hwloc_obj_t obj,
                   hwloc_obj_type_t type) {
    hwloc_obj_t a = hwloc_get_ancestor_obj_by_type(topology, type, obj);
    return a ? static_cast<int>(a->logical_index) : 0;
}

const char *cache_type_text(hwloc_obj_cache_type_t type) {
    switch (type) {
    case HWLOC_OBJ_CACHE_DATA: return "data";
    case HWLOC_OBJ_CACHE_INSTRUCTION: return "instruction";
    default: return "unified";
    }
}

// hwloc's global index of every object above pu, from the machine's
// first child down.
std::vector<std::uint64_t> objects_above(hwloc_obj_t pu) {
    std::vector<std::uint64_t> above;
    for (hwloc_obj_t o = pu->parent; o && o->parent; o = o->parent)
        above.insert(above.begin(), o->gp_index);
    return above;
}

// Every logical CPU in hwloc's logical order, with its core (the CPU
// itself where hwloc shows no cores), package and NUMA node, its L3 and
// the objects above it.
std::vector<Pu> machine_pus(hwloc_topology_t topology) {
    std::vector<Pu> pus;
    int npus = hwloc_get_nbobjs_by_type(topology, HWLOC_OBJ_PU);
    for (int i = 0; i < npus; ++i) {
        hwloc_obj_t pu = hwloc_get_obj_by_type(topology, HWLOC_OBJ_PU, i);
        hwloc_obj_t core =
            hwloc_get_ancestor_obj_by_type(topology, HWLOC_OBJ_CORE, pu);
        hwloc_obj_t l3 =
            hwloc_get_ancestor_obj_by_type(topology, HWLOC_OBJ_L3CACHE, pu);
        int numa = 0;
        hwloc_obj_t node = hwloc_get_next_obj_covering_cpuset_by_type(
            topology, pu->cpuset, HWLOC_OBJ_NUMANODE, nullptr);
        if (node) numa = static_cast<int>(node->logical_index);
        pus.push_back({static_cast<int>(pu->os_index),
                       core ? static_cast<int>(core->logical_index)
                            : static_cast<int>(pu->logical_index),
                       ancestor_index(topology, pu, HWLOC_OBJ_PACKAGE), numa,
                       l3 ? static_cast<int>(l3->logical_index) : -1,
                       objects_above(pu)});
    }
    return pus;
}

// The system's number of each NUMA node by logical index; {0} without any.
std::vector<int> numa_numbers(hwloc_topology_t topology) {
    std::vector<int> numbers;
    int nodes = hwloc_get_nbobjs_by_type(topology, HWLOC_OBJ_NUMANODE);
    for (int i = 0; i < nodes; ++i)
        numbers.push_back(static_cast<int>(
            hwloc_get_obj_by_type(topology, HWLOC_OBJ_NUMANODE, i)->os_index));
    if (numbers.empty()) numbers.push_back(0);
    return numbers;
}

// Each kind of cache present, by level, data before instruction, with the
// CPUs of each instance.
std::vector<CacheInfo> machine_caches(hwloc_topology_t topology) {
    const hwloc_obj_type_t kinds[] = {
        HWLOC_OBJ_L1CACHE, HWLOC_OBJ_L1ICACHE, HWLOC_OBJ_L2CACHE,
        HWLOC_OBJ_L2ICACHE, HWLOC_OBJ_L3CACHE, HWLOC_OBJ_L3ICACHE,
        HWLOC_OBJ_L4CACHE, HWLOC_OBJ_L5CACHE};
    std::vector<CacheInfo> caches;
    for (hwloc_obj_type_t kind : kinds) {
        int n = hwloc_get_nbobjs_by_type(topology, kind);
        if (n <= 0) continue;
        hwloc_obj_t first = hwloc_get_obj_by_type(topology, kind, 0);
        CacheInfo c{static_cast<int>(first->attr->cache.depth),
                    cache_type_text(first->attr->cache.type),
                    static_cast<std::int64_t>(first->attr->cache.size),
                    {}};
        for (int i = 0; i < n; ++i)
            c.instances.push_back(
                cpu_set_of(hwloc_get_obj_by_type(topology, kind, i)->cpuset));
        caches.push_back(c);
    }
    return caches;
}

// The usable CPUs in rounds: round r holds the r-th usable CPU of every
// core that has one, in hwloc's logical order, which is the tree's.
std::vector<std::vector<Pu>> rounds_by_core(const std::vector<Pu> &pus,
                                            const std::set<int> &cpus) {
    std::vector<std::vector<Pu>> rounds;
    std::map<std::pair<int, int>, std::size_t> taken;  // per core
    for (const Pu &pu : pus) {
        if (!cpus.count(pu.cpu)) continue;
        std::size_t r = taken[{pu.package, pu.core}]++;
        if (r == rounds.size()) rounds.emplace_back();
        rounds[r].push_back(pu);
    }
    return rounds;
}

// The first of every branch, then the second of every branch, ...
std::vector<Pu> interleaved(const std::vector<std::vector<Pu>> &branches) {
    std::vector<Pu> order;
    for (std::size_t i = 0;; ++i) {
        std::size_t before = order.size();
        for (const std::vector<Pu> &b : branches)
            if (i < b.size()) order.push_back(b[i]);
        if (order.size() == before) return order;
    }
}

// The spread order of CPUs that share every object above them down to
// depth: split by the object at depth (a CPU with none there is a branch
// of its own), each branch spread the same way, the branches in turn.
std::vector<Pu> spread_below(const std::vector<Pu> &pus, std::size_t depth) {
    if (pus.size() <= 1) return pus;
    std::vector<std::vector<Pu>> branches;
    std::map<std::pair<bool, std::uint64_t>, std::size_t> branch_of;
    for (const Pu &pu : pus) {
        auto key = depth < pu.above.size()
                       ? std::make_pair(true, pu.above[depth])
                       : std::make_pair(false, std::uint64_t(pu.cpu));
        auto [it, fresh] = branch_of.emplace(key, branches.size());
        if (fresh) branches.emplace_back();
        branches[it->second].push_back(pu);
    }
    for (std::vector<Pu> &b : branches) b = spread_below(b, depth + 1);
    return interleaved(branches);
}

}  // namespace

void TopologyDestroy::operator()(hwloc_topology *topology) const {
    hwloc_topology_destroy(topology);
}

std::string topology_load(const char *xml_path, Topology *topology) {
    topology->hwloc.reset();
    hwloc_topology_t t;
    if (hwloc_topology_init(&t) != 0) return "cannot start hwloc";
    if (xml_path && hwloc_topology_set_xml(t, xml_path) != 0) {
        hwloc_topology_destroy(t);
        return std::string("cannot read the topology in ") + xml_path;
    }
    hwloc_topology_set_cache_types_filter(t, HWLOC_TYPE_FILTER_KEEP_ALL);
    if (hwloc_topology_load(t) != 0) {
        hwloc_topology_destroy(t);
        return "cannot read this machine's topology";
    }
    topology->hwloc.reset(t);
    return "";
}

namespace {

// Room for a processor's name made of its implementer and part.
constexpr std::size_t model_name_bytes = 64;

// A key of the package's, or where it has none of the machine's.
const char *info_of(hwloc_topology_t topology, hwloc_obj_t package,
                    const char *key) {
    const char *value =
        package ? hwloc_obj_get_info_by_name(package, key) : nullptr;
    return value ? value
                 : hwloc_obj_get_info_by_name(hwloc_get_root_obj(topology), key);
}

// The processor's model as hwloc has it (CPUID's brand string), or, where
// it has none (aarch64's /proc/cpuinfo has no model name), the name of
// the implementer and part numbers the kernel shows.
std::string model_of(hwloc_topology_t topology, hwloc_obj_t package) {
    const char *model =
        package ? hwloc_obj_get_info_by_name(package, "CPUModel") : nullptr;
    if (model) return printable_text(model);
    const char *implementer = info_of(topology, package, "CPUImplementer");
    const char *part = info_of(topology, package, "CPUPart");
    char name[model_name_bytes];
    if (implementer && part &&
        cpu_name_of_ids(static_cast<unsigned>(std::strtoul(implementer, nullptr, 0)),
                        static_cast<unsigned>(std::strtoul(part, nullptr, 0)),
                        name, sizeof name))
        return printable_text(name);
    return "unknown";
}

}  // namespace

MachineInfo topology_machine(const Topology &t) {
    hwloc_topology_t topology = t.hwloc.get();
    MachineInfo m;
    m.packages = std::max(
        1, hwloc_get_nbobjs_by_type(topology, HWLOC_OBJ_PACKAGE));
    m.cores = hwloc_get_nbobjs_by_type(topology, HWLOC_OBJ_CORE);
    m.numa_nodes = std::max(
        1, hwloc_get_nbobjs_by_type(topology, HWLOC_OBJ_NUMANODE));
    m.model = model_of(
        topology, hwloc_get_obj_by_type(topology, HWLOC_OBJ_PACKAGE, 0));
    m.pus = machine_pus(topology);
    if (m.cores == 0) m.cores = static_cast<int>(m.pus.size());
    m.numa_numbers = numa_numbers(topology);
    m.caches = machine_caches(topology);
    return m;
}

std::set<int> topology_allowed_cpus(const Topology &t) {
    hwloc_topology_t topology = t.hwloc.get();
    hwloc_bitmap_t set = hwloc_bitmap_alloc();
    std::set<int> cpus;
    if (hwloc_get_cpubind(topology, set, HWLOC_CPUBIND_PROCESS) == 0) {
        hwloc_bitmap_and(set, set, hwloc_topology_get_allowed_cpuset(topology));
        cpus = cpu_set_of(set);
    } else {
        cpus = cpu_set_of(hwloc_topology_get_allowed_cpuset(topology));
    }
    hwloc_bitmap_free(set);
    return cpus;
}

bool topology_bind_thread_to(const Topology &topology,
                             const std::set<int> &cpus) {
    hwloc_bitmap_t set = bitmap_of(cpus);
    bool ok = hwloc_set_cpubind(topology.hwloc.get(), set,
                                HWLOC_CPUBIND_THREAD) == 0;
    hwloc_bitmap_free(set);
    return ok;
}

bool topology_bind_thread(const Topology &topology, int cpu) {
    return topology_bind_thread_to(topology, {cpu});
}

std::set<int> topology_thread_cpus(const Topology &topology) {
    hwloc_bitmap_t set = hwloc_bitmap_alloc();
    std::set<int> cpus;
    if (hwloc_get_cpubind(topology.hwloc.get(), set, HWLOC_CPUBIND_THREAD) == 0)
        cpus = cpu_set_of(set);
    hwloc_bitmap_free(set);
    return cpus;
}

void *topology_alloc_near(const Topology &t, int cpu, std::size_t bytes) {
    hwloc_topology_t topology = t.hwloc.get();
    hwloc_bitmap_t set = hwloc_bitmap_alloc();
    hwloc_bitmap_only(set, static_cast<unsigned>(cpu));
    // Bound to the CPU's node where the system allows it; otherwise the
    // first write, made by the thread on that CPU, places the pages.
    void *p = hwloc_alloc_membind(topology, bytes, set, HWLOC_MEMBIND_BIND, 0);
    if (!p) p = hwloc_alloc(topology, bytes);
    hwloc_bitmap_free(set);
    return p;
}

void topology_free(const Topology &topology, void *p, std::size_t bytes) {
    if (p) hwloc_free(topology.hwloc.get(), p, bytes);
}

std::vector<Pu> place_threads(const std::vector<Pu> &pus,
                              const std::set<int> &cpus, Placement placement) {
    std::vector<Pu> order;
    for (const std::vector<Pu> &round : rounds_by_core(pus, cpus)) {
        std::vector<Pu> part = placement == Placement::spread
                                   ? spread_below(round, 0)
                                   : round;
        order.insert(order.end(), part.begin(), part.end());
    }
    return order;
}

int usable_cores(const std::vector<Pu> &pus, const std::set<int> &cpus) {
    std::set<std::pair<int, int>> cores;
    for (const Pu &pu : pus)
        if (cpus.count(pu.cpu)) cores.insert({pu.package, pu.core});
    return static_cast<int>(cores.size());
}

std::int64_t largest_cache_bytes(const MachineInfo &machine) {
    std::int64_t largest = 0;
    for (const CacheInfo &c : machine.caches)
        if (c.type != "instruction") largest = std::max(largest, c.size_bytes);
    return largest;
}

std::int64_t mem_available_bytes() {
    std::ifstream f(meminfo_path);
    std::string key;
    std::int64_t kib;
    while (f >> key >> kib) {
        if (key == "MemAvailable:") return kib * bytes_per_kib;
        f.ignore(1 << 10, '\n');
    }
    return -1;
}

bool topology_binds_memory(const Topology &topology) {
    const hwloc_topology_support *s =
        hwloc_topology_get_support(topology.hwloc.get());
    return s->membind->alloc_membind && s->membind->bind_membind;
}

std::map<int, int> threads_per_node(const std::vector<Pu> &order, int threads,
                                    const std::vector<int> &numa_numbers) {
    std::map<int, int> per_node;
    for (int t = 0; t < threads && t < static_cast<int>(order.size()); ++t)
        ++per_node[numa_numbers.at(static_cast<std::size_t>(order[t].numa))];
    return per_node;
}

std::int64_t node_available_bytes(const std::string &node_root, int node) {
    std::string n = std::to_string(node);
    std::ifstream f(node_root + "/node" + n + "/meminfo");
    // "Node 0 MemFree:        23268140 kB"
    std::map<std::string, std::int64_t> kib;
    std::string line, word, number, key;
    std::int64_t value;
    while (std::getline(f, line)) {
        std::istringstream fields(line);
        if (fields >> word >> number >> key >> value && number == n)
            kib[key] = value;
    }
    if (!kib.count("MemFree:")) return -1;
    // The kernel's own MemAvailable counts the page cache and reclaimable
    // kernel memory less at most half of each; half is what a node bound
    // to surely gives back.
    std::int64_t reclaimable = kib.count("KReclaimable:")
                                   ? kib["KReclaimable:"]
                                   : kib["SReclaimable:"];
    std::int64_t cache = kib["Active(file):"] + kib["Inactive(file):"];
    return (kib["MemFree:"] + cache / 2 + reclaimable / 2) * bytes_per_kib;
}

std::string linux_version_text() {
    utsname u;
    if (uname(&u) != 0) return "unknown";
    std::ostringstream s;
    s << u.sysname << " " << u.release << " " << u.version << " " << u.machine;
    return s.str();
}
