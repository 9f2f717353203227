// The findings of a matrix, from its pairs' figures.
#include "sweep/pair/findings.h"

#include <algorithm>
#include <map>
#include <set>

#include "sweep/model/statistics.h"

namespace {

// Returns the summaries in the order of the Relation values, since the map sorts by key. A
// relation that no pair has gets no summary, so median_of is never handed an empty list here.
std::vector<RelationSummary> summarize_relations(
    const std::vector<PairCell> &pairs) {
    std::map<Relation, std::vector<const PairCell *>> by_relation;
    for (const PairCell &p : pairs) by_relation[p.relation].push_back(&p);
    std::vector<RelationSummary> out;
    for (const auto &[relation, members] : by_relation) {
        RelationSummary s;
        s.relation = relation;
        s.pairs = static_cast<int>(members.size());
        std::vector<double> ns;
        for (const PairCell *p : members) ns.push_back(p->ns);
        s.median_ns = median_of(ns);
        auto by_ns = [](const PairCell *a, const PairCell *b) {
            return a->ns < b->ns;
        };
        // The two dereferences go from iterator to stored pointer to cell. On a tie both searches
        // take the pair that comes first in pairs.
        s.fastest = **std::min_element(members.begin(), members.end(), by_ns);
        s.slowest = **std::max_element(members.begin(), members.end(), by_ns);
        out.push_back(s);
    }
    return out;
}

// Both bounds are strict. With a median of 90 ns and the factor 1.5, a pair is far above 135 ns or
// below 60 ns.
std::vector<CpuPair> far_from_relation(const std::vector<PairCell> &pairs,
                                       const std::vector<RelationSummary> &rs) {
    std::vector<CpuPair> far;
    for (const PairCell &p : pairs)
        for (const RelationSummary &r : rs)
            if (r.relation == p.relation &&
                (p.ns > r.median_ns * far_from_relation_factor ||
                 p.ns * far_from_relation_factor < r.median_ns))
                far.push_back(p.cpus);
    return far;
}

// Triples (a, b, c) with a-b and b-c close and a-c far.
int contradictions_of(const std::vector<PairCell> &pairs, double far_ns) {
    // close holds each pair in both directions, so any CPU can be looked up as the middle one. far
    // keeps pairs as given, so the lookup below needs the lower CPU number first in cpus.
    std::map<int, std::set<int>> close;
    std::set<CpuPair> far;
    for (const PairCell &p : pairs) {
        if (p.ns < far_ns) {
            close[p.cpus.first].insert(p.cpus.second);
            close[p.cpus.second].insert(p.cpus.first);
        } else {
            far.insert(p.cpus);
        }
    }
    int found = 0;
    // With 0-1 and 1-2 close and 0-2 far, b = 1 has near {0, 2} and adds one. Requiring a < c
    // stops the same triple from counting again as (2, 1, 0).
    for (const auto &[b, near] : close)
        for (int a : near)
            for (int c : near)
                if (a < c && far.count({a, c})) ++found;
    return found;
}

bool hwloc_says_close(Relation r) {
    return r == Relation::smt || r == Relation::same_l3;
}

std::vector<double> round_ns(const PairCell &cell) {
    std::vector<double> ns;
    for (const PairPass &p : cell.passes) ns.push_back(p.ns);
    return ns;
}

// A pair's figure is a rank of its rounds' figures, their median (the
// fastest fifth's edge of ten and more), and a pair has at least
// least_pair_rounds: it has converged when at least half its rounds did,
// as a cell of many passes has; of five, the median then lies between
// converged rounds' figures. Every round, the rule before, failed most
// pairs here: a round in five or six stops at its limit with its fastest
// samples still apart, the host's clock wandering over milliseconds.
bool converged_of(const std::vector<PairPass> &rounds) {
    const auto converged = std::count_if(
        rounds.begin(), rounds.end(), [](const PairPass &p) { return p.converged; });
    return !rounds.empty() &&
           2 * static_cast<std::size_t>(converged) >= rounds.size();
}

}  // namespace

void summarize_pair(PairCell *cell) {
    std::vector<double> ns = round_ns(*cell), cycles;
    for (const PairPass &p : cell->passes) cycles.push_back(p.min_cycles);
    cell->ns = reported_figure_of(ns, cycles, Better::lower);
    cell->spread = spread_of(ns);
    cell->two_speeds = two_modes_of(ns, cycles).has_value();
    cell->converged = converged_of(cell->passes);
    std::vector<double> core;
    for (const PairPass &p : cell->passes)
        if (p.ns > 0) core.push_back(p.core_cycles / p.ns);
    cell->core_cycles = cell->ns * median_of(core);
}

PairFindings find_pairs(const std::vector<PairCell> &pairs) {
    PairFindings f;
    f.relations = summarize_relations(pairs);
    f.far_from_relation = far_from_relation(pairs, f.relations);
    std::vector<double> all_ns;
    for (const PairCell &p : pairs) {
        all_ns.push_back(p.ns);
        if (p.two_speeds) f.two_speeds.push_back(p.cpus);
    }
    // Without two modes among the figures there is no split to call close or far by, so the three
    // findings below keep their initial values.
    if (std::optional<TwoModes> m = two_modes_of(all_ns)) {
        f.far_from_ns = m->split;
        f.contradictions = contradictions_of(pairs, m->split);
        for (const PairCell &p : pairs)
            if ((p.ns < m->split) != hwloc_says_close(p.relation))
                f.unlike_topology.push_back(p.cpus);
    }
    return f;
}
