// The line a run ends with when its figures cannot be fully trusted:
// cells whose passes stayed apart or whose samples never agreed, and a
// core clock that moved, each with the rows it concerns.
#include "sweep/report/warning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sweep/model/load_rounds.h"
#include "sweep/text/wording.h"
#include "sweep/model/enum_names.h"
#include "sweep/model/statistics.h"
#include "table/format.h"
#include "sweep/machine/conditions.h"

namespace {

// A clock that ranged over 3 % can by itself push a cell's passes most of
// the default 5 % apart (a pass's MB/s follows the clock it ran at), so
// the figures would disagree for the clock's sake, not the memory's. The
// range is printed in tenths of a per cent and judged as printed, so that
// a warning never reads "ranged 3.0 %".
constexpr double clock_range_warning_percent = 3.0;
constexpr double printed_steps_per_percent = 10.0;  // %.1f
// Stolen time above this is more than the noise of a shared machine's
// figures and reads as another guest taking the CPUs.
constexpr double stolen_warning_percent = 1.0;

// "3 cells stayed unsettled (rows 4m 1024k)" for the measured cells that
// fail keep; empty for none.
std::string cells_text(const std::vector<Surface> &surfaces,
                       bool (*keep)(const Cell &), const char *what) {
    int count = 0;
    std::vector<std::string> rows;
    for (const Surface &s : surfaces)
        for (const Cell &c : s.cells) {
            if (c.passes.empty() || keep(c)) continue;
            ++count;
            std::string label = row_label(c.size_bytes);
            if (std::find(rows.begin(), rows.end(), label) == rows.end())
                rows.push_back(label);
        }
    if (count == 0) return "";
    std::string text = counted(count, "cell", "cells") + " " + what +
                       " (rows";
    for (const std::string &r : rows) text += " " + r;
    return text + ")";
}

// "the core clock ranged 6.7 % (2900 to 3100 MHz)" when that reads as more
// than the limit; empty otherwise.
std::string core_clock_text(const std::vector<Surface> &surfaces) {
    double lo = 0, hi = 0;
    std::vector<double> medians;
    for (const Surface &s : surfaces)
        for (const PassClock &pc : s.clocks) {
            lo = lo == 0 ? pc.min : std::min(lo, pc.min);
            hi = std::max(hi, pc.max);
            medians.push_back(pc.median);
        }
    double median = median_of(medians);
    double range = median > 0 ? (hi - lo) / median : 0.0;
    double percent = std::round(100 * range * printed_steps_per_percent) /
                     printed_steps_per_percent;
    if (!(percent > clock_range_warning_percent)) return "";
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "the core clock ranged %.1f %% (%.0f to %.0f MHz)", percent,
                  lo, hi);
    return buf;
}

double rounded_percent(double share) {
    return std::round(100 * share * printed_steps_per_percent) /
           printed_steps_per_percent;
}

// "2.5 % of the used CPUs' time stolen" above the limit; empty otherwise.
std::string stolen_text(const std::vector<Surface> &surfaces) {
    double share = run_steal_share(surfaces);
    if (share < 0 || !(rounded_percent(share) > stolen_warning_percent))
        return "";
    return printed("%.1f", rounded_percent(share)) +
           " % of the used CPUs' time stolen by the hypervisor";
}

// "1 thread found off its CPU (pinned to 3, found on 5)" for the threads
// whose two numbers pick gives differ, both known; empty for none. Each
// pair once.
std::string threads_text(const std::vector<Surface> &surfaces,
                         std::pair<int, int> (*pick)(const ThreadFound &),
                         const char *one, const char *many, const char *first,
                         const char *second) {
    int count = 0;
    std::vector<std::string> seen;
    for (const Surface &s : surfaces)
        for (const ThreadFound &t : s.conditions.threads) {
            auto [want, found] = pick(t);
            if (want < 0 || found < 0 || want == found) continue;
            ++count;
            std::string pair = std::string(first) + " " +
                               std::to_string(want) + ", " + second + " " +
                               std::to_string(found);
            if (std::find(seen.begin(), seen.end(), pair) == seen.end())
                seen.push_back(pair);
        }
    if (count == 0) return "";
    std::string pairs = seen[0];
    for (std::size_t i = 1; i < seen.size(); ++i) pairs += "; " + seen[i];
    return counted(count, "thread", "threads") + " " +
           (count == 1 ? one : many) + " (" + pairs + ")";
}

}  // namespace

double run_steal_share(const std::vector<Surface> &surfaces) {
    CpuTicks all;
    for (const Surface &s : surfaces) {
        all.steal += s.conditions.ticks.steal;
        all.total += s.conditions.ticks.total;
    }
    return steal_share(all);
}

double run_steal_share(const SweepRecord &record) {
    if (record.pair_run) return steal_share(record.pair_ticks);
    return run_steal_share(record.surfaces);
}

std::string conditions_warning(const std::vector<Surface> &surfaces) {
    std::vector<std::string> parts;
    for (const std::string &part :
         {stolen_text(surfaces),
          threads_text(
              surfaces,
              [](const ThreadFound &t) {
                  return std::make_pair(t.cpu, t.found_cpu);
              },
              "found off its CPU", "found off their CPUs", "pinned to",
              "found on"),
          threads_text(
              surfaces,
              [](const ThreadFound &t) {
                  return std::make_pair(t.cpu_node, t.memory_node);
              },
              "with its pages on another NUMA node than its CPU",
              "with their pages on another NUMA node than their CPUs",
              "CPU on node", "pages on node")})
        if (!part.empty()) parts.push_back(part);
    if (parts.empty()) return "";
    return "the record shows " + listed(parts, " and ");
}

std::string end_of_run_warning(const std::string &trust,
                               const std::string &conditions) {
    if (trust.empty() || conditions.empty()) return trust + conditions;
    return trust + "; " + conditions;
}

std::string trust_warning(const std::vector<Surface> &surfaces) {
    std::vector<std::string> parts;
    for (const std::string &part :
         {cells_text(surfaces, [](const Cell &c) { return c.settled; },
                     "stayed unsettled"),
          cells_text(surfaces, [](const Cell &c) { return c.converged; },
                     "did not converge"),
          core_clock_text(surfaces)})
        if (!part.empty()) parts.push_back(part);
    if (parts.empty()) return "";
    // No advice to pin: the sweep pins every thread that measures, the
    // one of a one-thread run too (team/team.cpp).
    return listed(parts, " and ") +
           "; quiet the machine, or take more passes (--repeat, --max-repeat)";
}


std::string load_trust_warning(const std::vector<LoadPoint> &points) {
    const std::string falls = load_falls_text(points);
    const std::string unconverged = load_unconverged_text(points);
    std::vector<std::string> parts;
    if (!falls.empty())
        parts.push_back("latency under load falls as the load grows, beyond "
                        "the spread of its rounds, at " + falls);
    if (!unconverged.empty()) {
        const auto n = std::count_if(points.begin(), points.end(),
                                     [](const LoadPoint &p) {
                                         return !p.readings.empty() &&
                                                !p.converged;
                                     });
        parts.push_back(std::string(falls.empty() ? "latency under load: " : "") +
                        std::to_string(n) + " of " +
                        std::to_string(points.size()) +
                        " points did not converge in every round (" +
                        unconverged + ")");
    }
    if (parts.empty()) return "";
    return listed(parts, " and ") +
           (falls.empty() ? "; quiet the machine" : "; the machine moved "
                                                    "between rounds: quiet it") +
           ", or take more rounds (--repeat)";
}
