// The sweep's grid loop: passes over every cell of a surface, cells whose
// passes disagree measured again, the core's clock before every row, and
// the per-cell median and spread. The measurement itself comes in as a
// function, so tests drive the loop with figures of their choosing.
#ifndef TALVOREN_SWEEP_SCHEDULE_PASSES_H
#define TALVOREN_SWEEP_SCHEDULE_PASSES_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sweep/model/surface.h"

// What the loop needs from the outside world.
struct SweepHooks {
    // Fills mb_s, min_cycles, samples and converged of one measurement;
    // nothing when a stop cut the measurement short.
    std::function<std::optional<Pass>(std::int64_t size_bytes, int stride)>
        measure;
    std::function<double()> core_mhz;  // before a round and after each cell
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
    // The counter's step as measured at start: what tells two speeds from
    // neighbouring readings of one.
    double counter_step_cycles = assumed_counter_step_cycles;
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

// Fills a cell's figures, spread and flags from its passes: figure is the
// one it reports (reported_figure_of in the direction better: the median
// of a few passes, the fastest fifth of many), and its MB/s, bytes per
// cycle and a latency's time and cycles per load are of the same passes
// by the same rule.
void summarize_cell(Cell *cell, const PassPlan &plan,
                    Better better = Better::higher);

// Sizes from max down to min, halving.
std::vector<std::int64_t> halving_sizes(std::int64_t max_bytes,
                                        std::int64_t min_bytes);

#endif
