// What a core-to-core matrix says beyond its figures: each relation's
// median, fastest and slowest pair; pairs far from their relation's
// median; pairs that read at two speeds over their rounds (a vCPU the host
// moved); and triples the figures contradict themselves in (a close to b,
// b close to c, a far from c), which no fixed topology shows. Plain rules
// over figures, so tests reach them with any matrix.
#ifndef TALVOREN_SWEEP_PAIR_FINDINGS_H
#define TALVOREN_SWEEP_PAIR_FINDINGS_H

#include <optional>
#include <vector>

#include "sweep/pair/relation.h"
#include "sweep/pair/schedule.h"

// One pair's figure: one-way ns of every round, and the one reported.
struct PairFigure {
    CpuPair cpus;
    Relation relation = Relation::same_l3;
    std::vector<double> round_ns;
    double ns = 0;
};

struct RelationSummary {
    Relation relation = Relation::same_l3;
    int pairs = 0;
    double median_ns = 0;
    PairFigure fastest, slowest;
};

struct PairFindings {
    std::vector<RelationSummary> relations;  // closest first, those present
    std::vector<CpuPair> far_from_relation;
    std::vector<CpuPair> two_speeds;
    // Where the pairs' figures fall into two groups: the figure at or
    // above which a pair is far; and the triples that contradict it.
    std::optional<double> far_from_ns;
    int contradictions = 0;
    // Pairs the figures call close whose CPUs hwloc places apart (other
    // L3 or package), or far where hwloc places them together.
    std::vector<CpuPair> unlike_topology;
    bool cpus_move() const { return !two_speeds.empty() || contradictions > 0; }
};

// A pair is far from its relation when its figure is this many times its
// relation's median, or that many times below it.
constexpr double far_from_relation_factor = 1.5;

PairFindings find_pairs(const std::vector<PairFigure> &pairs);

#endif
