// What one run of the sweep keeps: the settings it was asked for, the
// machine, the clock, every surface measured, and when it ran. The
// options code fills the settings in; the formats write the whole.
#ifndef TALVOREN_SWEEP_RECORD_H
#define TALVOREN_SWEEP_RECORD_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sweep/machine/conditions.h"
#include "sweep/model/latency_settings.h"
#include "sweep/load/load_plan.h"
#include "sweep/cli/names.h"
#include "sweep/model/passes.h"
#include "sweep/machine/topology.h"
#include "table/format.h"

// A cell stops sampling after this long once it has its best-count
// samples: past the caches one sample of a large working set takes a tenth
// of a second or more, and a cell that never converges would take 500 of
// them, so a 1 GiB row took minutes. Four seconds keep a 1 GiB row of 15
// strides on one core near a minute (60 s here); in a default sweep they
// stop only memory-row cells of a slowed machine, which converge late if
// at all (a busy hour: 40 cells unconverged against 22 without a limit,
// in three quarters of the time).
constexpr double default_cell_time_seconds = 4.0;

struct Settings {
    std::int64_t min_size_bytes = grid_min_bytes;
    std::int64_t max_size_bytes = 0;  // 0: chosen from the machine's caches
    std::vector<int> strides = grid_strides();
    std::vector<int> threads = {1};  // 0 stands for "all"
    std::string threads_text = "1";  // as given
    std::optional<std::set<int>> cpus;
    Format format = Format::table;
    Unit unit = Unit::mb_s;
    int repeat = 1;
    int max_repeat = 0;  // 0: three times repeat
    double spread = 0.05;
    bool strict = false;
    double duration_seconds = 0;  // 0: --repeat alone
    double cell_time_seconds = default_cell_time_seconds;
    Placement placement = Placement::spread;
    std::string kernels_text = "read";  // --kernel as given
    LatencySettings latency;
};

struct SweepRecord {
    MachineInfo machine;
    std::string kernel, transparent_hugepages;
    Conditions conditions;
    double read_mhz = 0, counter_mhz = 0, used_mhz = 0;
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
};

#endif
