// A surface as measured: its cells by size and stride, each with its
// passes (one measurement each) and the figures summed up from them, and
// where its threads ran.
#ifndef TALVOREN_SWEEP_MODEL_SURFACE_H
#define TALVOREN_SWEEP_MODEL_SURFACE_H

#include <cstdint>
#include <optional>
#include <vector>

#include "kernels/kernel_table.h"
#include "sweep/model/machine.h"
#include "sweep/model/statistics.h"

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
    // From summarize_cell(): the figure reported (in_unit: MB/s, bytes per
    // cycle or ns), the median and spread of every pass's figure.
    double figure = 0, median = 0, spread = 0;
    // The reported figure's MB/s and bytes per cycle, of the same passes
    // by the same rule; the median core clock of those passes.
    double mb_s = 0, bytes_per_cycle = 0, median_core_mhz = 0;
    double min_cycles = 0;
    int samples = 0;
    bool converged = false;  // every pass's, or half of ten and more
    bool settled = false;
    std::optional<TwoModes> modes;  // when the passes read at two speeds
    double credited_bytes = 0;  // one sample's, as its passes credit it
    // A latency kernel's reported time and core cycles per load (figure
    // is the time), and its loads per sample.
    double ns_per_load = 0, cycles_per_load = 0;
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

// The figure of each of a cell's passes (its in_unit), in the order
// measured.
std::vector<double> figures_of(const Cell &cell);

#endif
