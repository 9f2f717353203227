// Latency in the sweep's formats: a chase surface's title and cells, the
// keys latency adds to a surface and the options in JSON, the note that
// goes with a chase of several threads, and latency under load's points.
#ifndef TALVOREN_SWEEP_LATENCY_FORMATS_H
#define TALVOREN_SWEEP_LATENCY_FORMATS_H

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>

#include "sweep/model/record.h"

// "Memory talvoren latency (ns)\n"; the order unless random, the threads
// unless one: "Memory talvoren latency, sequential, 2 threads (ns)\n".
std::string latency_title_line(int threads, ChaseOrder order);

// A cell in ns to a tenth, with its tab: "95.3\t".
std::string latency_cell_text(double ns);

// The keys latency adds to a surface, the options, and the notes of the
// document (an empty array when none applies).
nlohmann::ordered_json latency_surface_json(const Settings &settings,
                                            const Surface &s);
nlohmann::ordered_json latency_settings_json(const LatencySettings &l);
nlohmann::ordered_json latency_notes(const SweepRecord &record);

// Latency under load in the record's format: a table of points, CSV of
// its own columns, or JSON with the points under load_points. When
// interrupted, a table and CSV end with "# interrupted: N of M points
// measured".
void write_load_record(std::ostream &out, const SweepRecord &record);

// The parts of the JSON document under load: its points.
nlohmann::ordered_json load_points_json(const SweepRecord &record);

#endif
