// A cell's columns: the figure and what it was chosen from, the kernel
// and the bytes it credits, a chase's loads, and the pages.
#include "sweep/report/cell_columns.h"

#include <algorithm>
#include <set>

#include "sweep/machine/cpu_sets.h"

namespace {

using Row = CellRow;

// The answer comes from the surface's kernel, so it is the same for every cell of a surface, and
// the kernel pointer must be set. It decides whether the load columns hold a number or nothing,
// since a throughput cell's load fields merely stay at 0.
bool is_latency(const Row &r) {
    return r.surface.kernel->measures == Measures::latency;
}

// A latency kernel's column: absent for a throughput kernel's cell.
Json if_latency(const Row &r, Json value) {
    // The value is already built when this test runs, so what a column passes in must be readable
    // for a throughput cell too.
    return is_latency(r) ? value : absent_value();
}

// The speeds of a cell whose passes read at two: each one's figure and
// share of the passes; none for a cell of one speed.
Json modes_json(const Cell &c) {
    // Starting from an empty array gives a cell of one speed an empty list here, where
    // mode_figures and mode_shares give absent_value().
    Json modes = Json::array();
    // Only the lower group's share is stored and the higher one's is the remainder: a low_share of
    // 0.3 is written as 0.3 and 0.7.
    if (c.modes)
        modes = {{{"figure", c.modes->low}, {"share", c.modes->low_share}},
                 {{"figure", c.modes->high},
                  {"share", 1 - c.modes->low_share}}};
    return modes;
}

// The lower speed comes first, as in mode_shares, so the entries of the two columns pair up by
// position.
Json mode_figures(const Cell &c) {
    if (!c.modes) return absent_value();
    return Json::array({c.modes->low, c.modes->high});
}

Json mode_shares(const Cell &c) {
    if (!c.modes) return absent_value();
    return Json::array({c.modes->low_share, 1 - c.modes->low_share});
}

// clang-format off
const Column<Row> columns[] = {
    {"threads", "", [](const Row &r) { return Json(r.surface.threads); }, nullptr},
    {"cpus", "", [](const Row &r) { return Json(placement_cpus(r.surface)); }, nullptr},
    {"size_bytes", "bytes", [](const Row &r) { return Json(r.cell.size_bytes); }, nullptr},
    {"stride", "accesses", [](const Row &r) { return Json(r.cell.stride); }, nullptr},
    {"mb_s", "MB/s", [](const Row &r) { return Json(r.cell.mb_s); }, "%.1f"},
    {"min_cycles", "cycles", [](const Row &r) { return Json(r.cell.min_cycles); }, "%.0f"},
    {"samples", "", [](const Row &r) { return Json(r.cell.samples); }, nullptr},
    {"converged", "", [](const Row &r) { return Json(r.cell.converged); }, nullptr},
    {"bytes_per_cycle", "bytes/cycle", [](const Row &r) { return Json(r.cell.bytes_per_cycle); }, "%.4f"},
    {"core_mhz", "MHz", [](const Row &r) { return Json(r.cell.median_core_mhz); }, "%.1f"},
    {"passes", "", [](const Row &r) { return Json(r.cell.passes.size()); }, nullptr},
    {"spread", "", [](const Row &r) { return Json(r.cell.spread); }, "%.4f"},
    {"settled", "", [](const Row &r) { return Json(r.cell.settled); }, nullptr},
    {"pass_figures", "figure's unit", [](const Row &r) { return Json(figures_of(r.cell)); }, "%.6g"},
    {"kernel", "", [](const Row &r) { return Json(r.surface.kernel->name); }, nullptr},
    {"access_bytes", "bytes", [](const Row &r) { return Json(r.surface.kernel->access_bytes); }, nullptr, Written::csv_only},
    {"credited_bytes", "bytes", [](const Row &r) { return Json(r.cell.credited_bytes); }, "%.0f"},
    {"order", "", [](const Row &r) { return if_latency(r, name_of(order_names, r.settings.latency.order)); }, nullptr},
    {"seed", "", [](const Row &r) { return if_latency(r, r.settings.latency.seed); }, nullptr},
    {"ns_per_load", "ns", [](const Row &r) { return if_latency(r, r.cell.ns_per_load); }, "%.2f"},
    {"core_cycles_per_load", "cycles", [](const Row &r) { return if_latency(r, r.cell.cycles_per_load); }, "%.2f"},
    {"loads_per_sample", "", [](const Row &r) { return if_latency(r, r.cell.loads_per_sample); }, nullptr},
    {"pages", "", [](const Row &r) { return Json(pages_name(r.settings.latency.pages)); }, nullptr, Written::csv_only},
    {"huge_page_share", "", [](const Row &r) { return Json(least_huge_share(r.surface)); }, "%.3f", Written::csv_only},
    {"mode_figures", "figure's unit", [](const Row &r) { return mode_figures(r.cell); }, "%.6g", Written::csv_only},
    {"mode_shares", "", [](const Row &r) { return mode_shares(r.cell); }, "%.6g", Written::csv_only},
    {"figure", "figure's unit", [](const Row &r) { return Json(r.cell.figure); }, "%.4f"},
    {"median", "figure's unit", [](const Row &r) { return Json(r.cell.median); }, nullptr, Written::json_only},
    {"modes", "figure's unit", [](const Row &r) { return modes_json(r.cell); }, nullptr, Written::json_only},
};
// clang-format on

constexpr const char *json_keys[] = {
    "threads", "cpus", "size_bytes", "stride", "mb_s", "min_cycles",
    "samples", "converged", "bytes_per_cycle", "core_mhz", "passes",
    "pass_figures", "figure", "median", "spread", "settled", "modes",
    "kernel", "credited_bytes", "order", "seed", "ns_per_load",
    "core_cycles_per_load", "loads_per_sample"};

}  // namespace

// The span views a constant table of static storage, so callers may keep it and own nothing.
std::span<const Column<CellRow>> cell_columns() { return columns; }

// The keys name each column not marked csv_only, in an order of their own: figure and median
// follow pass_figures here but come near the end of columns. A column added or renamed there needs
// the same change in json_keys to keep the two matched.
std::span<const char *const> cell_json_keys() { return json_keys; }

// The minimum lets one poorly backed thread show: shares of 1.0 and 0.25 give 0.25, not their
// mean.
double least_huge_share(const Surface &s) {
    // min_element of an empty range returns its end, which must not be dereferenced. A result of 0
    // therefore stands both for no shares recorded and for a thread with none.
    if (s.huge_shares.empty()) return 0.0;
    return *std::min_element(s.huge_shares.begin(), s.huge_shares.end());
}

std::string placement_cpus(const Surface &s) {
    // The set sorts the CPUs and drops repeats, so a placement of 8, 2, 0, 3, 1 reads "0-3,8".
    // Thread order is lost, and threads sharing a CPU count once.
    std::set<int> cpus;
    for (const Pu &pu : s.placement) cpus.insert(pu.cpu);
    return cpu_list_text(cpus);
}

const char *pages_name(Pages pages) {
    // Pages::system is answered before page_names is consulted, so its text does not depend on
    // that table.
    return pages == Pages::system ? "system" : name_of(page_names, pages);
}
