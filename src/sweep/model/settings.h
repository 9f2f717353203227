// What a run of the sweep is asked, as the record keeps it: the grid, the
// threads and CPUs, the format and unit, the passes and their time, the
// kernels, and for latency the chase's order and seed, the pages under
// every working set, and latency under load.
#ifndef TALVOREN_SWEEP_MODEL_SETTINGS_H
#define TALVOREN_SWEEP_MODEL_SETTINGS_H

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kernels/chase.h"
#include "sweep/model/enum_names.h"
#include "sweep/model/machine.h"
#include "table/format.h"

constexpr Named<ChaseOrder> order_names[] = {
    {ChaseOrder::random, "random"}, {ChaseOrder::sequential, "sequential"}};

// The pauses, in core cycles after every 4 KiB a loader reads, from none
// to about a twentieth of a core's memory throughput, doubling, so a
// curve runs from saturation to nearly no load in even steps.
inline std::vector<int> default_load_pauses() {
    return {0, 100, 200, 400, 800, 1600, 3200, 6400, 12800};
}

// The chaser's stride under load: a cache line per slot, so every load of
// a random chain past the caches goes to memory.
constexpr int load_chase_stride = 8;

// Rounds over every point under load when --repeat does not say: three,
// the fewest whose median is one of them and whose range shows a spell
// of the machine that moved one (sweep/model/load_rounds.h).
constexpr int default_load_rounds = 3;

struct LatencySettings {
    ChaseOrder order = ChaseOrder::random;
    bool order_given = false;
    std::uint64_t seed = 1;
    bool seed_given = false;
    Pages pages = Pages::system;
    // Latency under load when not empty: loader counts, 0 for all free
    // cores; the chaser alone is always measured first.
    std::vector<int> load_threads;
    std::string load_threads_text;
    std::string load_kernel;  // empty: the widest read this CPU runs
    std::vector<int> load_pauses = default_load_pauses();
    bool load_pauses_given = false;
};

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

#endif
