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

#include "sweep/names.h"
#include "sweep/passes.h"
#include "sweep/topology.h"
#include "table/format.h"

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
    std::string kernels_text = "read";  // --kernel as given
};

struct SweepRecord {
    MachineInfo machine;
    std::string kernel, transparent_hugepages;
    double read_mhz = 0, counter_mhz = 0, used_mhz = 0;
    Settings settings;
    std::vector<Surface> surfaces;
    std::string version, started, finished;
    bool interrupted = false;
    std::size_t planned_cells = 0;  // of every thread count, measured or not
};

#endif
