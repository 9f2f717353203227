// The sweep's run: a team per thread count, the grid loop over it with the
// team's measurement and the progress line, and the result at the end.
#include "sweep/run.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <sstream>

#include "measure/measure.h"
#include "sweep/formats.h"
#include "sweep/labels.h"
#include "sweep/output.h"
#include "sweep/progress.h"
#include "sweep/signals.h"
#include "sweep/team.h"
#include "sweep/warning.h"
#include "talvoren/clock.h"

namespace {

// The whole run's progress: cells of earlier surfaces, planned cells of
// later ones, and the start.
struct Progress {
    long long done_before = 0, planned_after = 0;
    std::chrono::steady_clock::time_point start;
};

// One cell on the current team: the table's measurement for one thread,
// the shared window for more; nothing when a stop cut it short.
std::optional<Pass> measure_team_cell(int threads, double rate_mhz,
                                      std::int64_t size_bytes, int stride) {
    team_set_cell(size_bytes / elem_bytes, stride);
    Measurement m = team_measure();
    if (m.cut_short) return std::nullopt;
    Pass p;
    p.min_cycles = m.min_cycles;
    p.mb_s = credited_mb_s(team_credited_bytes(threads, size_bytes, stride),
                           m.min_cycles, rate_mhz);
    p.samples = m.samples;
    p.converged = m.converged;
    return p;
}

// The grid loop's hooks for a team of n: its measurement, the core clock,
// the stop signal, and the progress line over the whole run, which learns
// in *surface_done how many measurements this surface has made.
SweepHooks team_hooks(int n, const SweepRecord &record,
                      const Progress &run, long long *surface_done) {
    SweepHooks hooks;
    const double used_mhz = record.used_mhz, counter_mhz = record.counter_mhz;
    hooks.measure = [n, used_mhz](std::int64_t size, int stride) {
        return measure_team_cell(n, used_mhz, size, stride);
    };
    hooks.core_mhz = [counter_mhz] { return measure_core_mhz(counter_mhz); };
    hooks.stopped = [] { return stop_signal_caught() != 0; };
    hooks.progress = [n, &run, surface_done](long long done, long long planned,
                                             const std::string &phase,
                                             std::int64_t size, int stride) {
        double elapsed = std::chrono::duration<double>(
                             std::chrono::steady_clock::now() - run.start)
                             .count();
        *surface_done = done;
        progress_show(progress_line(
            run.done_before + done,
            run.done_before + planned + run.planned_after,
            counted(n, "thread", "threads") + ", " + phase + ", " +
                cell_label(size, stride),
            elapsed));
    };
    return hooks;
}

}  // namespace

void start_record(SweepRecord *record, const SweepOptions &options) {
    record->settings = options;
    record->version = TALVOREN_VERSION;
    record->kernel = kernel_text();
    record->transparent_hugepages = transparent_hugepages_text();
    record->started = utc_now_text();
    record->read_mhz = mhz(0);
    record->counter_mhz = tsc_mhz();
    record->used_mhz = table_rate_mhz(record->read_mhz, record->counter_mhz);
}

std::string run_sweep(const Plan &plan, const SweepOptions &options,
                      SweepRecord *record) {
    const std::size_t cells = plan.sizes.size() * options.strides.size();
    record->planned_cells = plan.counts.size() * cells;
    PassPlan passes{options.repeat, options.max_repeat, options.spread,
                    options.unit == Unit::bytes_per_cycle};
    Progress run{0, 0, std::chrono::steady_clock::now()};
    progress_enable(!options.quiet);
    for (std::size_t i = 0; i < plan.counts.size() && !stop_signal_caught();
         ++i) {
        int n = plan.counts[i];
        Surface surface = make_surface(n, plan.sizes, options.strides);
        surface.placement.assign(plan.order.begin(), plan.order.begin() + n);
        std::vector<int> cpus;
        for (const Pu &pu : surface.placement) cpus.push_back(pu.cpu);
        std::string e = team_start(cpus, options.max_size_bytes);
        if (!e.empty()) return e;
        run.planned_after = static_cast<long long>(
            cells * options.repeat * (plan.counts.size() - i - 1));
        long long surface_done = 0;
        bool complete = run_surface(
            &surface, passes, team_hooks(n, *record, run, &surface_done));
        run.done_before += surface_done;
        team_stop();
        record->surfaces.push_back(surface);
        if (!complete) break;
    }
    return "";
}

int write_result(SweepRecord *record, int stop_signal) {
    progress_erase();
    record->finished = utc_now_text();
    record->interrupted = stop_signal != 0;
    std::ostringstream text;
    write_record(text, *record);
    hold_stop_signals();
    std::string e = output_write(text.str());
    release_stop_signals();
    if (!e.empty()) return complain(exit_failure, e);
    if (record->interrupted) return exit_signal_base + stop_signal;
    std::string warning = trust_warning(record->surfaces);
    if (warning.empty()) return exit_ok;
    complain(exit_ok, warning);
    return record->settings.strict ? exit_unsettled : exit_ok;
}

std::string utc_now_text() {
    std::time_t now = std::time(nullptr);
    std::tm tm;
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}
