// Latency under load: a team of one, the chaser, measured the one way
// every cell is, while loaders of their own run beside it.
#include "sweep/schedule/load_run.h"

#include <chrono>
#include <thread>

#include "kernels/chase_kernel.h"
#include "measure/measure.h"
#include "sweep/model/load_rounds.h"
#include "sweep/load/loaders.h"
#include "sweep/machine/stop_signals.h"
#include "sweep/report/progress.h"
#include "sweep/team/team.h"
#include "sweep/text/wording.h"

namespace {

using Clock = std::chrono::steady_clock;

// One round's reading of a point, after every loader has read a block at
// the pause: the chaser's fastest sample, and the loaders' bytes over the
// whole of the measurement it was chosen from. The rounds share
// --cell-time: a reading samples at most its share once it has its best
// samples, so three rounds take about the time one point once took.
std::optional<LoadReading> read_point(Team &chaser, const Loaders &load,
                                      const SweepRecord &record) {
    LoadReading r;
    r.core_mhz = measure_core_mhz(record.counter_mhz);
    const CellLimit limit{record.settings.cell_time_seconds /
                              record.settings.repeat,
                          steady_seconds};
    double bytes = loaders_bytes(load);
    Clock::time_point start = Clock::now();
    Measurement m = team_measure(chaser, &limit);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (m.cut_short) return std::nullopt;
    r.load_mb_s = (loaders_bytes(load) - bytes) / seconds / 1e6;
    const std::int64_t elems = record.settings.max_size_bytes / elem_bytes;
    r.loads = chase_loads(elems, record.settings.strides.front(), 1);
    r.min_cycles = m.min_cycles;
    r.ns_per_load = ns_per_load(m.min_cycles, r.loads, record.used_mhz);
    r.cycles_per_load = cycles_of_ns(r.ns_per_load, r.core_mhz);
    r.samples = m.samples;
    r.converged = m.converged;
    return r;
}

// The readings taken so far, and the progress line that shows them.
struct LoadProgress {
    long long done = 0, planned = 0;
    Clock::time_point start;
    ProgressLine line;
};

void show_progress(LoadProgress *progress, int round, int rounds,
                   const LoadPoint &p) {
    progress_show(&progress->line, progress_line(
        progress->done++, progress->planned,
        "round " + std::to_string(round + 1) + "/" + std::to_string(rounds) +
            ", under load, " + counted(p.loaders, "loader", "loaders") +
            ", pause " + std::to_string(p.pause_cycles),
        std::chrono::duration<double>(Clock::now() - progress->start).count()));
}

// Reads the point with its loaders running (none for the chaser alone)
// at its pause; false when a stop came.
bool read_into(Team &chaser, Loaders &load, LoadPoint *p,
               const SweepRecord &record) {
    if (p->loaders > 0) {
        loaders_set_pause(load, p->pause_cycles);
        while (!loaders_all_paced(load) && !stop_signal_caught())
            std::this_thread::yield();
    }
    if (stop_signal_caught()) return false;
    std::optional<LoadReading> r = read_point(chaser, load, record);
    if (!r) return false;
    p->readings.push_back(*r);
    return true;
}

// One round over every point in its order, the loaders of a count started
// before its first point and stopped after its last. Returns what went
// wrong (a loader that could not start), or ""; *stopped after a stop.
std::string load_round(Team &chaser, const Topology &topology,
                       SweepRecord *record, const SweepOptions &o, int round,
                       LoadProgress *progress, bool *stopped) {
    const LoadRunPlan &plan = record->load;
    std::vector<int> cpus;
    for (const Pu &pu : plan.placement.loaders) cpus.push_back(pu.cpu);
    Loaders load;
    int running = 0;
    std::string e;
    for (std::size_t i : load_round_order(plan.counts, o.latency.load_pauses, round)) {
        LoadPoint &p = record->load_points[i];
        if (p.loaders != running) {
            if (running > 0) loaders_stop(load);
            running = 0;
            e = loaders_start(
                load, topology,
                std::vector<int>(cpus.begin(), cpus.begin() + p.loaders),
                o.max_size_bytes, o.latency.pages, *plan.kernel);
            if (!e.empty()) break;
            running = p.loaders;
        }
        show_progress(progress, round, o.repeat, p);
        if (!read_into(chaser, load, &p, *record)) {
            *stopped = true;
            break;
        }
    }
    if (running > 0) loaders_stop(load);
    return e;
}

// The record's points from their rounds: figures, and where they fall;
// the points never read (a stop came first) left out.
void settle_load_points(SweepRecord *record) {
    std::vector<LoadPoint> &points = record->load_points;
    for (LoadPoint &p : points) summarize_load_point(&p);
    points.erase(std::remove_if(points.begin(), points.end(),
                                [](const LoadPoint &p) { return p.readings.empty(); }),
                 points.end());
    mark_load_falls(&points);
}

}  // namespace

std::string run_load(const Plan &plan, const SweepOptions &options,
                     SweepRecord *record) {
    record->under_load = true;
    record->load = plan.load;
    record->load_points = load_points_planned(plan.load.counts, options.latency.load_pauses);
    for (LoadPoint &p : record->load_points)
        for (int k = 0; k < p.loaders; ++k)
            p.cpus.push_back(plan.load.placement.loaders[k].cpu);
    record->planned_points = record->load_points.size();
    LoadProgress progress{0, static_cast<long long>(record->planned_points) * options.repeat,
                          Clock::now(), progress_on_terminal(!options.quiet)};
    Team chaser;
    std::string e = team_start(chaser, plan.topology,
                               {plan.load.placement.chaser.cpu},
                               options.max_size_bytes, options.latency.pages);
    if (!e.empty()) return e;
    record->chaser_huge_share = team_huge_shares(chaser).front();
    team_set_kernel(chaser, kernel_named("chase"));
    team_set_chain(chaser, options.latency.order, options.latency.seed);
    team_set_cell(chaser, options.max_size_bytes / elem_bytes,
                  options.strides.front(), 1);
    bool stopped = false;
    for (int round = 0; round < options.repeat && e.empty() && !stopped; ++round)
        e = load_round(chaser, plan.topology, record, options, round,
                       &progress, &stopped);
    team_stop(chaser);
    progress_erase(&progress.line);  // what comes next starts a clean line
    settle_load_points(record);
    return e;
}
