// Running a planned sweep: the record's facts of the run, one team per
// thread count measured surface by surface with the progress line, and
// the record written at the end, whole or interrupted.
#ifndef TALVOREN_SWEEP_RUN_H
#define TALVOREN_SWEEP_RUN_H

#include <string>

#include "sweep/cli/options.h"
#include "sweep/schedule/plan.h"
#include "sweep/model/record.h"

// What the record says of the run before its first cell: the settings,
// the version, the system, the start and the clock rates.
void start_record(SweepRecord *record, const SweepOptions &options);

// Measures every surface of the plan into record->surfaces until a stop
// signal. Returns what went wrong (a team that could not start, a kernel
// whose work did not hold), or "".
std::string run_sweep(const Plan &plan, const SweepOptions &options,
                      SweepRecord *record);

// Writes the record to the output and returns the status to end with: 128 plus the
// signal when one stopped the run, 3 under --strict for figures that
// cannot be trusted (said in one line, as without --strict), 1 after one
// line when the output cannot be written.
int write_result(SweepRecord *record, Output &output, int stop_signal);

// The end of a run: after a problem (a team that could not start, a
// kernel whose work did not hold) one line and status 1, with nothing
// written and a file --output names left as it was; otherwise
// write_result's.
int finish_run(SweepRecord *record, Output &output, const std::string &problem,
               int stop_signal);

// "2026-12-22T03:19:08Z" for now.
std::string utc_now_text();

#endif
