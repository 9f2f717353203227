// The sweep's results as a table in talvoren's own layout, as CSV, or as
// one JSON document with the machine, the clock, the placement and the
// settings beside every cell.
#ifndef TALVOREN_SWEEP_FORMATS_H
#define TALVOREN_SWEEP_FORMATS_H

#include <ostream>
#include <string>

#include "sweep/model/record.h"

// Writes the record in its format. A table stops before the first row with
// a cell never measured; CSV and JSON hold every measured cell. When the
// run was interrupted, a table and CSV end with the line "# interrupted: N
// of M cells measured" and JSON says so in its field interrupted.
void write_table(std::ostream &out, const SweepRecord &record);
void write_csv(std::ostream &out, const SweepRecord &record);
void write_json(std::ostream &out, const SweepRecord &record);
void write_record(std::ostream &out, const SweepRecord &record);

#endif
