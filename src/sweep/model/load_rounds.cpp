// The rounds under load: the points, the order each round reads them in,
// each point's figures from its rounds, and where the curve falls.
#include "sweep/model/load_rounds.h"

#include <algorithm>

#include "sweep/model/statistics.h"
#include "sweep/text/wording.h"

namespace {

// The point of these loaders and pause, or null.
const LoadPoint *point_at(const std::vector<LoadPoint> &points, int loaders,
                          int pause) {
    // With 0 loaders the pause is ignored, so the chaser alone matches whatever pause is asked
    // for.
    for (const LoadPoint &p : points)
        if (p.loaders == loaders && (loaders == 0 || p.pause_cycles == pause))
            return &p;
    return nullptr;
}

// The smallest of values above v, or -1 when there is none.
int next_above(const std::vector<int> &values, int v) {
    // -1 doubles as "none yet", which works because pauses are not negative. For {0, 400, 100} and
    // v = 0, next becomes 400, then 100.
    int next = -1;
    for (int x : values)
        if (x > v && (next < 0 || x < next)) next = x;
    return next;
}

// The largest of values below v (none: -1).
int next_below(const std::vector<int> &values, int v) {
    int next = -1;
    for (int x : values)
        if (x < v && x > next) next = x;
    return next;
}

// The points of lighter load beside p (see mark_load_falls).
std::vector<const LoadPoint *> lighter_than(const std::vector<LoadPoint> &points,
                                            const LoadPoint &p) {
    std::vector<int> pauses, counts;
    // Each loaded point adds its pause and its count, so both lists hold repeats; the strict
    // comparisons in next_above and next_below make these harmless.
    for (const LoadPoint &q : points)
        if (q.loaders > 0) {
            pauses.push_back(q.pause_cycles);
            counts.push_back(q.loaders);
        }
    const int longer = next_above(pauses, p.pause_cycles);
    const int fewer = next_below(counts, p.loaders);
    // With counts 1, 2, 8 and pauses 0, 100, 400, the point of 2 loaders at 0 is held against 2 at
    // 100 and 1 at 0; that of 8 at 400 against the chaser alone and 2 at 400.
    std::vector<const LoadPoint *> lighter = {
        longer < 0 ? point_at(points, 0, 0)
                   : point_at(points, p.loaders, longer)};
    if (fewer > 0) lighter.push_back(point_at(points, fewer, p.pause_cycles));
    return lighter;
}

}  // namespace

// The member pointer lets one loop serve any double field of a reading; loads, samples and
// converged have other types, so summarize_load_point handles them itself.
std::vector<double> load_round_figures(const LoadPoint &p,
                                       double LoadReading::*figure) {
    std::vector<double> v;
    for (const LoadReading &r : p.readings) v.push_back(r.*figure);
    return v;
}

std::vector<LoadPoint> load_points_planned(const std::vector<int> &counts,
                                           const std::vector<int> &pauses) {
    // The one default point, with 0 loaders, is the chaser alone; load_round_order relies on it
    // being at index 0.
    std::vector<LoadPoint> points(1);
    for (int n : counts)
        for (int pause : pauses) {
            LoadPoint p;
            p.loaders = n;
            p.pause_cycles = pause;
            points.push_back(p);
        }
    return points;
}

std::vector<std::size_t> load_round_order(const std::vector<int> &counts,
                                          const std::vector<int> &pauses,
                                          int round) {
    std::vector<std::size_t> order;
    // For 2 counts and 2 pauses an even round gives 0 1 2 3 4 and an odd one 0 4 3 2 1. Index 0
    // goes in after the reversal, or odd rounds would end with it.
    for (std::size_t i = 1; i <= counts.size() * pauses.size(); ++i)
        order.push_back(i);
    if (round % 2 == 1) std::reverse(order.begin(), order.end());
    order.insert(order.begin(), 0);
    return order;
}

void summarize_load_point(LoadPoint *p) {
    // Without readings, min_element below would return end(), which must not be dereferenced.
    if (p->readings.empty()) return;
    std::vector<double> ns = load_round_figures(*p, &LoadReading::ns_per_load);
    // Every figure takes its own median, so two figures may stem from different rounds. Rounds of
    // 160, 183 and 165 ns give 165, a range of 160 to 183 and a spread of 23/165, about 0.14.
    p->ns_per_load = median_of(ns);
    p->cycles_per_load = median_of(load_round_figures(*p, &LoadReading::cycles_per_load));
    p->load_mb_s = median_of(load_round_figures(*p, &LoadReading::load_mb_s));
    p->min_cycles = median_of(load_round_figures(*p, &LoadReading::min_cycles));
    p->core_mhz = median_of(load_round_figures(*p, &LoadReading::core_mhz));
    p->ns_min = *std::min_element(ns.begin(), ns.end());
    p->ns_max = *std::max_element(ns.begin(), ns.end());
    p->spread = spread_of(ns);
    p->loads = p->readings.front().loads;
    // Reset first, so that summarizing again after another round does not count samples twice.
    p->samples = 0;
    p->converged = true;
    for (const LoadReading &r : p->readings) {
        p->samples += r.samples;
        p->converged = p->converged && r.converged;
    }
}

// Needs summarize_load_point run on each point with readings, since it compares ns_max and ns_min.
// A point at 157-167 ns beside a lighter one at 182-186 is marked, as 167 < 182; equal bounds are
// not.
void mark_load_falls(std::vector<LoadPoint> *points) {
    for (LoadPoint &p : *points) {
        p.below_lighter_load = false;
        if (p.loaders == 0 || p.readings.empty()) continue;
        for (const LoadPoint *q : lighter_than(*points, p))
            if (q && !q->readings.empty() && p.ns_max < q->ns_min)
                p.below_lighter_load = true;
    }
}

namespace {

// "1 loader at pause 400", or "the chaser alone".
std::string point_name(const LoadPoint &p) {
    if (p.loaders == 0) return "the chaser alone";
    return counted(p.loaders, "loader", "loaders") + " at pause " +
           std::to_string(p.pause_cycles);
}

// The names of the points keep holds for, one list.
std::string points_text(const std::vector<LoadPoint> &points,
                        bool (*keep)(const LoadPoint &)) {
    std::string text;
    for (const LoadPoint &p : points)
        if (keep(p)) text += (text.empty() ? "" : ", ") + point_name(p);
    return text;
}

}  // namespace

std::string load_falls_text(const std::vector<LoadPoint> &points) {
    return points_text(points, [](const LoadPoint &p) {
        return p.below_lighter_load;
    });
}

std::string load_unconverged_text(const std::vector<LoadPoint> &points) {
    return points_text(points, [](const LoadPoint &p) {
        // An unread point still has converged false, so without the first test it would be listed
        // too.
        return !p.readings.empty() && !p.converged;
    });
}
