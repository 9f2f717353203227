// The one way talvoren-sweep reports what ends it: one line on standard
// error, "talvoren-sweep: what is wrong, what is expected", and a status.
#ifndef TALVOREN_SWEEP_REPORT_COMPLAINT_H
#define TALVOREN_SWEEP_REPORT_COMPLAINT_H

#include <string>

#include "sweep/model/exit_status.h"
#include "sweep/report/progress.h"

// Writes "talvoren-sweep: what" on standard error; returns status.
int complain(int status, const std::string &what);

// The same while a run's progress line may stand there: the line erased
// first, so that the complaint starts a line of its own.
int complain(ProgressLine *line, int status, const std::string &what);

#endif
