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
// interrupted: N of M pair rounds measured" (under --duration "of about
// M", the rounds it held at the pace of those measured).
void write_pair_record(std::ostream &out, const SweepRecord &record,
                       const std::string &conditions);

// The keys a pair run adds to the JSON document: pairs, pair_cpus and
// pair_findings.
nlohmann::ordered_json pair_json(const SweepRecord &record);

// The warning on pairs that did not converge (fewer than half their
// rounds did): how many, which, and what to do; or "". --strict ends a
// run with it in status 3.
std::string pair_trust_warning(const SweepRecord &record);

// What to say when the CPUs moved during the run, or "".
std::string pairs_moved_line(const SweepRecord &record);

#endif
