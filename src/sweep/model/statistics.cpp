// Median, spread and agreement of a cell's figures.
#include "sweep/model/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>

namespace {

// Two speeds: each holds at least this many passes and this share of
// them, and the gap between them is at least this share of the lower and
// this many times each group's own middle half.
constexpr std::size_t least_mode_passes = 2;
constexpr double least_mode_share = 0.1;
constexpr double least_mode_gap = 0.2;
constexpr double gap_over_mode_width = 3.0;
// A read of a few hundred cycles shows one counter step (27 counter
// cycles here) as a gap of a fifth and more: the 16k cells at strides 10
// to 15 read at two neighbouring steps, the truth between them. Two
// speeds lie further apart than a few such steps (128 cycles were the
// rule for steps of 27); the L1-sized cell that read at L1 or at L2
// speed did by over 600.
constexpr double least_mode_gap_steps = 5;

// Many passes report the figure a fifth of them reach: on a shared
// machine a pass is slowed far more often than not, so the median of a
// minute's passes follows how busy the machine was (the L3 rows, shared
// with other tenants, differed by a quarter between runs), while the
// fastest pass creeps upwards with the passes in the smallest working
// sets, where one counter step is several per cent of a read and a pass
// of fewer steps is luck, not the hardware: above the median by 10 % in
// 200 passes and 12 % in 1000 at 32k here, where the fifth's figure
// stayed 1.5 % above it. At least two passes must reach it, so no single
// pass sets a cell's figure.
constexpr std::size_t reaching_share_inverse = 5;
constexpr std::size_t least_reaching_passes = 2;

// (q75 - q25) / median of sorted figures, by index: the full spread for
// two or three.
double middle_half_spread(const std::vector<double> &sorted) {
    const std::size_t n = sorted.size();
    double q25 = sorted[n / 4], q75 = sorted[std::min(n - 1, 3 * n / 4)];
    if (n < 4) q25 = sorted.front(), q75 = sorted.back();
    double m = median_of(sorted);
    return m > 0 ? (q75 - q25) / m : 0.0;
}

// Whether the passes below split and those at or above it took counter
// cycles more than a few counter steps apart (their medians): the lower
// throughputs took more cycles, the lower times fewer, so either way.
bool steps_apart(const std::vector<double> &figures,
                 const std::vector<double> &cycles, double split,
                 double step_cycles) {
    std::vector<double> below, above;
    for (std::size_t k = 0; k < figures.size(); ++k)
        (figures[k] < split ? below : above).push_back(cycles[k]);
    return std::fabs(median_of(below) - median_of(above)) >
           least_mode_gap_steps * step_cycles;
}

}  // namespace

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

std::optional<TwoModes> two_modes_of(const std::vector<double> &given,
                                     const std::vector<double> &cycles,
                                     double step_cycles) {
    const std::size_t n = given.size();
    const std::size_t least = std::max<std::size_t>(
        least_mode_passes, static_cast<std::size_t>(std::ceil(
                               least_mode_share * static_cast<double>(n))));
    if (n < 2 * least) return std::nullopt;
    std::vector<double> figures = given;
    std::sort(figures.begin(), figures.end());
    std::size_t cut = 0;
    double widest = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (figures[i - 1] > 0 && figures[i] / figures[i - 1] - 1 > widest) {
            widest = figures[i] / figures[i - 1] - 1;
            cut = i;
        }
    if (cut < least || n - cut < least || widest < least_mode_gap)
        return std::nullopt;
    std::vector<double> low(figures.begin(), figures.begin() + cut),
        high(figures.begin() + cut, figures.end());
    if (widest < gap_over_mode_width * middle_half_spread(low) ||
        widest < gap_over_mode_width * middle_half_spread(high))
        return std::nullopt;
    if (cycles.size() == n && !steps_apart(given, cycles, figures[cut], step_cycles))
        return std::nullopt;
    return TwoModes{median_of(low), median_of(high),
                    static_cast<double>(cut) / static_cast<double>(n),
                    figures[cut]};
}

bool many_passes(std::size_t n) {
    return n / reaching_share_inverse >= least_reaching_passes;
}

double passes_figure_of(std::vector<double> figures, Better better) {
    if (!many_passes(figures.size())) return median_of(figures);
    const std::size_t reaching = figures.size() / reaching_share_inverse;
    if (better == Better::higher)
        std::sort(figures.begin(), figures.end(), std::greater<double>());
    else
        std::sort(figures.begin(), figures.end());
    return figures[reaching - 1];
}

bool of_reported_speed(const TwoModes &modes, double f, Better better) {
    // Of two equal shares the slower: the lower throughput, the longer time.
    const bool higher_reported =
        modes.low_share < 0.5 ||
        (modes.low_share == 0.5 && better == Better::lower);
    return (f >= modes.split) == higher_reported;
}

double reported_figure_of(const std::vector<double> &figures,
                          const std::vector<double> &cycles, Better better,
                          double step_cycles) {
    std::optional<TwoModes> modes = two_modes_of(figures, cycles, step_cycles);
    if (!modes) return passes_figure_of(figures, better);
    std::vector<double> chosen;
    for (double f : figures)
        if (of_reported_speed(*modes, f, better)) chosen.push_back(f);
    return passes_figure_of(chosen, better);
}
