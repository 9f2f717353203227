// The sweep's JSON document: the program, the run's times, the machine,
// the clock, the settings, every surface and every measured cell, in the
// order written here, which reads top-down.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "sweep/formats.h"
#include "sweep/lists.h"
#include "sweep/program.h"

namespace {

using json = nlohmann::ordered_json;

// Builds one nlohmann::ordered_json tree from a SweepRecord and prints it in a single step, so
// keys come out in the order they are listed. Small builders each return one fragment by value,
// and write_json calls them and nests the results; they share no state. Surfaces and cells become
// two separate flat arrays, and a cell is tied to its surface by the thread count, CPUs and kernel
// repeated in it.
json caches_json(const std::vector<CacheInfo> &caches) {
    json list = json::array();
    for (const CacheInfo &c : caches) {
        json instances = json::array();
        std::size_t per = 0;
        for (const auto &cpus : c.instances) {
            instances.push_back(cpu_list_text(cpus));
            // Keeps the largest instance, so instances of 8 and 4 CPUs give cpus_per_instance 8,
            // and a cache without instances gives 0.
            per = std::max(per, cpus.size());
        }
        // Braced pairs that each start with a string become a JSON object; a single element of
        // another shape would turn the whole entry into an array.
        list.push_back({{"level", c.level},
                        {"type", c.type},
                        {"size_bytes", c.size_bytes},
                        {"cpus_per_instance", per},
                        {"instances", instances}});
    }
    return list;
}

json machine_json(const SweepRecord &record) {
    const MachineInfo &m = record.machine;
    return {{"model", m.model},
            {"packages", m.packages},
            {"cores", m.cores},
            {"cpus", m.pus.size()},
            {"numa_nodes", m.numa_nodes},
            {"caches", caches_json(m.caches)},
            {"kernel", record.kernel},
            {"transparent_hugepages", record.transparent_hugepages}};
}

json settings_json(const Settings &o) {
    // The cpus key is present even when no CPU set was chosen, with an empty text as its value.
    // Format and unit are written by name through their tables, not as enum numbers.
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
            {"kernels", o.kernels_text}};
}

json surface_json(const Surface &s) {
    json placement = json::array(), clocks = json::array();
    // The thread number is the index into placement, from 0, so the order of placement is what
    // tells which thread ran where.
    for (std::size_t t = 0; t < s.placement.size(); ++t)
        placement.push_back({{"thread", t},
                             {"cpu", s.placement[t].cpu},
                             {"core", s.placement[t].core},
                             {"package", s.placement[t].package},
                             {"numa_node", s.placement[t].numa}});
    // Rounds count from 1, unlike threads: clocks[0] is written as round 1.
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
            {"kernel", s.kernel->name},
            {"access_bytes", s.kernel->access_bytes}};
}

json cell_json(const Surface &s, const Cell &c) {
    // Here passes is only their number, while pass_figures holds what figures_of draws from them.
    return {{"threads", s.threads},
            {"cpus", placement_cpus(s)},
            {"size_bytes", c.size_bytes},
            {"stride", c.stride},
            {"mb_s", c.median_mb_s},
            {"min_cycles", c.min_cycles},
            {"samples", c.samples},
            {"converged", c.converged},
            {"bytes_per_cycle", c.median_bytes_per_cycle},
            {"core_mhz", c.median_core_mhz},
            {"passes", c.passes.size()},
            {"pass_figures", figures_of(c)},
            {"median", c.median},
            {"spread", c.spread},
            {"settled", c.settled},
            {"kernel", s.kernel->name},
            {"credited_bytes", c.credited_bytes}};
}

}  // namespace

void write_json(std::ostream &out, const SweepRecord &record) {
    json surfaces = json::array(), cells = json::array();
    for (const Surface &s : record.surfaces) {
        surfaces.push_back(surface_json(s));
        // A cell without passes was never measured and is left out, so cells can hold fewer
        // entries than the sizes and strides of its surface suggest.
        for (const Cell &c : s.cells)
            if (!c.passes.empty()) cells.push_back(cell_json(s, c));
    }
    json doc = {
        {"program", {{"name", sweep_program}, {"version", record.version}}},
        {"started", record.started},
        {"finished", record.finished},
        {"interrupted", record.interrupted},
        {"machine", machine_json(record)},
        {"clock",
         {{"read_mhz", record.read_mhz},
          {"counter_mhz", record.counter_mhz},
          {"used_mhz", record.used_mhz}}},
        {"options", settings_json(record.settings)},
        {"surfaces", surfaces},
        {"cells", cells}};
    // One tab indents each level. The dump is a complete string before it reaches the stream, and
    // it throws on text that is not valid UTF-8, so in that case nothing of the document is
    // written.
    out << doc.dump(1, '\t') << "\n";
}
