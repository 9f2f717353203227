// The sweep's results as a table in talvoren's own layout, as CSV, or as
// one JSON document with the machine, the clock, the placement and the
// options beside every cell.
#ifndef TALVOREN_SWEEP_FORMATS_H
#define TALVOREN_SWEEP_FORMATS_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sweep/passes.h"
#include "sweep/options.h"
#include "sweep/topology.h"
#include "table/format.h"

struct SweepRecord {
    MachineInfo machine;
    std::string kernel, transparent_hugepages;
    double read_mhz = 0, counter_mhz = 0, used_mhz = 0;
    SweepOptions options;
    std::vector<Surface> surfaces;
    std::string version, started, finished;
    bool interrupted = false;
    std::size_t planned_cells = 0;  // of every thread count, measured or not
};

// Writes the record in its format. A table stops before the first row with
// a cell never measured; CSV and JSON hold every measured cell. When the
// run was interrupted, a table and CSV end with the line "# interrupted: N
// of M cells measured" and JSON says so in its field interrupted.
void write_table(std::ostream &out, const SweepRecord &record);
void write_csv(std::ostream &out, const SweepRecord &record);
void write_json(std::ostream &out, const SweepRecord &record);
void write_record(std::ostream &out, const SweepRecord &record);

// The line to end a run with, or an empty string: how many cells stayed
// unsettled and how many did not converge, each with their rows, and how
// far the core clock ranged when that reads as more than 3 %, with what to
// do about them.
std::string trust_warning(const std::vector<Surface> &surfaces);

// "2026-12-22T03:19:08Z" for now.
std::string utc_now_text();

#endif
