// A point's columns: where its threads ran, what they ran, the chaser's
// latency and the loaders' throughput.
#include "sweep/report/load_columns.h"

#include <set>

#include "sweep/machine/cpu_sets.h"
#include "sweep/model/load_rounds.h"
#include "sweep/report/cell_columns.h"

namespace {

using Row = LoadRow;

// Going through a set sorts the CPUs and drops repeats, so 8, 3, 2, 1, 0, 0 reads "0-3,8". Which
// thread ran on which CPU is lost here. The comma makes csv_quoted put such a field in quotes.
std::string cpus_text(const std::vector<int> &cpus) {
    return cpu_list_text(std::set<int>(cpus.begin(), cpus.end()));
}

// Columns read through this hold for the whole run and repeat in every row, as the size and stride
// do. The stride is the first in the list, so the list must not be empty: front() on an empty one
// is undefined.
const Settings &settings(const Row &r) { return r.record.settings; }

// clang-format off
const Column<Row> columns[] = {
    {"loaders", "", [](const Row &r) { return Json(r.point.loaders); }, nullptr, Written::everywhere, {"loaders"}},
    {"cpus", "", [](const Row &r) { return Json(cpus_text(r.point.cpus)); }, nullptr},
    {"chaser_cpu", "", [](const Row &r) { return Json(r.record.load.placement.chaser.cpu); }, nullptr},
    {"load_kernel", "", [](const Row &r) { return Json(r.record.load.kernel->name); }, nullptr},
    {"load_delay_cycles", "core cycles", [](const Row &r) { return Json(r.point.pause_cycles); }, nullptr, Written::everywhere, {"delay"}},
    {"size_bytes", "bytes", [](const Row &r) { return Json(settings(r).max_size_bytes); }, nullptr},
    {"stride", "elements", [](const Row &r) { return Json(settings(r).strides.front()); }, nullptr},
    {"order", "", [](const Row &r) { return Json(name_of(order_names, settings(r).latency.order)); }, nullptr},
    {"seed", "", [](const Row &r) { return Json(settings(r).latency.seed); }, nullptr},
    {"ns_per_load", "ns", [](const Row &r) { return Json(r.point.ns_per_load); }, "%.2f", Written::everywhere, {"ns", "%.1f"}},
    {"core_cycles_per_load", "core cycles", [](const Row &r) { return Json(r.point.cycles_per_load); }, "%.2f", Written::everywhere, {"cycles", "%.1f"}},
    {"loads_per_sample", "", [](const Row &r) { return Json(r.point.loads); }, nullptr},
    {"load_mb_s", "MB/s", [](const Row &r) { return Json(r.point.load_mb_s); }, "%.1f", Written::everywhere, {"MB/s", "%.0f"}},
    {"min_cycles", "counter cycles", [](const Row &r) { return Json(r.point.min_cycles); }, "%.0f"},
    {"samples", "", [](const Row &r) { return Json(r.point.samples); }, nullptr},
    {"converged", "", [](const Row &r) { return Json(r.point.converged); }, nullptr},
    {"core_mhz", "MHz", [](const Row &r) { return Json(r.point.core_mhz); }, "%.1f"},
    {"pages", "", [](const Row &r) { return Json(pages_name(settings(r).latency.pages)); }, nullptr, Written::csv_only},
    {"huge_page_share", "", [](const Row &r) { return Json(r.record.chaser_huge_share); }, "%.3f"},
    {"rounds", "", [](const Row &r) { return Json(r.point.readings.size()); }, nullptr},
    {"round_ns_per_load", "ns", [](const Row &r) { return Json(load_round_figures(r.point, &LoadReading::ns_per_load)); }, nullptr, Written::json_only},
    {"round_load_mb_s", "MB/s", [](const Row &r) { return Json(load_round_figures(r.point, &LoadReading::load_mb_s)); }, nullptr, Written::json_only},
    {"ns_min", "ns", [](const Row &r) { return Json(r.point.ns_min); }, "%.2f", Written::everywhere, {"min", "%.1f"}},
    {"ns_max", "ns", [](const Row &r) { return Json(r.point.ns_max); }, "%.2f", Written::everywhere, {"max", "%.1f"}},
    {"spread", "", [](const Row &r) { return Json(r.point.spread); }, "%.4f"},
    {"below_lighter_load", "", [](const Row &r) { return Json(r.point.below_lighter_load); }, nullptr, Written::everywhere, {"falls"}},
};
// clang-format on

}  // namespace

// The span views a static array, so it stays valid for the whole program. The array's order is
// that of the CSV fields and of the table, whose headings run loaders, delay, ns, cycles, MB/s,
// min, max, falls. A column may print differently in each: 95.34 ns is "95.34" in CSV and "95.3"
// in the table. The per-round lists carry no format because they go to JSON only; to show them in
// CSV, give them one, as scalar_field hands it to printed() for each fractional number.
std::span<const Column<LoadRow>> load_columns() { return columns; }
