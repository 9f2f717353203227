// The statistics of a cell's passes: median, spread, and whether enough of
// them agree.
#ifndef TALVOREN_SWEEP_STATISTICS_H
#define TALVOREN_SWEEP_STATISTICS_H

#include <cstddef>
#include <optional>
#include <vector>

// Median of the figures (the mean of the middle two for an even count);
// 0 for none.
double median_of(std::vector<double> figures);

// (max - min) / median; 0 for fewer than two figures.
double spread_of(const std::vector<double> &figures);

// Whether some n of the figures agree within spread: the cell's passes
// settle when, outliers aside, n of them say the same. Always true for n
// of 1 or fewer.
bool settled_within(std::vector<double> figures, int n, double spread);

// Which way a figure improves: a throughput upwards, a latency (a time)
// downwards. The figure of many passes and the tie between two speeds are
// taken in that direction.
enum class Better { higher, lower };

// The counter's step in counter cycles assumed where none was measured:
// the smallest nonzero difference of two successive readings here (a
// KVM guest on Zen 5, bench/timing_bench).
constexpr double assumed_counter_step_cycles = 27;

// A cell whose passes read at two speeds: the median of each group and
// the share of the passes at the lower one.
struct TwoModes {
    double low = 0, high = 0;
    double low_share = 0;
    double split = 0;  // figures at or above it belong to the higher
};

// The two speeds of figures that fall into two tight groups far apart,
// or nothing: at least two passes and a tenth of them in each, split at
// the widest gap between neighbours, which must be at least a fifth of
// the lower one and three times as wide as each group's own middle half;
// with cycles (each figure's counter cycles, in the same order) the
// groups' cycles must also lie more than a few counter steps (of
// step_cycles) apart, whichever group took more.
std::optional<TwoModes> two_modes_of(
    const std::vector<double> &figures, const std::vector<double> &cycles = {},
    double step_cycles = assumed_counter_step_cycles);

// Whether n passes are many: ten or more, enough that a fifth of them is
// two passes.
bool many_passes(std::size_t n);

// The figure of many passes: the one that a fifth of them reach or beat
// in the direction better (the fastest fifth: the highest throughputs,
// the shortest times), once that fifth is two passes or more (ten passes
// and up); the median of fewer.
double passes_figure_of(std::vector<double> figures,
                        Better better = Better::higher);

// The figure a cell reports from its passes: passes_figure_of all of
// them, or for a cell with two speeds of those at the speed most of them
// read at (the slower of two equal shares), never a figure between them.
double reported_figure_of(const std::vector<double> &figures,
                          const std::vector<double> &cycles = {},
                          Better better = Better::higher,
                          double step_cycles = assumed_counter_step_cycles);

// The passes of the speed a cell with these modes reports: whether a pass
// of figure f belongs to it, the slower speed being the lower figure of a
// throughput and the higher of a time.
bool of_reported_speed(const TwoModes &modes, double f,
                       Better better = Better::higher);

#endif
