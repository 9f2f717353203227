// The matrix's rounds: the pairs of each round in the schedule's order,
// the progress line, the stop between pairs.
#include "sweep/schedule/pair_run.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "sweep/machine/conditions.h"
#include "sweep/machine/stop_signals.h"
#include "sweep/model/exit_status.h"
#include "sweep/text/wording.h"
#include "sweep/pair/findings.h"
#include "sweep/pair/measure_pair.h"
#include "sweep/pair/relation.h"
#include "sweep/pair/schedule.h"
#include "sweep/report/progress.h"
#include "sweep/schedule/estimate.h"
#include "sweep/schedule/rounds.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The bool form of the signal test: handed to measure_pair inside PairClock, and asked here before
// each pair.
bool stop_caught() { return stop_signal_caught() != 0; }

// The start of the matrix's rounds, and the progress line that shows them.
struct PairProgress {
    Clock::time_point start;
    ProgressLine line;
};

// Every pair's cell, in the order of (cpu_a, cpu_b), with its relation.
std::vector<PairCell> pair_cells(const MachineInfo &machine,
                                 const std::vector<int> &cpus) {
    std::map<int, Pu> by_cpu;
    for (const Pu &pu : machine.pus) by_cpu[pu.cpu] = pu;
    // Round 0 serves only as the list of pairs; sorting drops its schedule order, so the record's
    // order doesn't depend on how rounds are arranged.
    std::vector<CpuPair> pairs = pair_schedule(cpus, 0);
    std::sort(pairs.begin(), pairs.end());
    std::vector<PairCell> cells;
    for (const CpuPair &p : pairs) {
        PairCell cell;
        cell.cpus = p;
        // Indexing would insert a default Pu for an unknown CPU; run_pairs passes only CPUs taken
        // from machine.pus, so each is found.
        cell.relation = relation_of(by_cpu[p.first], by_cpu[p.second]);
        cells.push_back(cell);
    }
    return cells;
}

void show_progress(const SweepRecord &record, long long done, CpuPair p,
                   const std::string &phase, PairProgress *progress) {
    progress_show(&progress->line, progress_line(
        done, static_cast<long long>(record.planned_pairs),
        phase + " CPUs " + std::to_string(p.first) + "," + std::to_string(p.second),
        seconds_since(progress->start)));
}

// The pair rounds planned in round (from 0) once measured of them took
// elapsed_seconds: every pair in each of the matrix's rounds; under
// --duration, the whole rounds the duration holds at the pace so far
// (at least those, and the round under way).
std::size_t planned_pair_rounds(std::size_t pairs, int round,
                                const SweepOptions &o, long long measured,
                                double elapsed_seconds) {
    const double seconds_per_round =
        measured > 0 ? elapsed_seconds * static_cast<double>(pairs) /
                           static_cast<double>(measured)
                     : 0;
    const long long rounds =
        std::max<long long>(round + 1, expected_rounds(pair_rounds(o.repeat),
                                                       o.duration_seconds,
                                                       seconds_per_round));
    return pairs * static_cast<std::size_t>(rounds);
}

// One round over every pair; false when a stop came or a CPU refused.
bool measure_round(const Topology &topology, const SweepOptions &o,
                   SweepRecord *record, int round, PairProgress *progress,
                   std::string *problem) {
    const PairClock clock{record->counter_mhz, record->used_mhz, stop_caught};
    std::map<CpuPair, PairCell *> cell_of;
    for (PairCell &c : record->pairs) cell_of[c.cpus] = &c;
    long long done = static_cast<long long>(round) * record->pairs.size();
    for (const CpuPair &p : pair_schedule(record->pair_cpus, round)) {
        if (stop_caught()) return false;
        record->planned_pairs =
            planned_pair_rounds(record->pairs.size(), round, o, done,
                                seconds_since(progress->start));
        show_progress(*record, done++, p,
                      round_phase(round, pair_rounds(o.repeat), o.duration_seconds),
                      progress);
        PairCell *cell = cell_of[p];
        std::optional<PairPass> pass = measure_pair(topology, p, clock, problem);
        if (!pass) return false;
        cell->passes.push_back(*pass);
    }
    return true;
}

}  // namespace

std::vector<int> cpus_in_tree_order(const MachineInfo &machine,
                                    const std::set<int> &cpus) {
    std::vector<int> order;
    // The order comes from machine.pus and the set only filters, so a CPU the machine doesn't list
    // is dropped.
    for (const Pu &pu : machine.pus)
        if (cpus.count(pu.cpu)) order.push_back(pu.cpu);
    return order;
}

std::string run_pairs(const Topology &topology, const SweepOptions &options,
                      SweepRecord *record) {
    record->pair_run = true;
    record->pair_cpus = cpus_in_tree_order(record->machine, *options.cpus);
    record->pairs = pair_cells(record->machine, record->pair_cpus);
    const int rounds = pair_rounds(options.repeat);
    record->planned_pairs = planned_pair_rounds(record->pairs.size(), 0, options, 0, 0);
    PairProgress progress{{}, progress_on_terminal(!options.quiet)};
    progress_note(&progress.line,
                  std::string(sweep_program) + ": estimated " +
                      estimate_text(estimate_pairs(record->pair_cpus.size(), options)));
    progress.start = Clock::now();  // the rounds' time, from their first
    const std::map<int, CpuTicks> ticks = cpu_ticks(system_root);
    std::string problem;
    for (int round = 0;
         round_wanted(round, rounds, options.duration_seconds,
                      seconds_since(progress.start));
         ++round) {
        if (!measure_round(topology, options, record, round, &progress,
                           &problem))
            break;
    }
    progress_erase(&progress.line);  // what comes next starts a clean line
    record->pair_ticks = ticks_between(ticks, cpu_ticks(system_root), record->pair_cpus);
    record->measured_seconds = seconds_since(progress.start);
    for (PairCell &c : record->pairs) summarize_pair(&c);
    record->pair_findings = find_pairs(record->pairs);
    return problem;
}
