// The end-of-run warning on figures that cannot be fully trusted.
#ifndef TALVOREN_SWEEP_WARNING_H
#define TALVOREN_SWEEP_WARNING_H

#include <cstddef>
#include <string>
#include <vector>

#include "sweep/model/load_point.h"
#include "sweep/model/record.h"
#include "sweep/model/surface.h"

// The line to end a run with, or an empty string: how many cells stayed
// unsettled and how many did not converge, each with their rows, and how
// far the core clock ranged when that reads as more than 3 %, with what to
// do about them.
std::string trust_warning(const std::vector<Surface> &surfaces);

// The same for latency under load: the points where the curve falls as
// the load grows, beyond the spread of their rounds, or an empty string.
std::string load_trust_warning(const std::vector<LoadPoint> &points);

// The share of the surfaces' CPU time stolen by the hypervisor, over
// every surface's CPUs while it ran; -1 when unknown.
double run_steal_share(const std::vector<Surface> &surfaces);

// The same for a whole record: its surfaces' CPUs, or a pair run's CPUs
// over the run.
double run_steal_share(const SweepRecord &record);

// What the record shows of the run's conditions that the figures suffer
// from, or an empty string: stolen time above 1 % (judged as printed, to a
// tenth), threads found off their CPU and working sets whose pages are on
// another NUMA node than their thread's CPU.
std::string conditions_warning(const std::vector<Surface> &surfaces);

// The end-of-run line of both, or an empty string.
std::string end_of_run_warning(const std::string &trust,
                               const std::string &conditions);

#endif
