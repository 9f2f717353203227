// The load plan: the team's placement order, the chaser first, its core
// left to it alone.
#include "sweep/load/load_plan.h"

#include "sweep/machine/topology.h"

namespace {

// Splits the CPUs ordered by place_threads into a chaser, the first of them, and loaders, which
// are those off its core; a core is told by package and core number together. place_load and
// choose_load_kernel write through out only on success and otherwise return the message, leaving
// the target as it was.
bool same_core(const Pu &a, const Pu &b) {
    return a.package == b.package && a.core == b.core;
}

}  // namespace

std::vector<Pu> loader_order(const std::vector<Pu> &pus,
                             const std::set<int> &cpus) {
    std::vector<Pu> order = place_threads(pus, cpus), loaders;
    // With an empty order the body never runs, so front() is not reached.
    for (const Pu &pu : order)
        if (!same_core(pu, order.front())) loaders.push_back(pu);
    return loaders;
}

int free_cores(const std::vector<Pu> &pus, const std::set<int> &cpus) {
    // The one taken off is the chaser's core: 5 usable cores leave 4. An empty set answers 0
    // without counting.
    return cpus.empty() ? 0 : usable_cores(pus, cpus) - 1;
}

std::optional<std::string> place_load(const std::vector<Pu> &pus,
                                      const std::set<int> &cpus, int loaders,
                                      LoadPlacement *out) {
    std::vector<Pu> order = place_threads(pus, cpus);
    if (order.empty()) return "--load-threads: no CPU to chase on, expected at least one";
    std::vector<Pu> free = loader_order(pus, cpus);
    // The limit counts CPUs, not cores: two cores of two CPUs each leave 2 loaders, both on the
    // second core.
    if (loaders > static_cast<int>(free.size())) {
        std::string chaser = std::to_string(order.front().cpu);
        return "--load-threads " + std::to_string(loaders) +
               ": the chaser on CPU " + chaser + " leaves " +
               std::to_string(free.size()) +
               " CPUs off its core, and a loader on its core would measure "
               "the core, expected at most " + std::to_string(free.size());
    }
    out->chaser = order.front();
    out->loaders.assign(free.begin(), free.begin() + loaders);
    return std::nullopt;
}

std::optional<std::string> choose_load_kernel(const std::string &name,
                                              const Kernel **out) {
    const Kernel *k = name.empty() ? &widest_read_kernel() : kernel_named(name);
    if (!cpu_has(k->feature)) return "--load-kernel: " + missing_feature_text(*k);
    *out = k;
    return std::nullopt;
}
