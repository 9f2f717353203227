// The grid loop: whole passes first, so a slow stretch of the machine hits
// many cells once instead of a few cells every time; then rounds over the
// cells that disagree, interleaved, until they settle or reach the cap.
#include "sweep/schedule/passes.h"

#include <algorithm>
#include <functional>

#include "kernels/chase.h"
#include "sweep/text/wording.h"
#include "sweep/schedule/rounds.h"
#include "sweep/model/statistics.h"

namespace {

// Measurements planned and done so far on a surface.
struct Tally {
    long long planned, done;
};

bool needs_more(const Cell &cell, const PassPlan &plan) {
    return static_cast<int>(cell.passes.size()) < plan.max_repeat &&
           !settled_within(figures_of(cell), plan.repeat, plan.spread);
}

// The core clock now, 0 without a hook.
double core_of(const SweepHooks &hooks) {
    return hooks.core_mhz ? hooks.core_mhz() : 0.0;
}

// One measurement of a cell at the core clock that brackets it: the mean
// of the clock read just before (*clock_mhz) and just after it, which is
// left in *clock_mhz for the next cell. Read once a row, a clock that
// moved 6 to 11 % over a row gave an L1 chase 3.94 core cycles a load.
// False when it was cut short.
bool measure_cell(Cell *cell, double *clock_mhz, const PassPlan &plan,
                  const SweepHooks &hooks) {
    std::optional<Pass> measured = hooks.measure(cell->size_bytes, cell->stride);
    if (!measured) return false;
    const double after = core_of(hooks);
    const double core_mhz = (*clock_mhz + after) / 2;
    *clock_mhz = after;
    Pass &p = *measured;
    p.core_mhz = core_mhz;
    p.bytes_per_cycle = core_mhz > 0 ? p.mb_s / core_mhz : 0.0;
    p.in_unit = plan.per_cycle ? p.bytes_per_cycle : p.mb_s;
    if (p.loads) {
        p.cycles_per_load = cycles_of_ns(p.ns_per_load, core_mhz);
        p.in_unit = p.ns_per_load;
    }
    cell->passes.push_back(p);
    return true;
}

// Measures the chosen cells once each, row by row, with the core clock
// read before the first and after every cell and the round's clock kept,
// until ends_early says so before a cell. False when stopped: between
// cells, or by a measurement cut short.
bool measure_round(Surface *surface, const std::vector<bool> &chosen,
                   const std::function<std::string()> &phase,
                   const std::function<bool()> &ends_early,
                   const PassPlan &plan, const SweepHooks &hooks,
                   Tally *tally) {
    std::vector<double> clocks;
    double clock_mhz = 0;
    for (std::size_t k = 0; k < surface->cells.size(); ++k) {
        if (!chosen[k]) continue;
        if (ends_early()) break;
        if (clocks.empty()) clocks.push_back(clock_mhz = core_of(hooks));
        Cell &cell = surface->cells[k];
        if ((hooks.stopped && hooks.stopped()) ||
            !measure_cell(&cell, &clock_mhz, plan, hooks))
            return false;
        clocks.push_back(clock_mhz);
        ++tally->done;
        if (hooks.progress)
            hooks.progress(tally->done, tally->planned, phase(),
                           cell.size_bytes, cell.stride);
    }
    if (!clocks.empty()) {
        auto [lo, hi] = std::minmax_element(clocks.begin(), clocks.end());
        surface->clocks.push_back({median_of(clocks), *lo, *hi});
    }
    return true;
}

double now_of(const SweepHooks &hooks) {
    return hooks.now_seconds ? hooks.now_seconds() : 0.0;
}

// Whole rounds over the grid while round_wanted says so, the one past the
// repeat ended early at the duration; the measurements planned follow the
// rounds the time so far makes expected.
bool run_rounds(Surface *surface, const PassPlan &plan,
                const SweepHooks &hooks,
                const std::function<double()> &elapsed, Tally *tally) {
    const std::size_t count = surface->cells.size();
    const std::vector<bool> all(count, true);
    for (int round = 0; round_wanted(round, plan.repeat,
                                     plan.duration_seconds, elapsed());
         ++round) {
        if (round > 0)
            tally->planned = std::max(
                tally->done + 1,
                static_cast<long long>(count) *
                    expected_rounds(plan.repeat, plan.duration_seconds,
                                    elapsed() / round));
        const auto phase = [&] {
            return round_phase(round, plan.repeat, plan.duration_seconds);
        };
        const auto ends_early = [&] {
            return round_ends_early(round, plan.repeat, plan.duration_seconds,
                                    elapsed());
        };
        surface->rounds = round + 1;
        if (!measure_round(surface, all, phase, ends_early, plan, hooks,
                           tally))
            return false;
    }
    tally->planned = tally->done;
    return true;
}

// Rounds over the cells whose passes disagree, interleaved, until each has
// settled or reached the cap.
bool remeasure(Surface *surface, const PassPlan &plan,
               const SweepHooks &hooks, Tally *tally) {
    const std::size_t count = surface->cells.size();
    std::vector<bool> remeasured(count, false);
    bool complete = true;
    while (complete) {
        std::vector<bool> pending(count, false);
        long long more = 0;
        for (std::size_t k = 0; k < count; ++k)
            if (needs_more(surface->cells[k], plan)) {
                pending[k] = remeasured[k] = true;
                ++more;
            }
        if (more == 0) break;
        tally->planned = tally->done + more;
        const std::string phase = "again: " + counted(more, "cell", "cells");
        complete = measure_round(
            surface, pending, [&] { return phase; }, [] { return false; },
            plan, hooks, tally);
    }
    surface->remeasured = static_cast<int>(
        std::count(remeasured.begin(), remeasured.end(), true));
    return complete;
}

// The passes a cell reports: all, or of a cell with two speeds those of
// the speed it reports.
std::vector<const Pass *> reported_passes(const Cell &cell, Better better) {
    std::vector<const Pass *> chosen;
    for (const Pass &p : cell.passes)
        if (!cell.modes || of_reported_speed(*cell.modes, p.in_unit, better))
            chosen.push_back(&p);
    return chosen;
}

// The figure of one field of the reported passes, by the rule of the
// figure: its MB/s in the direction of MB/s, a time in that of a time.
double field_figure(const std::vector<const Pass *> &passes,
                    double Pass::*field, Better better) {
    std::vector<double> values;
    for (const Pass *p : passes) values.push_back(p->*field);
    return passes_figure_of(values, better);
}

void summarize_figures(Cell *cell, const PassPlan &plan, Better better) {
    const std::vector<double> figures = figures_of(*cell);
    std::vector<double> cycles, core;
    for (const Pass &p : cell->passes) cycles.push_back(p.min_cycles);
    cell->modes = two_modes_of(figures, cycles, plan.counter_step_cycles);
    const std::vector<const Pass *> chosen = reported_passes(*cell, better);
    for (const Pass *p : chosen) core.push_back(p->core_mhz);
    cell->figure =
        reported_figure_of(figures, cycles, better, plan.counter_step_cycles);
    cell->median = median_of(figures);
    cell->spread = spread_of(figures);
    cell->mb_s = field_figure(chosen, &Pass::mb_s, Better::higher);
    cell->bytes_per_cycle =
        field_figure(chosen, &Pass::bytes_per_cycle, Better::higher);
    cell->median_core_mhz = median_of(core);
    cell->ns_per_load = field_figure(chosen, &Pass::ns_per_load, Better::lower);
    cell->cycles_per_load =
        field_figure(chosen, &Pass::cycles_per_load, Better::lower);
    cell->loads_per_sample = cell->passes.empty() ? 0 : cell->passes[0].loads;
}

}  // namespace

