// Planning and running what latency adds to a sweep: huge pages checked
// against the system, and latency under load: the chaser and its loaders
// placed, then point after point, the chaser measured while the loaders
// read.
#ifndef TALVOREN_SWEEP_LOAD_RUN_H
#define TALVOREN_SWEEP_LOAD_RUN_H

#include <optional>
#include <string>

#include "sweep/cli/options.h"
#include "sweep/schedule/plan.h"
#include "sweep/model/record.h"

// What is wrong with the latency options on this machine (huge pages the
// system does not offer; loaders that do not fit beside the chaser; a
// loaders' kernel this CPU cannot run), or nothing; fills plan->load.
std::optional<std::string> plan_latency(const SweepOptions &options,
                                        const MachineInfo &machine,
                                        Plan *plan);

// Measures every point of the plan's latency under load into the record
// until a stop signal. Returns what went wrong (a thread that could not
// start), or "".
std::string run_load(const Plan &plan, const SweepOptions &options,
                     SweepRecord *record);

#endif
