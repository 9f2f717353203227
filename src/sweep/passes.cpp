// The grid loop: whole passes first, so a slow stretch of the machine hits
// many cells once instead of a few cells every time; then rounds over the
// cells that disagree, interleaved, until they settle or reach the cap.
#include "sweep/passes.h"

#include <algorithm>

namespace {

bool needs_more(const Cell &cell, const PassPlan &plan) {
    return static_cast<int>(cell.passes.size()) < plan.max_repeat &&
           !settled_within(figures_of(cell), plan.repeat, plan.spread);
}

}  // namespace

std::vector<double> figures_of(const Cell &cell) {
    std::vector<double> f;
    for (const Pass &p : cell.passes) f.push_back(p.figure);
    return f;
}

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
    const std::size_t width = surface->strides.size();
    long long planned = static_cast<long long>(surface->cells.size()) *
                        plan.repeat;
    long long done = 0;
    std::vector<bool> extra(surface->cells.size(), false);

    // Measures the chosen cells once each, row by row, with the core clock
    // read before every row that has one.
    auto round = [&](const std::vector<bool> &chosen,
                     const std::string &phase) {
        std::vector<double> row_clocks;
        for (std::size_t row = 0; row < surface->sizes.size(); ++row) {
            bool any = false;
            for (std::size_t j = 0; j < width; ++j)
                any = any || chosen[row * width + j];
            if (!any) continue;
            double core = hooks.core_mhz ? hooks.core_mhz() : 0.0;
            row_clocks.push_back(core);
            for (std::size_t j = 0; j < width; ++j) {
                std::size_t k = row * width + j;
                if (!chosen[k]) continue;
                if (hooks.stopped && hooks.stopped()) return false;
                Cell &cell = surface->cells[k];
                std::optional<Pass> measured =
                    hooks.measure(cell.size_bytes, cell.stride);
                if (!measured) return false;
                Pass &p = *measured;
                p.core_mhz = core;
                p.bytes_per_cycle = core > 0 ? p.mb_s / core : 0.0;
                p.figure = plan.per_cycle ? p.bytes_per_cycle : p.mb_s;
                cell.passes.push_back(p);
                ++done;
                if (hooks.progress)
                    hooks.progress(done, planned, phase, cell.size_bytes,
                                   cell.stride);
            }
        }
        if (!row_clocks.empty()) {
            auto [lo, hi] =
                std::minmax_element(row_clocks.begin(), row_clocks.end());
            surface->clocks.push_back({median_of(row_clocks), *lo, *hi});
        }
        return true;
    };

    bool complete = true;
    std::vector<bool> all(surface->cells.size(), true);
    for (int pass = 0; pass < plan.repeat && complete; ++pass)
        complete = round(all, "pass " + std::to_string(pass + 1) + "/" +
                                  std::to_string(plan.repeat));
    while (complete) {
        std::vector<bool> pending(surface->cells.size(), false);
        long long more = 0;
        for (std::size_t k = 0; k < surface->cells.size(); ++k)
            if (needs_more(surface->cells[k], plan)) {
                pending[k] = extra[k] = true;
                ++more;
            }
        if (more == 0) break;
        planned = done + more;
        complete = round(pending, "again: " + std::to_string(more) +
                                      (more == 1 ? " cell" : " cells"));
    }
    surface->remeasured = static_cast<int>(
        std::count(extra.begin(), extra.end(), true));
    for (Cell &cell : surface->cells) summarize_cell(&cell, plan);
    return complete;
}

double median_of(std::vector<double> figures) {
    if (figures.empty()) return 0.0;
    std::sort(figures.begin(), figures.end());
    std::size_t n = figures.size();
    return n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
}

double spread_of(const std::vector<double> &figures) {
    if (figures.size() < 2) return 0.0;
    auto [lo, hi] = std::minmax_element(figures.begin(), figures.end());
    double m = median_of(figures);
    return m > 0 ? (*hi - *lo) / m : 0.0;
}

bool settled_within(std::vector<double> figures, int n, double spread) {
    if (n <= 1) return !figures.empty();
    if (static_cast<int>(figures.size()) < n) return false;
    std::sort(figures.begin(), figures.end());
    for (std::size_t i = 0; i + n <= figures.size(); ++i) {
        std::vector<double> window(figures.begin() + i,
                                   figures.begin() + i + n);
        if (spread_of(window) <= spread) return true;
    }
    return false;
}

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
    cell->min_cycles = cell->passes.empty() ? 0 : cell->passes[0].min_cycles;
    for (const Pass &p : cell->passes) {
        cell->samples += p.samples;
        cell->converged = cell->converged && p.converged;
        cell->min_cycles = std::min(cell->min_cycles, p.min_cycles);
    }
    cell->settled = settled_within(figures, plan.repeat, plan.spread);
}

std::vector<std::int64_t> halving_sizes(std::int64_t max_bytes,
                                        std::int64_t min_bytes) {
    std::vector<std::int64_t> sizes;
    for (std::int64_t s = max_bytes; s >= min_bytes; s /= 2) sizes.push_back(s);
    return sizes;
}
