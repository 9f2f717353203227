// The relation of two CPUs from what hwloc says of each.
#include "sweep/pair/relation.h"

Relation relation_of(const Pu &a, const Pu &b) {
    if (a.package != b.package) return Relation::other_package;
    if (a.core == b.core) return Relation::smt;
    if (a.l3 >= 0 && a.l3 == b.l3) return Relation::same_l3;
    return Relation::other_l3;
}
