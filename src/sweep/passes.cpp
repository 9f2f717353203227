// The grid loop: whole passes first, so a slow stretch of the machine hits
// many cells once instead of a few cells every time; then rounds over the
// cells that disagree, interleaved, until they settle or reach the cap.
#include "sweep/passes.h"

#include <algorithm>

#include "sweep/labels.h"
#include "sweep/statistics.h"

namespace {

// Measurements planned and done so far on a surface.
struct Tally {
    // done grows only after a cell is measured in full; run_surface resets planned before each
    // extra round.
    long long planned, done;
};

// The cap is tested first, so a cell with max_repeat passes gets no more even if its figures still
// disagree.
bool needs_more(const Cell &cell, const PassPlan &plan) {
    return static_cast<int>(cell.passes.size()) < plan.max_repeat &&
           !settled_within(figures_of(cell), plan.repeat, plan.spread);
}

// One measurement of a cell at the core clock read before its row; false
// when it was cut short.
bool measure_cell(Cell *cell, double core_mhz, const PassPlan &plan,
                  const SweepHooks &hooks) {
    std::optional<Pass> measured = hooks.measure(cell->size_bytes, cell->stride);
    // Nothing is appended for a measurement cut short, so the cell keeps only its finished passes.
    if (!measured) return false;
    Pass &p = *measured;
    p.core_mhz = core_mhz;
    // Millions of bytes per second over millions of cycles per second: 24000 MB/s at 3000 MHz is 8
    // bytes per cycle. Without a core clock the result is 0 rather than a division by zero.
    p.bytes_per_cycle = core_mhz > 0 ? p.mb_s / core_mhz : 0.0;
    p.in_unit = plan.per_cycle ? p.bytes_per_cycle : p.mb_s;
    cell->passes.push_back(p);
    return true;
}

// chosen is laid out as the cells are, row by row: with 4 strides, row 2 covers indexes 8 to 11. A
// row with nothing chosen then costs no clock reading.
bool any_in_row(const std::vector<bool> &chosen, std::size_t row,
                std::size_t width) {
    for (std::size_t j = 0; j < width; ++j)
        if (chosen[row * width + j]) return true;
    return false;
}

// Measures the chosen cells once each, row by row, with the core clock
// read before every row that has one and the round's clock kept. False
// when stopped: between cells, or by a measurement cut short.
bool measure_round(Surface *surface, const std::vector<bool> &chosen,
                   const std::string &phase, const PassPlan &plan,
                   const SweepHooks &hooks, Tally *tally) {
    const std::size_t width = surface->strides.size();
    std::vector<double> row_clocks;
    for (std::size_t row = 0; row < surface->sizes.size(); ++row) {
        if (!any_in_row(chosen, row, width)) continue;
        double core = hooks.core_mhz ? hooks.core_mhz() : 0.0;
        row_clocks.push_back(core);
        for (std::size_t k = row * width; k < (row + 1) * width; ++k) {
            if (!chosen[k]) continue;
            Cell &cell = surface->cells[k];
            // The stop is checked before each cell. Returning here skips the clock summary below,
            // so surface->clocks gets entries from complete rounds only, while passes already
            // taken stay in their cells.
            if ((hooks.stopped && hooks.stopped()) ||
                !measure_cell(&cell, core, plan, hooks))
                return false;
            ++tally->done;
            if (hooks.progress)
                hooks.progress(tally->done, tally->planned, phase,
                               cell.size_bytes, cell.stride);
        }
    }
    // The guard matters because lo and hi would point past the end of an empty vector.
    if (!row_clocks.empty()) {
        auto [lo, hi] = std::minmax_element(row_clocks.begin(), row_clocks.end());
        surface->clocks.push_back({median_of(row_clocks), *lo, *hi});
    }
    return true;
}

}  // namespace

// The figures are in the unit chosen by plan.per_cycle when each pass was measured, and in the
// order measured.
std::vector<double> figures_of(const Cell &cell) {
    std::vector<double> f;
    for (const Pass &p : cell.passes) f.push_back(p.in_unit);
    return f;
}

