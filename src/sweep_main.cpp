// talvoren-sweep: the throughput surface for any working sets, strides and
// thread counts, measured with talvoren's kernel and measurement path, and
// written as a table, CSV or JSON.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "measure.h"
#include "output.h"
#include "progress.h"
#include "results.h"
#include "sweep.h"
#include "sweep_options.h"
#include "talvoren/clock.h"
#include "talvoren/fcyc2.h"
#include "team.h"
#include "topology.h"

namespace {

// Runs a sweep from command line to written record. Options, CPUs, memory and output are checked
// before anything is measured; then each thread count gets its own team, started, swept through
// run_surface's hooks and stopped before the next. This flag links the signal handler to the rest:
// the loop and the stopped hook poll it, and main takes the exit status from it. An interrupted
// run still writes the surfaces it has.
volatile std::sig_atomic_t stop_signal = 0;

// The flag is set before the team is cancelled, so code that sees a sample cut short already finds
// the stop recorded. Whatever is called here must be allowed in a signal handler.
void on_signal(int signo) {
    stop_signal = signo;
    team_cancel();
}

// Erases the progress line first, so the message doesn't run into it, and hands status back so
// main can return the call itself.
int fail(int status, const std::string &what) {
    progress_erase();
    std::fprintf(stderr, "%s: %s\n", sweep_program, what.c_str());
    return status;
}

// One cell on the current team: the table's measurement, with every
// thread's reads credited.
Pass measure_team_cell(int threads, double rate_mhz, std::int64_t size_bytes,
                       int stride) {
    // The same reads go to the team and to the credited bytes below; if the two differed, the rate
    // would be off by their ratio.
    int reads = reads_per_sample(size_bytes, threads);
    team_set_cell(size_bytes / elem_bytes, stride, reads);
    Pass p;
    p.min_cycles = measure_cycles(team_sample, 0, 0);
    p.mb_s = credited_mb_s(
        team_credited_bytes(threads, reads, size_bytes, stride), p.min_cycles,
        rate_mhz);
    // These describe the latest measurement, so they are read before another cell is measured.
    p.samples = samplecount;
    p.converged = last_measure_converged();
    return p;
}

}  // namespace

int main(int argc, char **argv) {
    SweepOptions options;
    int status = parse_sweep_options(argc, argv, &options);
    // A negative status means carry on; zero or more is the exit status, zero included.
    if (status >= 0) return status;

    std::string problem = topology_load(nullptr);
    if (!problem.empty()) return fail(exit_failure, problem);
    SweepRecord record;
    record.machine = topology_machine();
    // The lines below dereference options.cpus, so it must hold a value once this passes.
    if (auto e = check_against_machine(&options, topology_allowed_cpus()))
        return fail(exit_usage, *e);
    std::vector<Pu> order = place_threads(record.machine.pus, *options.cpus);
    int cores = usable_cores(record.machine.pus, *options.cpus);
    std::vector<int> counts = resolved_thread_counts(options.threads, cores);
    // Zero stands for no maximum given. The default is raised to the minimum if it falls below it,
    // so the size range is never upside down.
    if (options.max_size_bytes == 0)
        options.max_size_bytes = std::max(
            options.min_size_bytes,
            default_max_size_bytes_for(largest_cache_bytes(record.machine)));
    // Checks the worst case, the largest team at the largest size. counts must not be empty here.
    int most = *std::max_element(counts.begin(), counts.end());
    if (auto e = memory_problem(most, options.max_size_bytes,
                                mem_available_bytes()))
        return fail(exit_failure, *e);
    problem = output_prepare(options.output);
    if (!problem.empty()) return fail(exit_failure, problem);

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    progress_enable(!options.quiet);

    record.options = options;
    record.version = TALVOREN_VERSION;
    record.kernel = kernel_text();
    record.transparent_hugepages = transparent_hugepages_text();
    record.started = utc_now_text();
    record.read_mhz = mhz(0);
    record.counter_mhz = tsc_mhz();
    record.used_mhz = table_rate_mhz(record.read_mhz, record.counter_mhz);

    std::vector<std::int64_t> sizes =
        halving_sizes(options.max_size_bytes, options.min_size_bytes);
    record.planned_cells = counts.size() * sizes.size() * options.strides.size();
    PassPlan plan{options.repeat, options.max_repeat, options.spread,
                  options.unit == Unit::bytes_per_cycle};
    // Counts only the planned repeats: 10 sizes, 4 strides and 3 repeats make 120 cells, so the
    // first of three thread counts has 240 still to come after it.
    const long long per_surface =
        static_cast<long long>(sizes.size() * options.strides.size()) *
        options.repeat;
    long long done_before = 0;
    auto t0 = std::chrono::steady_clock::now();

    for (std::size_t i = 0; i < counts.size() && !stop_signal; ++i) {
        int n = counts[i];
        Surface surface = make_surface(n, sizes, options.strides);
        // Each team takes the first n places of one order, so a smaller team's CPUs are a subset
        // of a larger one's. n must not exceed order.size().
        surface.placement.assign(order.begin(), order.begin() + n);
        std::vector<int> cpus;
        for (const Pu &pu : surface.placement) cpus.push_back(pu.cpu);
        // Memory is taken once per thread count, at the largest size; smaller cells run over part
        // of it.
        std::string e = team_start(cpus, options.max_size_bytes);
        if (!e.empty()) return fail(exit_failure, e);
        long long later = per_surface * static_cast<long long>(
                                            counts.size() - i - 1);
        long long surface_done = 0;
        // The hooks hold references to this iteration's locals, so they must not be used after it
        // ends.
        SweepHooks hooks;
        hooks.measure = [&](std::int64_t size, int stride) {
            return measure_team_cell(n, record.used_mhz, size, stride);
        };
        hooks.core_mhz = [&] { return measure_core_mhz(record.counter_mhz); };
        hooks.stopped = [] { return stop_signal != 0; };
        hooks.progress = [&](long long done, long long planned,
                             const std::string &phase, std::int64_t size,
                             int stride) {
            double elapsed = std::chrono::duration<double>(
                                 std::chrono::steady_clock::now() - t0)
                                 .count();
            // Kept so that done_before grows by the cells really done, which may differ from the
            // plan.
            surface_done = done;
            progress_show(progress_line(
                done_before + done, done_before + planned + later,
                std::to_string(n) + (n == 1 ? " thread, " : " threads, ") +
                    phase + ", " + row_label(size) + " s" +
                    std::to_string(stride),
                elapsed));
        };
        bool complete = run_surface(&surface, plan, hooks);
        done_before += surface_done;
        team_stop();
        // Stored before the completeness test, so a surface cut short is still in the record.
        record.surfaces.push_back(surface);
        if (!complete) break;
    }
    progress_erase();
    record.finished = utc_now_text();
    record.interrupted = stop_signal != 0;

    std::ostringstream text;
    write_record(text, record);
    std::string e = output_write(text.str());
    if (!e.empty()) return fail(exit_failure, e);
    // Tested only after the output is written; an interrupted run skips the warning and the strict
    // status.
    if (record.interrupted)
        return stop_signal == SIGTERM ? exit_sigterm : exit_sigint;
    std::string warning = trust_warning(record.surfaces);
    if (!warning.empty()) {
        std::fprintf(stderr, "%s: %s\n", sweep_program, warning.c_str());
        if (options.strict) return exit_unsettled;
    }
    return exit_ok;
}
