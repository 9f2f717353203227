// Running latency under load: the chaser and its loaders as planned,
// point after point, the chaser measured while the loaders read.
#ifndef TALVOREN_SWEEP_SCHEDULE_LOAD_RUN_H
#define TALVOREN_SWEEP_SCHEDULE_LOAD_RUN_H

#include <string>

#include "sweep/cli/options.h"
#include "sweep/schedule/plan.h"
#include "sweep/model/record.h"

// Measures every point of the plan's latency under load into the record
// until a stop signal. Returns what went wrong (a thread that could not
// start), or "".
std::string run_load(const Plan &plan, const SweepOptions &options,
                     SweepRecord *record);

#endif