Surface make_surface(int threads, const std::vector<std::int64_t> &sizes,
                     const std::vector<int> &strides) {
    Surface s;
    s.threads = threads;
    s.sizes = sizes;
    s.strides = strides;
    // Sizes outside, strides inside: this order is what lets measure_round find row r, stride j at
    // r * width + j.
    for (std::int64_t size : sizes)
        for (int stride : strides) {
            Cell c;
            c.size_bytes = size;
            c.stride = stride;
            s.cells.push_back(c);
        }
    return s;
}

bool run_surface(Surface *surface, const PassPlan &plan,
                 const SweepHooks &hooks) {
    const std::size_t count = surface->cells.size();
    Tally tally{static_cast<long long>(count) * plan.repeat, 0};
    std::vector<bool> remeasured(count, false);
    bool complete = true;
    const std::vector<bool> all(count, true);
    for (int pass = 0; pass < plan.repeat && complete; ++pass)
        complete = measure_round(surface, all,
                                 "pass " + std::to_string(pass + 1) + "/" +
                                     std::to_string(plan.repeat),
                                 plan, hooks, &tally);
    // Each complete round adds one pass to every pending cell, so the cap ends the loop even if
    // figures never settle. With repeat 3 and max_repeat 9, that is at most 6 extra rounds.
    while (complete) {
        std::vector<bool> pending(count, false);
        long long more = 0;
        for (std::size_t k = 0; k < count; ++k)
            if (needs_more(surface->cells[k], plan)) {
                // pending starts afresh each round, while remeasured accumulates, so a cell
                // measured again four times still counts once.
                pending[k] = remeasured[k] = true;
                ++more;
            }
        if (more == 0) break;
        // After 3 passes over 100 cells, 7 unsettled ones move the plan from 300 to 307.
        tally.planned = tally.done + more;
        complete = measure_round(surface, pending,
                                 "again: " + counted(more, "cell", "cells"),
                                 plan, hooks, &tally);
    }
    surface->remeasured = static_cast<int>(
        std::count(remeasured.begin(), remeasured.end(), true));
    // Runs after a stop as well, so an incomplete surface still has summaries of the passes it
    // got, some cells perhaps with none.
    for (Cell &cell : surface->cells) summarize_cell(&cell, plan);
    return complete;
}

// Recomputes every summary field from cell->passes, so it can be called again after more passes
// are added.
void summarize_cell(Cell *cell, const PassPlan &plan) {
    std::vector<double> figures = figures_of(*cell), mb, bpc, core;
    for (const Pass &p : cell->passes) {
        mb.push_back(p.mb_s);
        bpc.push_back(p.bytes_per_cycle);
        core.push_back(p.core_mhz);
    }
    cell->median = median_of(figures);
    cell->spread = spread_of(figures);
    cell->median_mb_s = median_of(mb);
    cell->median_bytes_per_cycle = median_of(bpc);
    cell->median_core_mhz = median_of(core);
    cell->samples = 0;
    cell->converged = !cell->passes.empty();
    // Seeded from the first pass, because starting at 0 would win every comparison below.
    cell->min_cycles = cell->passes.empty() ? 0 : cell->passes[0].min_cycles;
    for (const Pass &p : cell->passes) {
        cell->samples += p.samples;
        // One pass that did not converge marks the whole cell as not converged, and so does having
        // no passes.
        cell->converged = cell->converged && p.converged;
        cell->min_cycles = std::min(cell->min_cycles, p.min_cycles);
    }
    cell->settled = settled_within(figures, plan.repeat, plan.spread);
    cell->credited_bytes =
        cell->passes.empty() ? 0 : cell->passes[0].credited_bytes;
}

// Largest first: 16384 down to 4096 gives 16384, 8192, 4096. min_bytes must be positive, since s
// settles at 0 and a bound of 0 would never end the loop. A maximum below the minimum gives an
// empty list.
std::vector<std::int64_t> halving_sizes(std::int64_t max_bytes,
                                        std::int64_t min_bytes) {
    std::vector<std::int64_t> sizes;
    for (std::int64_t s = max_bytes; s >= min_bytes; s /= 2) sizes.push_back(s);
    return sizes;
}
