// talvoren-sweep: the throughput surface for any working sets, strides and
// thread counts, measured with talvoren's kernel and measurement path, and
// written as a table, CSV or JSON.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "measure/measure.h"
#include "sweep/output.h"
#include "sweep/progress.h"
#include "sweep/formats.h"
#include "sweep/passes.h"
#include "sweep/options.h"
#include "talvoren/clock.h"
#include "sweep/team.h"
#include "sweep/topology.h"

namespace {

// SIGHUP is a dropped ssh session: as good a reason to stop as SIGTERM.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t stop_signal = 0;

// The first signal stops the run between cells, and the cells measured so
// far are still written; a second one ends the process at once, as the
// signal itself would have, for what cannot stop between cells (the first
// touch of a large working set).
void on_signal(int signo) {
    if (stop_signal != 0) {
        std::signal(signo, SIG_DFL);
        std::raise(signo);  // delivered as the handler returns
        return;
    }
    stop_signal = signo;
    team_cancel();
}

void catch_stop_signals() {
    struct sigaction act = {};
    act.sa_handler = on_signal;
    act.sa_flags = SA_RESTART;  // a signal never cuts the document short
    sigemptyset(&act.sa_mask);
    for (int signo : stop_signals) sigaddset(&act.sa_mask, signo);
    sigset_t caught;
    sigemptyset(&caught);
    for (int signo : stop_signals) {
        struct sigaction was;
        // Ignored from the start stays ignored: nohup's SIGHUP, the SIGINT
        // of a job a script put in the background.
        if (sigaction(signo, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
            continue;
        sigaction(signo, &act, nullptr);
        sigaddset(&caught, signo);
    }
    // Blocked by whoever started the process, they would never stop it.
    sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

int fail(int status, const std::string &what) {
    progress_erase();
    std::fprintf(stderr, "%s: %s\n", sweep_program, what.c_str());
    return status;
}

// Whether the largest team's working sets fit (every smaller team is its
// first threads): in the machine, and where each is bound to its thread's
// NUMA node (a short node would get the process killed during the first
// write instead), in that node.
std::optional<std::string> memory_check(const MachineInfo &machine,
                                        const std::vector<Pu> &order,
                                        int threads, std::int64_t size_bytes) {
    if (auto e = memory_problem(threads, size_bytes, mem_available_bytes()))
        return e;
    if (machine.numa_numbers.size() < 2 || !topology_binds_memory())
        return std::nullopt;
    std::map<int, int> per_node =
        threads_per_node(order, threads, machine.numa_numbers);
    std::map<int, std::int64_t> available;
    for (const auto &[node, n] : per_node)
        available[node] = node_available_bytes(sys_node_root, node);
    return numa_memory_problem(per_node, size_bytes, available);
}

// The machine, the options checked against it, the thread counts and where
// their threads go, and the output made ready. Returns -1 to go on, or the
// status to end with after one line.
int check_machine(SweepOptions *options, SweepRecord *record,
                  std::vector<Pu> *order, std::vector<int> *counts) {
    std::string problem = topology_load(nullptr);
    if (!problem.empty()) return fail(exit_failure, problem);
    record->machine = topology_machine();
    if (auto e = check_against_machine(options, topology_allowed_cpus()))
        return fail(exit_usage, *e);
    *order = place_threads(record->machine.pus, *options->cpus);
    *counts = resolved_thread_counts(
        options->threads, usable_cores(record->machine.pus, *options->cpus));
    if (options->max_size_bytes == 0)
        options->max_size_bytes = std::max(
            options->min_size_bytes,
            default_max_size_bytes_for(largest_cache_bytes(record->machine)));
    int most = *std::max_element(counts->begin(), counts->end());
    if (auto e = memory_check(record->machine, *order, most,
                              options->max_size_bytes))
        return fail(exit_failure, *e);
    problem = output_prepare(options->output);
    if (!problem.empty()) return fail(exit_failure, problem);
    return -1;
}

// What the record says of the run before its first cell.
void start_record(SweepRecord *record, const SweepOptions &options) {
    record->options = options;
    record->version = TALVOREN_VERSION;
    record->kernel = kernel_text();
    record->transparent_hugepages = transparent_hugepages_text();
    record->started = utc_now_text();
    record->read_mhz = mhz(0);
    record->counter_mhz = tsc_mhz();
    record->used_mhz = table_rate_mhz(record->read_mhz, record->counter_mhz);
}

// Writes the record, whole or interrupted, and returns the status to end
// with.
int finish(SweepRecord *record) {
    progress_erase();
    record->finished = utc_now_text();
    record->interrupted = stop_signal != 0;
    std::ostringstream text;
    write_record(text, *record);
    std::string e = output_write(text.str());
    if (!e.empty()) return fail(exit_failure, e);
    if (record->interrupted) return exit_signal_base + stop_signal;
    std::string warning = trust_warning(record->surfaces);
    if (warning.empty()) return exit_ok;
    std::fprintf(stderr, "%s: %s\n", sweep_program, warning.c_str());
    return record->options.strict ? exit_unsettled : exit_ok;
}

// One cell on the current team: the table's measurement, with every load
// of every thread credited; nothing when a stop cut it short.
std::optional<Pass> measure_team_cell(int threads, double rate_mhz,
                                      std::int64_t size_bytes, int stride) {
    int reads = reads_per_sample(size_bytes, threads);
    team_set_cell(size_bytes / elem_bytes, stride, reads);
    Measurement m = measure(team_sample, 0, 0, team_cancelled);
    if (m.cut_short) return std::nullopt;
    Pass p;
    p.min_cycles = m.min_cycles;
    p.mb_s = credited_mb_s(
        team_credited_bytes(threads, reads, size_bytes, stride), m.min_cycles,
        rate_mhz);
    p.samples = m.samples;
    p.converged = m.converged;
    return p;
}

}  // namespace

int main(int argc, char **argv) {
    catch_stop_signals();
    SweepOptions options;
    int status = parse_sweep_options(argc, argv, &options);
    if (status >= 0) return status;
    SweepRecord record;
    std::vector<Pu> order;
    std::vector<int> counts;
    status = check_machine(&options, &record, &order, &counts);
    if (status >= 0) return status;
    start_record(&record, options);
    progress_enable(!options.quiet);

    std::vector<std::int64_t> sizes =
        halving_sizes(options.max_size_bytes, options.min_size_bytes);
    record.planned_cells =
        counts.size() * sizes.size() * options.strides.size();
    PassPlan plan{options.repeat, options.max_repeat, options.spread,
                  options.unit == Unit::bytes_per_cycle};
    const long long per_surface =
        static_cast<long long>(sizes.size() * options.strides.size()) *
        options.repeat;
    long long done_before = 0;
    auto t0 = std::chrono::steady_clock::now();

    for (std::size_t i = 0; i < counts.size() && !stop_signal; ++i) {
        int n = counts[i];
        Surface surface = make_surface(n, sizes, options.strides);
        surface.placement.assign(order.begin(), order.begin() + n);
        std::vector<int> cpus;
        for (const Pu &pu : surface.placement) cpus.push_back(pu.cpu);
        std::string e = team_start(cpus, options.max_size_bytes);
        if (!e.empty()) return fail(exit_failure, e);
        long long later = per_surface * static_cast<long long>(
                                            counts.size() - i - 1);
        long long surface_done = 0;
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
        record.surfaces.push_back(surface);
        if (!complete) break;
    }
    return finish(&record);
}
