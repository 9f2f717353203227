// A core-to-core matrix as the record keeps it: every pair of CPUs with
// its rounds, and what the figures say beyond themselves.
#ifndef TALVOREN_SWEEP_MODEL_PAIR_H
#define TALVOREN_SWEEP_MODEL_PAIR_H

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "sweep/model/enum_names.h"

// One pair of CPUs, the lower number first.
using CpuPair = std::pair<int, int>;

// Closest first: two CPUs of one core (SMT siblings), of one L3, of one
// package with other L3s (or none), of two packages.
enum class Relation { smt, same_l3, other_l3, other_package };
constexpr Named<Relation> relation_names[] = {
    {Relation::smt, "smt"},
    {Relation::same_l3, "same-l3"},
    {Relation::other_l3, "other-l3"},
    {Relation::other_package, "other-package"}};

// One round's measurement of a pair: its fastest sample as one transfer's
// time and core cycles, and as it was timed: its counter cycles and the
// round trips it made (a round's samples make more than its calibration
// chose where they would otherwise not last their minimum).
struct PairPass {
    double ns = 0, core_cycles = 0, min_cycles = 0, core_mhz = 0;
    int samples = 0;
    bool converged = false;
    std::int64_t round_trips_per_sample = 0;
};

struct PairCell {
    CpuPair cpus;
    Relation relation = Relation::same_l3;
    std::vector<PairPass> passes;  // one a round
    // From summarize_pair():
    double ns = 0, core_cycles = 0, spread = 0;
    bool two_speeds = false, converged = false;
};

struct RelationSummary {
    Relation relation = Relation::same_l3;
    int pairs = 0;
    double median_ns = 0;
    PairCell fastest, slowest;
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

#endif
