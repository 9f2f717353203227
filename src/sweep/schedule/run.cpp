// The sweep's run: a team per thread count, the grid loop over it with the
// team's measurement and the progress line, and the result at the end.
#include "sweep/schedule/run.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <sstream>

#include "arch/arch.h"
#include "kernels/chase_kernel.h"
#include "measure/measure.h"
#include "sweep/machine/conditions.h"
#include "sweep/machine/counter_skews.h"
#include "sweep/schedule/estimate.h"
#include "sweep/report/formats.h"
#include "sweep/report/pair_formats.h"
#include "sweep/text/wording.h"
#include "sweep/report/output.h"
#include "sweep/report/progress.h"
#include "sweep/machine/stop_signals.h"
#include "sweep/team/solo.h"
#include "sweep/team/team.h"
#include "sweep/report/warning.h"
#include "talvoren/clock.h"

namespace {

// The whole run's progress: cells of earlier surfaces, planned cells of
// later ones, the start, and the line that shows it.
struct Progress {
    long long done_before = 0, planned_after = 0;
    std::chrono::steady_clock::time_point start;
    ProgressLine line;
};

// What every cell of a run is measured by: the rate counter cycles turn
// into time at, the bound on a cell's time, and the least a sample moves
// for the counter's resolution.
struct CellRules {
    double rate_mhz = 0;
    CellLimit limit;
    std::int64_t sample_min_bytes = kernel_sample_min_bytes;
};

// A non-temporal store to a line still in a cache stays there: copy-nt at
// 32k read 53 bytes a core cycle after the 64k cell had left its lines in
// the L1, 24 after a cell of its own size, and a plain loop of its
// accesses 22 after its lines were evicted, 53 after its destination was
// read and 56-85 after the 64k copy (bench/nt_line_state). So such a
// kernel's cell starts with every thread's working set out of the caches,
// whatever ran before; its untimed call then leaves them as its samples do.
void start_uncached(const Team &team, const Kernel &kernel, int threads,
                    std::int64_t size_bytes) {
    if (!stores_non_temporal(kernel)) return;
    for (int t = 0; t < threads; ++t)
        cache_lines_evict(team_working_set(team, t),
                          static_cast<std::size_t>(size_bytes));
}

// The pass a cell's measurement makes: its bytes credited, and a latency
// kernel's time per load.
Pass credited_pass(const Kernel &kernel, const Measurement &m, int threads,
                   int passes, double rate_mhz, std::int64_t size_bytes,
                   int stride) {
    Pass p;
    p.min_cycles = m.min_cycles;
    p.credited_bytes =
        team_credited_bytes(kernel, threads, passes, size_bytes, stride);
    p.mb_s = credited_mb_s(p.credited_bytes, m.min_cycles, rate_mhz);
    p.samples = m.samples;
    p.converged = m.converged;
    if (kernel.measures == Measures::latency) {
        p.loads = chase_loads(size_bytes / elem_bytes, stride, passes);
        p.ns_per_load = ns_per_load(m.min_cycles, p.loads, rate_mhz);
    }
    return p;
}

// One cell on the current team: passes over one thread's working set
// timed around the call, the shared window for more, with every load and
// store of every thread credited; nothing when a stop cut it short, or
// (with *problem said) when the kernel's work does not hold after it.
// The untimed call before sampling runs the cell's own kernel, so a store
// kernel's first sample finds its lines as its later ones do.
std::optional<Pass> measure_team_cell(Team &team, const Kernel &kernel,
                                      int threads, const CellRules &rules,
                                      std::int64_t size_bytes, int stride,
                                      std::string *problem) {
    std::int64_t elems = size_bytes / elem_bytes;
    // A chase's sample, 2^16 dependent loads at the least, is long beside
    // the team's release already: the chase is one_pass.
    int passes = kernel_passes_per_sample(kernel, elems, stride,
                                          rules.sample_min_bytes);
    team_set_kernel(team, &kernel);
    team_set_cell(team, elems, stride, passes);
    team_prepare_cell(team);
    start_uncached(team, kernel, threads, size_bytes);
    // The scalar read on one thread is timed alone (team/solo.cpp).
    const bool solo = threads == 1 && &kernel == &default_kernel();
    SoloCell cell = solo_cell(team, elems, stride, passes);
    Measurement m = solo ? solo_measure(cell, &rules.limit)
                         : team_measure(team, &rules.limit);
    if (m.cut_short) return std::nullopt;
    // Once per cell, as STREAM validates its arrays: a figure of a kernel
    // that did not do its work is no figure.
    std::string fault = team_cell_fault(team);
    if (fault.empty() && solo) fault = solo_sum_fault(cell);
    if (!fault.empty()) {
        *problem = std::string(kernel.name) + " at " +
                   cell_label(size_bytes, stride) + ": " + fault +
                   "; its figure would count work it did not do, nothing "
                   "written";
        return std::nullopt;
    }
    return credited_pass(kernel, m, threads, passes, rules.rate_mhz,
                         size_bytes, stride);
}

// "2 threads", after the kernel unless it is the default: "read-avx2, 2
// threads".
std::string surface_label(const Kernel &kernel, int n) {
    std::string threads = counted(n, "thread", "threads");
    if (&kernel == &default_kernel()) return threads;
    return std::string(kernel.name) + ", " + threads;
}

// The grid loop's hooks for a team of n: its measurement, the core clock,
// the stop signal, and the progress line over the whole run, which learns
// in *surface_done how many measurements this surface has made.
SweepHooks team_hooks(Team &team, const Kernel &kernel, int n,
                      const SweepRecord &record, Progress *run,
                      long long *surface_done, std::string *problem) {
    SweepHooks hooks;
    const double used_mhz = record.used_mhz, counter_mhz = record.counter_mhz;
    const CellRules rules{
        used_mhz, {record.settings.cell_time_seconds, steady_seconds},
        sample_min_bytes(resolution_cycles(record.counter))};
    hooks.measure = [&team, &kernel, n, rules, problem](std::int64_t size,
                                                        int stride) {
        return measure_team_cell(team, kernel, n, rules, size, stride, problem);
    };
    hooks.now_seconds = steady_seconds;
    hooks.core_mhz = [counter_mhz] { return measure_core_mhz(counter_mhz); };
    hooks.stopped = [] { return stop_signal_caught() != 0; };
    const std::string label = surface_label(kernel, n);
    const double duration = record.settings.duration_seconds;
    hooks.progress = [label, run, surface_done, duration](long long done,
                                                long long planned,
                                                const std::string &phase,
                                                std::int64_t size, int stride) {
        double elapsed = std::chrono::duration<double>(
                             std::chrono::steady_clock::now() - run->start)
                             .count();
        *surface_done = done;
        progress_show(&run->line, progress_line(
            run->done_before + done,
            run->done_before + planned + run->planned_after,
            label + ", " + phase + ", " +
                cell_label(size, stride),
            elapsed, duration));
    };
    return hooks;
}

// What the surface's run showed: where its threads were found and their
// pages, and the ticks stolen from its CPUs since before.
void note_conditions(Surface *surface, const MachineInfo &machine,
                     const std::map<int, CpuTicks> &before,
                     const std::vector<int> &found_cpus,
                     const std::vector<int> &memory_nodes) {
    std::vector<int> cpus;
    for (const Pu &pu : surface->placement) cpus.push_back(pu.cpu);
    surface->conditions.ticks =
        ticks_between(before, cpu_ticks(system_root), cpus);
    surface->conditions.threads =
        threads_found(surface->placement, machine.numa_numbers,
                      found_cpus, memory_nodes);
    surface->conditions.hugepage_share =
        surface_hugepage_share(surface->huge_shares);
}

// One surface: its team started, the grid loop over it, the team stopped;
// *complete says whether it ran to its end. Returns what went wrong (a team
// that could not start, a kernel whose result did not hold), or "".
std::string measure_surface(Surface *surface, const Topology &topology,
                            const SweepOptions &options,
                            const PassPlan &passes, const SweepRecord &record,
                            Progress *run, bool *complete) {
    std::vector<int> cpus;
    for (const Pu &pu : surface->placement) cpus.push_back(pu.cpu);
    Team team;
    std::string e = team_start(team, topology, cpus, options.max_size_bytes,
                               options.latency.pages);
    if (!e.empty()) return e;
    team_set_chain(team, options.latency.order, options.latency.seed);
    team_use_own_counters(team, record.own_counters);
    surface->huge_shares = team_huge_shares(team);
    long long surface_done = 0;
    std::string problem;
    std::map<int, CpuTicks> ticks = cpu_ticks(system_root);
    *complete = run_surface(surface, passes,
                            team_hooks(team, *surface->kernel, surface->threads,
                                       record, run, &surface_done, &problem));
    run->done_before += surface_done;
    std::vector<int> memory_nodes = team_memory_nodes(team);
    team_stop(team);
    note_conditions(surface, record.machine, ticks, team_found_cpus(team),
                    memory_nodes);
    return problem;
}

// A team's window compares counter readings taken on its CPUs: before
// the first cell the counters of the largest team's CPUs are bounded
// against its first CPU's, and where one is known off by more than a
// hundredth of a piece, each thread's pieces are timed by its own counter
// alone (every team is told so by the record), said in one line.
void check_counters(const Plan &plan, SweepRecord *record, ProgressLine *line) {
    const int most = *std::max_element(plan.counts.begin(), plan.counts.end());
    std::vector<int> cpus;
    for (int i = 0; i < most && i < static_cast<int>(plan.order.size()); ++i)
        cpus.push_back(plan.order[i].cpu);
    record->counter_skews = measure_counter_skews(plan.topology, cpus);
    const std::string off = disagreeing_counters_text(record->counter_skews);
    record->own_counters = !off.empty();
    if (record->own_counters)
        complain(line, exit_ok,
                 "the counters of " + off + " differ from CPU " +
                     std::to_string(cpus.front()) + "'s by more than " +
                     printed("%.0f", skew_tolerance_cycles) +
                     " counter cycles, expected them to agree; each "
                     "thread's pieces are timed by its own counter only");
}

}  // namespace

