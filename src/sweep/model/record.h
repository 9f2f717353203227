// What one run of the sweep keeps: the settings it was asked for, the
// machine, the clock, every surface measured, and when it ran. The
// options code fills the settings in; the formats write the whole.
#ifndef TALVOREN_SWEEP_MODEL_RECORD_H
#define TALVOREN_SWEEP_MODEL_RECORD_H

#include <cstddef>
#include <string>
#include <vector>

#include "measure/measure.h"
#include "sweep/model/load_point.h"
#include "sweep/model/machine.h"
#include "sweep/model/pair.h"
#include "sweep/model/counter_skew.h"
#include "sweep/model/settings.h"
#include "sweep/model/surface.h"

struct SweepRecord {
    MachineInfo machine;
    std::string linux_version;  // the system's: "Linux 6.1.0-18-amd64 ..."
    Conditions conditions;
    double read_mhz = 0, counter_mhz = 0, used_mhz = 0;
    // The counter's step and pair cost, measured at start.
    CounterResolution counter{assumed_counter_step_cycles,
                              assumed_counter_step_cycles};
    // The counters of a team's CPUs against its first's, checked at start
    // where a team has more than one thread; own_counters where one
    // disagrees, so each thread was timed by its own counter alone.
    std::vector<CounterSkew> counter_skews;
    bool own_counters = false;
    Settings settings;
    std::vector<Surface> surfaces;
    std::string version, started, finished;
    bool interrupted = false;
    std::size_t planned_cells = 0;  // of every thread count, measured or not
    double measured_seconds = 0;    // from the first cell to the last
    // Latency under load instead of surfaces: its plan and its points.
    bool under_load = false;
    LoadRunPlan load;
    std::vector<LoadPoint> load_points;
    std::size_t planned_points = 0;
    double chaser_huge_share = 0;
    // A core-to-core matrix instead: its CPUs in tree order, every pair
    // with its rounds, and the findings.
    bool pair_run = false;
    std::vector<int> pair_cpus;
    std::vector<PairCell> pairs;
    // Pair rounds planned, measured or not: every pair in each round, and
    // under --duration the rounds it holds at the pace so far.
    std::size_t planned_pairs = 0;
    PairFindings pair_findings;
    CpuTicks pair_ticks;  // of its CPUs over the run; total 0: unknown
};

// What the record has measured, counted as its kind plans it: cells with
// a pass, load points, or pair rounds.
std::size_t measured_count(const SweepRecord &record);

#endif
