// The sweep's JSON document: the program, the run's times, the machine,
// the clock, the settings, every surface and every measured cell, in the
// order written here, which reads top-down.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "sweep/report/cell_columns.h"
#include "sweep/report/formats.h"
#include "sweep/report/latency_formats.h"
#include "sweep/report/pair_formats.h"
#include "sweep/machine/cpu_sets.h"
#include "sweep/report/complaint.h"
#include "sweep/report/warning.h"
#include "sweep/machine/conditions.h"

namespace {

using json = nlohmann::ordered_json;

json caches_json(const std::vector<CacheInfo> &caches) {
    // Starts as an array so that a machine with no known caches gives [] and not null, which a
    // default-made value would be.
    json list = json::array();
    for (const CacheInfo &c : caches) {
        json instances = json::array();
        // The CPU count of the largest instance: where instances of one cache serve 2 and 4 CPUs,
        // cpus_per_instance is 4, and the instances list shows the difference. With no instances
        // it stays 0.
        std::size_t per = 0;
        for (const auto &cpus : c.instances) {
            instances.push_back(cpu_list_text(cpus));
            per = std::max(per, cpus.size());
        }
        list.push_back({{"level", c.level},
                        {"type", c.type},
                        {"size_bytes", c.size_bytes},
                        {"cpus_per_instance", per},
                        {"instances", instances}});
    }
    return list;
}

// The key kernel means the Linux version here, but the measuring kernel in a surface. The
// huge-page setting is written again under conditions, from the same field.
json machine_json(const SweepRecord &record) {
    const MachineInfo &m = record.machine;
    return {{"model", m.model},
            {"packages", m.packages},
            {"cores", m.cores},
            {"cpus", m.pus.size()},
            {"numa_nodes", m.numa_nodes},
            {"caches", caches_json(m.caches)},
            {"kernel", record.linux_version},
            {"transparent_hugepages", record.conditions.transparent_hugepages}};
}

// A figure the record may not know: null for the negative "unknown".
json known(double v) { return v < 0 ? json(nullptr) : json(v); }
// Keeps CPU and node numbers whole: through the double overload, 3 would be written as 3.0.
json known(int v) { return v < 0 ? json(nullptr) : json(v); }
// Only a missing text becomes null; one that is present but empty stays "".
json known(const std::optional<std::string> &v) {
    return v ? json(*v) : json(nullptr);
}

// No skews give an empty list here, where the CSV comment says "none".
json counter_skews_json(const std::vector<CounterSkew> &skews) {
    json list = json::array();
    for (const CounterSkew &s : skews)
        list.push_back({{"cpu", s.cpu},
                        {"low_cycles", s.low_cycles},
                        {"high_cycles", s.high_cycles}});
    return list;
}

// Only the values passed through known() can turn into null; the others are written as the record
// holds them.
json conditions_json(const SweepRecord &record) {
    const Conditions &c = record.conditions;
    return {{"governor", known(c.governor)},
            {"cpufreq_driver", known(c.cpufreq_driver)},
            {"hypervisor", c.hypervisor},
            {"hypervisor_vendor", known(c.hypervisor_vendor)},
            {"transparent_hugepages", c.transparent_hugepages},
            {"steal_share", known(run_steal_share(record))},
            {"mitigations", known(c.mitigations)},
            {"counter_step_cycles", record.counter.step_cycles},
            {"counter_pair_cycles", record.counter.pair_cycles},
            {"counter_skews", counter_skews_json(record.counter_skews)},
            {"own_counters", record.own_counters}};
}

// Tells where each thread was found, beside the placement array that tells where it was put. The
// cpu key appears in both, so a reader can match them and compare it with found_cpu.
json threads_found_json(const SurfaceConditions &c) {
    json list = json::array();
    for (const ThreadFound &t : c.threads)
        list.push_back({{"cpu", t.cpu},
                        {"found_cpu", known(t.found_cpu)},
                        {"cpu_node", known(t.cpu_node)},
                        {"memory_node", known(t.memory_node)},
                        {"l3", known(t.l3)}});
    return list;
}

// With no CPU set chosen, cpus is an empty string rather than null or a missing key. Threads and
// kernels are written from their text settings, not as lists.
json settings_json(const Settings &o) {
    return {{"min_size_bytes", o.min_size_bytes},
            {"max_size_bytes", o.max_size_bytes},
            {"strides", o.strides},
            {"threads", o.threads_text},
            {"cpus", o.cpus ? cpu_list_text(*o.cpus) : ""},
            {"format", name_of(format_names, o.format)},
            {"unit", name_of(unit_names, o.unit)},
            {"repeat", o.repeat},
            {"max_repeat", o.max_repeat},
            {"spread", o.spread},
            {"strict", o.strict},
            {"duration_seconds", o.duration_seconds},
            {"cell_time_seconds", o.cell_time_seconds},
            {"kernels", o.kernels_text},
            {"placement", name_of(placement_names, o.placement)}};
}

// The options that rule a pair run: its CPUs, its rounds (--repeat, at
// least five, and --duration) and how it reports; a grid's sizes,
// strides, threads, unit, placement and pages, and the chase's and the
// loaders' options, have no part in it, and each is refused with it.
constexpr const char *pair_option_keys[] = {
    "cpus", "format", "repeat", "strict", "duration_seconds", "kernels"};

// Merges the general and the latency settings into one object; a key held by both would take the
// latency value. A grid or load run reports them all, a pair run only the keys listed above, in
// that list's order.
json options_json(const SweepRecord &record) {
    json all = settings_json(record.settings);
    all.update(latency_settings_json(record.settings.latency));
    if (!record.pair_run) return all;
    json kept = json::object();
    // Indexing with an unknown key would add it as null, so each name in the list must match a key
    // the merged object really has.
    for (const char *key : pair_option_keys) kept[key] = all[key];
    return kept;
}

// Passes per cell of a surface: fewest and most.
json passes_per_cell_json(const Surface &s) {
    // Zero stands for "none seen yet", which works because cells without passes are skipped. Pass
    // counts 0, 5, 3 and 8 take lo to 5, then 3, where it stays, and hi ends at 8. A surface with
    // nothing measured gives 0 and 0.
    std::size_t lo = 0, hi = 0;
    for (const Cell &c : s.cells) {
        if (c.passes.empty()) continue;
        lo = lo == 0 ? c.passes.size() : std::min(lo, c.passes.size());
        hi = std::max(hi, c.passes.size());
    }
    return {{"min", lo}, {"max", hi}};
}

// Threads are numbered from 0, by their position in the placement, but clock rounds from 1. The
// rule is handed in because it is a setting of the run, not of the surface.
json surface_json(const Surface &s, Placement rule) {
    json placement = json::array(), clocks = json::array();
    for (std::size_t t = 0; t < s.placement.size(); ++t)
        placement.push_back({{"thread", t},
                             {"cpu", s.placement[t].cpu},
                             {"core", s.placement[t].core},
                             {"package", s.placement[t].package},
                             {"numa_node", s.placement[t].numa},
                             {"l3", known(s.placement[t].l3)}});
    for (std::size_t p = 0; p < s.clocks.size(); ++p)
        clocks.push_back({{"round", p + 1},
                          {"core_mhz_median", s.clocks[p].median},
                          {"core_mhz_min", s.clocks[p].min},
                          {"core_mhz_max", s.clocks[p].max}});
    return {{"threads", s.threads},
            {"placement", placement},
            {"sizes_bytes", s.sizes},
            {"strides", s.strides},
            {"remeasured_cells", s.remeasured},
            {"core_clock", clocks},
            {"rounds", s.rounds},
            {"seconds", s.seconds},
            {"passes_per_cell", passes_per_cell_json(s)},
            {"kernel", s.kernel->name},
            {"access_bytes", s.kernel->access_bytes},
            {"placement_rule", name_of(placement_names, rule)},
            {"threads_found", threads_found_json(s.conditions)},
            {"steal_share", known(steal_share(s.conditions.ticks))},
            {"hugepage_share", known(s.conditions.hugepage_share)}};
}

}  // namespace