void start_record(SweepRecord *record, const SweepOptions &options) {
    record->settings = options;
    record->version = TALVOREN_VERSION;
    record->linux_version = linux_version_text();
    record->conditions = read_conditions(system_root, *options.cpus);
    record->started = utc_now_text();
    record->read_mhz = mhz(0);
    record->counter_mhz = tsc_mhz();
    record->used_mhz = table_rate_mhz(record->read_mhz, record->counter_mhz);
    record->counter = measure_counter_resolution();
}

// Kernel by kernel, each over every thread count, in the order asked for.
std::string run_sweep(const Plan &plan, const SweepOptions &options,
                      SweepRecord *record) {
    const std::size_t cells = plan.sizes.size() * options.strides.size();
    const std::size_t surfaces = plan.kernels.size() * plan.counts.size();
    record->planned_cells = surfaces * cells;
    PassPlan passes = pass_plan(options, surfaces);
    passes.counter_step_cycles = resolution_cycles(record->counter);
    Progress run{0, 0, std::chrono::steady_clock::now(),
                 progress_on_terminal(!options.quiet)};
    progress_note(&run.line,
                  std::string(sweep_program) + ": estimated " +
                      estimate_text(estimate_run(
                          plan, options, record->machine,
                          read_machine_load(system_root, *options.cpus),
                          sample_min_bytes(resolution_cycles(record->counter)))));
    check_counters(plan, record, &run.line);
    std::string e;
    for (std::size_t i = 0; i < surfaces && !stop_signal_caught(); ++i) {
        int n = plan.counts[i % plan.counts.size()];
        Surface surface = make_surface(n, plan.sizes, options.strides);
        surface.kernel = plan.kernels[i / plan.counts.size()];
        surface.placement.assign(plan.order.begin(), plan.order.begin() + n);
        run.planned_after =
            static_cast<long long>(cells * options.repeat * (surfaces - i - 1));
        bool complete = false;
        e = measure_surface(&surface, plan.topology, options, passes, *record,
                            &run, &complete);
        if (!e.empty()) break;
        record->surfaces.push_back(surface);
        if (!complete) break;
    }
    // Whatever comes next (the record, a complaint) starts a clean line.
    progress_erase(&run.line);
    record->measured_seconds = std::chrono::duration<double>(
                                   std::chrono::steady_clock::now() - run.start)
                                   .count();
    return e;
}

