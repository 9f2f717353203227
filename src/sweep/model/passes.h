// The sweep's grid loop: passes over every cell of a surface, cells whose
// passes disagree measured again, the core's clock before every row, and
// the per-cell median and spread. The measurement itself comes in as a
// function, so tests drive the loop with figures of their choosing.
#ifndef TALVOREN_SWEEP_PASSES_H
#define TALVOREN_SWEEP_PASSES_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sweep/machine/conditions.h"
#include "kernels/kernel_table.h"
#include "sweep/model/statistics.h"
#include "sweep/machine/topology.h"

// One measurement of one cell.
struct Pass {
    double mb_s = 0, bytes_per_cycle = 0, min_cycles = 0, core_mhz = 0;
    int samples = 0;
    bool converged = false;
    double in_unit = 0;  // mb_s or bytes_per_cycle, as the plan says
    double credited_bytes = 0;  // one sample's, all threads and reads
    // A latency kernel's: loads per thread in one sample (0 for a
    // throughput kernel), the time and core cycles of one; in_unit is the
    // time.
    std::int64_t loads = 0;
    double ns_per_load = 0, cycles_per_load = 0;
};

struct Cell {
    std::int64_t size_bytes = 0;
    int stride = 0;
    std::vector<Pass> passes;
    // From summarize_cell():
    double median = 0, spread = 0;  // the figure reported, the spread
    double median_mb_s = 0, median_bytes_per_cycle = 0, median_core_mhz = 0;
    double min_cycles = 0;
    int samples = 0;
    bool converged = false;  // every pass's, or half of ten and more
    bool settled = false;
    std::optional<TwoModes> modes;  // when the passes read at two speeds
    double credited_bytes = 0;  // one sample's, as its passes credit it
    // A latency kernel's medians and loads per sample.
    double median_ns_per_load = 0, median_cycles_per_load = 0;
    std::int64_t loads_per_sample = 0;
};

// The core clock over one pass, in MHz.
struct PassClock {
    double median = 0, min = 0, max = 0;
};

struct Surface {
    const Kernel *kernel = &default_kernel();
    int threads = 1;
    std::vector<Pu> placement;
    std::vector<double> huge_shares;  // of each thread's working set, 0 to 1
    std::vector<std::int64_t> sizes;  // largest first
    std::vector<int> strides;
    std::vector<Cell> cells;  // row by row, as sizes and strides
    std::vector<PassClock> clocks;
    int remeasured = 0;  // cells that needed passes beyond the first ones
    int rounds = 0;        // rounds of passes over the grid, begun
    double seconds = 0;    // the passes took, by the hooks' clock
    SurfaceConditions conditions;  // where its threads ran, time stolen
};

// What the loop needs from the outside world.
struct SweepHooks {
    // Fills mb_s, min_cycles, samples and converged of one measurement;
    // nothing when a stop cut the measurement short.
    std::function<std::optional<Pass>(std::int64_t size_bytes, int stride)>
        measure;
    std::function<double()> core_mhz;  // before each row
    std::function<bool()> stopped;     // an interrupt: stop between cells
    std::function<double()> now_seconds;  // a steady clock; none: always 0
    // After every cell: measurements done and planned so far, the phase
    // ("pass 2/3", "again: 5 cells") and the cell.
    std::function<void(long long done, long long planned,
                       const std::string &phase, std::int64_t size_bytes,
                       int stride)>
        progress;
};

struct PassPlan {
    int repeat = 1;          // passes over the whole grid
    int max_repeat = 3;      // most passes of a cell that disagrees
    double spread = 0.05;    // settled at or below this spread
    bool per_cycle = false;  // judge bytes per core cycle, not MB/s
    double duration_seconds = 0;  // rounds until this much time has passed
};

// A surface with every cell listed and no passes yet.
Surface make_surface(int threads, const std::vector<std::int64_t> &sizes,
                     const std::vector<int> &strides);

// Runs plan.repeat passes over the grid, pass after pass, and under a
// duration further passes until it has passed (the last one cut at the
// first cell after it); then further rounds over the cells that have not
// settled, until each has or has had plan.max_repeat passes. False when
// stopped early: between cells, or by a measurement cut short, which is
// not kept.
bool run_surface(Surface *surface, const PassPlan &plan,
                 const SweepHooks &hooks);

// The figure of each of a cell's passes (its in_unit), in the order
// measured.
std::vector<double> figures_of(const Cell &cell);

// Fills a cell's figures, spread and flags from its passes: median is the
// figure it reports (reported_figure_of: the median of a few passes), and
// its MB/s and bytes per cycle are of the same passes by the same rule.
void summarize_cell(Cell *cell, const PassPlan &plan);

// Sizes from max down to min, halving.
std::vector<std::int64_t> halving_sizes(std::int64_t max_bytes,
                                        std::int64_t min_bytes);

#endif