// One pass over the surfaces fills two arrays: the surfaces, and one flat list of measured cells
// from them all. A cell isn't nested in its surface, so CellRow brings the surface and settings
// along for its columns to draw on.
void write_json(std::ostream &out, const SweepRecord &record) {
    json surfaces = json::array(), cells = json::array();
    const Settings &o = record.settings;
    for (const Surface &s : record.surfaces) {
        surfaces.push_back(surface_json(s, o.placement));
        // Must follow the push directly, as back() is the surface just added. The latency keys
        // come after the general ones.
        surfaces.back().update(latency_surface_json(o, s));
        for (const Cell &c : s.cells)
            if (!c.passes.empty()) {
                // The key list picks as well as orders: a column missing from cell_json_keys() is
                // left out of each cell, without an error.
                cells.push_back(json_object(cell_columns(), cell_json_keys(),
                                            CellRow{o, s, c}));
            }
    }
    // The keys come out in the order listed, since the ordered JSON type keeps insertion order;
    // moving an entry moves it in the document.
    json doc = {
        {"program", {{"name", sweep_program}, {"version", record.version}}},
        {"started", record.started},
        {"finished", record.finished},
        {"interrupted", record.interrupted},
        {"machine", machine_json(record)},
        {"conditions", conditions_json(record)},
        {"clock",
         {{"read_mhz", record.read_mhz},
          {"counter_mhz", record.counter_mhz},
          {"used_mhz", record.used_mhz}}},
        {"options", options_json(record)},
        {"surfaces", surfaces},
        {"cells", cells},
        {"measured_seconds", record.measured_seconds}};
    doc["notes"] = latency_notes(record);
    // These parts exist only for their kind of run, so a reader must test for load_points, not
    // expect an empty list.
    if (record.under_load) doc["load_points"] = load_points_json(record);
    if (record.pair_run) doc.update(pair_json(record));
    // The text is complete before any of it reaches the stream. dump() throws on a string that
    // isn't valid UTF-8, and in that case nothing is written.
    out << doc.dump(1, '\t') << "\n";
}
