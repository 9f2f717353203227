// A core-to-core matrix in the sweep's formats: the lower triangle of a
// CPU x CPU table of one-way ns, a CSV line per pair, and the JSON's
// pairs, the CPUs' places in the tree and the findings.
#ifndef TALVOREN_SWEEP_REPORT_PAIR_FORMATS_H
#define TALVOREN_SWEEP_REPORT_PAIR_FORMATS_H

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>

#include "sweep/model/record.h"

// The table or CSV of a pair run; conditions are the CSV's comment lines
// of the run's conditions. When interrupted, both end with "#
// interrupted: N of M pair rounds measured".
void write_pair_record(std::ostream &out, const SweepRecord &record,
                       const std::string &conditions);

// The keys a pair run adds to the JSON document: pairs, pair_cpus and
// pair_findings.
nlohmann::ordered_json pair_json(const SweepRecord &record);

// The one line for standard error when the CPUs moved during the run, or
// "".
std::string pairs_moved_line(const SweepRecord &record);

#endif
