// How close two CPUs are in the machine's tree, the relation a cache
// line's travel between them is grouped by.
#ifndef TALVOREN_SWEEP_PAIR_RELATION_H
#define TALVOREN_SWEEP_PAIR_RELATION_H

#include "sweep/model/enum_names.h"
#include "sweep/model/machine.h"

// Closest first: two CPUs of one core (SMT siblings), of one L3, of one
// package with other L3s (or none), of two packages.
enum class Relation { smt, same_l3, other_l3, other_package };
constexpr Named<Relation> relation_names[] = {
    {Relation::smt, "smt"},
    {Relation::same_l3, "same-l3"},
    {Relation::other_l3, "other-l3"},
    {Relation::other_package, "other-package"}};

// The relation of two distinct CPUs.
Relation relation_of(const Pu &a, const Pu &b);

#endif
