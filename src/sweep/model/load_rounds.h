// The rounds of latency under load. Points measured one after the other
// meet different spells of a shared machine (the chaser alone read 183 ns,
// the first loaded points 182-186 ns and every later one 157-167 ns,
// whatever its load), so every point is read once a round, the chaser
// alone in every round, and reports the median of its rounds and their
// range; a point whose rounds all read below those of a point under
// lighter load is marked. Plain functions over values, so tests reach
// them with readings of their choosing.
#ifndef TALVOREN_SWEEP_MODEL_LOAD_ROUNDS_H
#define TALVOREN_SWEEP_MODEL_LOAD_ROUNDS_H

#include <string>
#include <vector>

#include "sweep/model/load_point.h"

// The points of a run, each once, as the record lists them: the chaser
// alone, then each loader count with each pause, in the order given.
std::vector<LoadPoint> load_points_planned(const std::vector<int> &counts,
                                           const std::vector<int> &pauses);

// The order round (from 0) reads the points in, as indices into
// load_points_planned: the chaser alone first, then the loaded points in
// their order in even rounds and in reverse in odd ones, so a machine
// that drifts over the run meets every load early and late alike. The
// points of one loader count stay together: their loaders start once.
std::vector<std::size_t> load_round_order(const std::vector<int> &counts,
                                          const std::vector<int> &pauses,
                                          int round);

// Each round's figure of the point, in the rounds' order.
std::vector<double> load_round_figures(const LoadPoint &p,
                                       double LoadReading::*figure);

// The point's figures from its readings: the medians of the rounds (the
// middle round's own for an odd count), the range and spread of their ns,
// the samples of all, converged when every round did.
void summarize_load_point(LoadPoint *p);

// Sets below_lighter_load on every point whose highest reading is below
// the lowest of a point under lighter load: the same loaders at the next
// longer pause (the chaser alone after the longest), or the next fewer
// loaders at the same pause. Points without readings are left alone.
void mark_load_falls(std::vector<LoadPoint> *points);

// "2 loaders at pause 100, 8 loaders at pause 0" for the marked points;
// "" when none is.
std::string load_falls_text(const std::vector<LoadPoint> &points);

// "the chaser alone, 1 loader at pause 400" for the points measured that
// did not converge in every round; "" when all did.
std::string load_unconverged_text(const std::vector<LoadPoint> &points);

#endif