Surface make_surface(int threads, const std::vector<std::int64_t> &sizes,
                     const std::vector<int> &strides) {
    Surface s;
    s.threads = threads;
    s.sizes = sizes;
    s.strides = strides;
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
    const double start = now_of(hooks);
    const auto elapsed = [&] { return now_of(hooks) - start; };
    Tally tally{static_cast<long long>(surface->cells.size()) * plan.repeat,
                0};
    bool complete = run_rounds(surface, plan, hooks, elapsed, &tally) &&
                    remeasure(surface, plan, hooks, &tally);
    surface->seconds = elapsed();
    const Better better = surface->kernel->measures == Measures::latency
                              ? Better::lower
                              : Better::higher;
    for (Cell &cell : surface->cells) summarize_cell(&cell, plan, better);
    return complete;
}

void summarize_cell(Cell *cell, const PassPlan &plan, Better better) {
    summarize_figures(cell, plan, better);
    const std::vector<double> figures = figures_of(*cell);
    cell->samples = 0;
    cell->min_cycles = cell->passes.empty() ? 0 : cell->passes[0].min_cycles;
    std::size_t converged = 0;
    for (const Pass &p : cell->passes) {
        cell->samples += p.samples;
        converged += p.converged;
        cell->min_cycles = std::min(cell->min_cycles, p.min_cycles);
    }
    // A few passes converge only all together; of many, a minute's worth,
    // one pass cut by its time limit in a slow spell would otherwise mark
    // every cell, so half of them do.
    const std::size_t n = cell->passes.size();
    cell->converged = n > 0 && (many_passes(n) ? 2 * converged >= n
                                               : converged == n);
    cell->settled = settled_within(figures, plan.repeat, plan.spread);
    cell->credited_bytes =
        cell->passes.empty() ? 0 : cell->passes[0].credited_bytes;
}

std::vector<std::int64_t> halving_sizes(std::int64_t max_bytes,
                                        std::int64_t min_bytes) {
    std::vector<std::int64_t> sizes;
    for (std::int64_t s = max_bytes; s >= min_bytes; s /= 2) sizes.push_back(s);
    return sizes;
}
