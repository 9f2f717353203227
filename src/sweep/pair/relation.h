// How close two CPUs are in the machine's tree, the relation a cache
// line's travel between them is grouped by.
#ifndef TALVOREN_SWEEP_PAIR_RELATION_H
#define TALVOREN_SWEEP_PAIR_RELATION_H

#include "sweep/model/machine.h"
#include "sweep/model/pair.h"

// The relation of two distinct CPUs.
Relation relation_of(const Pu &a, const Pu &b);

#endif
