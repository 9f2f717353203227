// Latency under load: a team of one, the chaser, measured the one way
// every cell is, while loaders of their own run beside it.
#include "sweep/schedule/load_run.h"

#include <chrono>
#include <thread>

#include "kernels/chase_kernel.h"
#include "measure/measure.h"
#include "sweep/load/loaders.h"
#include "sweep/machine/stop_signals.h"
#include "sweep/report/progress.h"
#include "sweep/team/team.h"
#include "sweep/text/wording.h"

namespace {

using Clock = std::chrono::steady_clock;

// One point, after every loader has read a block at the pause: the
// chaser's fastest sample, and the loaders' bytes over the whole of the
// measurement it was chosen from.
std::optional<LoadPoint> measure_point(Team &chaser, const Loaders &load,
                                       const SweepRecord &record, int loaders,
                                       int pause) {
    LoadPoint p;
    p.loaders = loaders;
    p.pause_cycles = pause;
    p.core_mhz = measure_core_mhz(record.counter_mhz);
    double bytes = loaders_bytes(load);
    Clock::time_point start = Clock::now();
    Measurement m = team_measure(chaser);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (m.cut_short) return std::nullopt;
    p.load_mb_s = (loaders_bytes(load) - bytes) / seconds / 1e6;
    const std::int64_t elems = record.settings.max_size_bytes / elem_bytes;
    p.loads = chase_loads(elems, record.settings.strides.front(), 1);
    p.min_cycles = m.min_cycles;
    p.ns_per_load = ns_per_load(m.min_cycles, p.loads, record.used_mhz);
    p.cycles_per_load = cycles_of_ns(p.ns_per_load, p.core_mhz);
    p.samples = m.samples;
    p.converged = m.converged;
    return p;
}

void show_progress(const SweepRecord &record, int loaders, int pause,
                   Clock::time_point start) {
    progress_show(progress_line(
        static_cast<long long>(record.load_points.size()),
        static_cast<long long>(record.planned_points),
        "under load, " + counted(loaders, "loader", "loaders") + ", pause " +
            std::to_string(pause),
        std::chrono::duration<double>(Clock::now() - start).count()));
}

// Every pause with n loaders; false when a stop came.
bool measure_loaded(Team &chaser, Loaders &load, SweepRecord *record,
                    const SweepOptions &o, int n, Clock::time_point start) {
    for (int pause : o.latency.load_pauses) {
        if (stop_signal_caught()) return false;
        loaders_set_pause(load, pause);
        while (!loaders_all_paced(load) && !stop_signal_caught())
            std::this_thread::yield();
        show_progress(*record, n, pause, start);
        std::optional<LoadPoint> p = measure_point(chaser, load, *record, n, pause);
        if (!p) return false;
        for (int k = 0; k < n; ++k) p->cpus.push_back(record->load.placement.loaders[k].cpu);
        record->load_points.push_back(*p);
    }
    return true;
}

}  // namespace

std::string run_load(const Plan &plan, const SweepOptions &options,
                     SweepRecord *record) {
    record->under_load = true;
    record->load = plan.load;
    record->planned_points = 1 + plan.load.counts.size() * options.latency.load_pauses.size();
    progress_enable(!options.quiet);
    const Clock::time_point start = Clock::now();
    Team chaser;
    std::string e = team_start(chaser, {plan.load.placement.chaser.cpu},
                               options.max_size_bytes, options.latency.pages);
    if (!e.empty()) return e;
    record->chaser_huge_share = team_huge_shares(chaser).front();
    team_set_kernel(chaser, kernel_named("chase"));
    team_set_chain(chaser, options.latency.order, options.latency.seed);
    team_set_cell(chaser, options.max_size_bytes / elem_bytes,
                  options.strides.front(), 1);
    Loaders load;
    show_progress(*record, 0, 0, start);
    std::optional<LoadPoint> alone = measure_point(chaser, load, *record, 0, 0);
    if (alone) record->load_points.push_back(*alone);
    std::vector<int> cpus;
    for (const Pu &pu : plan.load.placement.loaders) cpus.push_back(pu.cpu);
    for (std::size_t i = 0; alone && e.empty() && i < plan.load.counts.size(); ++i) {
        const int n = plan.load.counts[i];
        e = loaders_start(load, std::vector<int>(cpus.begin(), cpus.begin() + n),
                          options.max_size_bytes, options.latency.pages,
                          *plan.load.kernel);
        if (!e.empty()) break;
        bool complete = measure_loaded(chaser, load, record, options, n, start);
        loaders_stop(load);
        if (!complete) break;
    }
    team_stop(chaser);
    return e;
}