namespace {

// What --strict judges: the warning on the figures of the record's kind.
std::string figures_warning(const SweepRecord &record) {
    if (record.pair_run) return pair_trust_warning(record);
    if (record.under_load) return load_trust_warning(record.load_points);
    return trust_warning(record.surfaces);
}

// What the record shows beside its figures, for the reader alone: the
// conditions, or the CPUs a host moves under a matrix.
std::string beside_figures_warning(const SweepRecord &record) {
    return record.pair_run ? pairs_moved_line(record)
                           : conditions_warning(record.surfaces);
}

}  // namespace

int write_result(SweepRecord *record, Output &output, int stop_signal) {
    record->finished = utc_now_text();
    record->interrupted = stop_signal != 0;
    // A stop before the first measurement has nothing to replace a file
    // with: the user's file, perhaps an earlier run's, stays as it was.
    if (record->interrupted && measured_count(*record) == 0 &&
        output_replaces_a_file(output)) {
        complain(exit_ok, "stopped before anything was measured, " +
                              output.shown + " left as it was");
        return exit_signal_base + stop_signal;
    }
    std::ostringstream text;
    write_record(text, *record);
    hold_stop_signals();
    std::string e = output_write(output, text.str());
    release_stop_signals();
    if (!e.empty()) return complain(exit_failure, e);
    if (record->interrupted) return exit_signal_base + stop_signal;
    const std::string warning = figures_warning(*record);
    const std::string line =
        end_of_run_warning(warning, beside_figures_warning(*record));
    if (line.empty()) return exit_ok;
    complain(exit_ok, line);
    return record->settings.strict && !warning.empty() ? exit_unsettled
                                                       : exit_ok;
}

int finish_run(SweepRecord *record, Output &output, const std::string &problem,
               int stop_signal) {
    if (!problem.empty()) return complain(exit_failure, problem);
    return write_result(record, output, stop_signal);
}

std::string utc_now_text() {
    std::time_t now = std::time(nullptr);
    std::tm tm;
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}
