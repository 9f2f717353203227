// What a core-to-core matrix says beyond its figures: a pair's figure
// from its rounds; each relation's median, fastest and slowest pair;
// pairs far from their relation's median; pairs that read at two speeds
// over their rounds (a vCPU the host moved); and triples the figures
// contradict themselves in (a close to b, b close to c, a far from c),
// which no fixed topology shows. Plain rules over figures, so tests reach
// them with any matrix.
#ifndef TALVOREN_SWEEP_PAIR_FINDINGS_H
#define TALVOREN_SWEEP_PAIR_FINDINGS_H

#include <vector>

#include "sweep/model/pair.h"

// A pair is far from its relation when its figure is this many times its
// relation's median, or that many times below it.
constexpr double far_from_relation_factor = 1.5;

// The pair's figure, spread and speeds from its rounds, as a cell's from
// its passes.
void summarize_pair(PairCell *cell);

PairFindings find_pairs(const std::vector<PairCell> &pairs);

#endif
