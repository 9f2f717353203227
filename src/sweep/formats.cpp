// Result formats. The table is byte for byte talvoren's layout, so every
// tool that reads talvoren's tables reads the sweep's.
#include "sweep/formats.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// The clock's range is printed in tenths of a per cent and judged as
// printed, so that a warning never reads "ranged 3.0 %".
constexpr double clock_range_warning_percent = 3.0;
constexpr double printed_steps_per_percent = 10.0;  // %.1f

const char *unit_text(Unit unit) {
    return unit == Unit::mb_s ? "mb/s" : "bytes-per-cycle";
}

const char *format_text(Format f) {
    return f == Format::table ? "table" : f == Format::csv ? "csv" : "json";
}

std::string printed(const char *pattern, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, value);
    return buf;
}

std::string placement_cpus(const Surface &s) {
    std::string text;
    for (const Pu &pu : s.placement) {
        if (!text.empty()) text += ",";
        text += std::to_string(pu.cpu);
    }
    return text;
}

std::string joined(const std::vector<double> &values, const char *sep) {
    std::string text;
    for (double v : values) {
        if (!text.empty()) text += sep;
        text += printed("%.6g", v);
    }
    return text;
}

std::size_t measured_cells(const SweepRecord &record) {
    std::size_t n = 0;
    for (const Surface &s : record.surfaces)
        for (const Cell &c : s.cells) n += !c.passes.empty();
    return n;
}

std::string interrupted_line(const SweepRecord &record) {
    return "# interrupted: " + std::to_string(measured_cells(record)) +
           " of " + std::to_string(record.planned_cells) + " cells measured\n";
}

// "3 cells stayed unsettled (rows 4m 1024k)" for the measured cells that
// fail keep; empty for none.
std::string cells_text(const std::vector<Surface> &surfaces,
                       bool (*keep)(const Cell &), const char *one,
                       const char *many) {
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
    std::string text = std::to_string(count) + (count == 1 ? one : many) +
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

}  // namespace

void write_table(std::ostream &out, const SweepRecord &record) {
    const Unit unit = record.options.unit;
    bool first = true;
    for (const Surface &s : record.surfaces) {
        if (s.cells.empty() || s.cells.front().passes.empty()) continue;
        if (!first) out << "\n";
        first = false;
        out << clock_line(record.used_mhz) << title_line(s.threads, unit)
            << stride_header(s.strides);
        const std::size_t width = s.strides.size();
        for (std::size_t row = 0; row < s.sizes.size(); ++row) {
            bool whole = true;
            for (std::size_t j = 0; j < width; ++j)
                whole = whole && !s.cells[row * width + j].passes.empty();
            if (!whole) break;  // a table is cut at a row, never in one
            out << row_label(s.sizes[row]) << "\t";
            for (std::size_t j = 0; j < width; ++j)
                out << cell_text(s.cells[row * width + j].median, unit);
            out << "\n";
        }
    }
    if (record.interrupted) out << interrupted_line(record);
}

void write_csv(std::ostream &out, const SweepRecord &record) {
    out << "threads,cpus,size_bytes,stride,mb_s,min_cycles,samples,converged,"
           "bytes_per_cycle,core_mhz,passes,spread,settled,pass_figures\n";
    for (const Surface &s : record.surfaces)
        for (const Cell &c : s.cells) {
            if (c.passes.empty()) continue;
            out << s.threads << ",\"" << placement_cpus(s) << "\","
                << c.size_bytes << "," << c.stride << ","
                << printed("%.1f", c.median_mb_s) << ","
                << printed("%.0f", c.min_cycles) << "," << c.samples << ","
                << (c.converged ? "yes" : "no") << ","
                << printed("%.4f", c.median_bytes_per_cycle) << ","
                << printed("%.1f", c.median_core_mhz) << ","
                << c.passes.size() << "," << printed("%.4f", c.spread) << ","
                << (c.settled ? "yes" : "no") << ","
                << joined(figures_of(c), ";") << "\n";
        }
    if (record.interrupted) out << interrupted_line(record);
}

void write_json(std::ostream &out, const SweepRecord &record) {
    // Written in the order given here, which reads top-down.
    using json = nlohmann::ordered_json;
    const SweepOptions &o = record.options;
    json caches = json::array();
    for (const CacheInfo &c : record.machine.caches) {
        json instances = json::array();
        std::size_t per = 0;
        for (const auto &cpus : c.instances) {
            instances.push_back(cpu_list_text(cpus));
            per = std::max(per, cpus.size());
        }
        caches.push_back({{"level", c.level},
                          {"type", c.type},
                          {"size_bytes", c.size_bytes},
                          {"cpus_per_instance", per},
                          {"instances", instances}});
    }
    json surfaces = json::array(), cells = json::array();
    for (const Surface &s : record.surfaces) {
        json placement = json::array(), clocks = json::array();
        for (std::size_t t = 0; t < s.placement.size(); ++t)
            placement.push_back({{"thread", t},
                                 {"cpu", s.placement[t].cpu},
                                 {"core", s.placement[t].core},
                                 {"package", s.placement[t].package},
                                 {"numa_node", s.placement[t].numa}});
        for (std::size_t p = 0; p < s.clocks.size(); ++p)
            clocks.push_back({{"round", p + 1},
                              {"core_mhz_median", s.clocks[p].median},
                              {"core_mhz_min", s.clocks[p].min},
                              {"core_mhz_max", s.clocks[p].max}});
        surfaces.push_back({{"threads", s.threads},
                            {"placement", placement},
                            {"sizes_bytes", s.sizes},
                            {"strides", s.strides},
                            {"remeasured_cells", s.remeasured},
                            {"core_clock", clocks}});
        for (const Cell &c : s.cells) {
            if (c.passes.empty()) continue;
            cells.push_back({{"threads", s.threads},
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
                             {"settled", c.settled}});
        }
    }
    json doc = {
        {"program", {{"name", sweep_program}, {"version", record.version}}},
        {"started", record.started},
        {"finished", record.finished},
        {"interrupted", record.interrupted},
        {"machine",
         {{"model", record.machine.model},
          {"packages", record.machine.packages},
          {"cores", record.machine.cores},
          {"cpus", record.machine.pus.size()},
          {"numa_nodes", record.machine.numa_nodes},
          {"caches", caches},
          {"kernel", record.kernel},
          {"transparent_hugepages", record.transparent_hugepages}}},
        {"clock",
         {{"read_mhz", record.read_mhz},
          {"counter_mhz", record.counter_mhz},
          {"used_mhz", record.used_mhz}}},
        {"options",
         {{"min_size_bytes", o.min_size_bytes},
          {"max_size_bytes", o.max_size_bytes},
          {"strides", o.strides},
          {"threads", o.threads_text.empty() ? default_threads : o.threads_text},
          {"cpus", o.cpus ? cpu_list_text(*o.cpus) : ""},
          {"format", format_text(o.format)},
          {"unit", unit_text(o.unit)},
          {"repeat", o.repeat},
          {"max_repeat", o.max_repeat},
          {"spread", o.spread},
          {"strict", o.strict}}},
        {"surfaces", surfaces},
        {"cells", cells}};
    out << doc.dump(1, '\t') << "\n";
}

void write_record(std::ostream &out, const SweepRecord &record) {
    switch (record.options.format) {
    case Format::table: write_table(out, record); break;
    case Format::csv: write_csv(out, record); break;
    case Format::json: write_json(out, record); break;
    }
}

std::string trust_warning(const std::vector<Surface> &surfaces) {
    std::vector<std::string> parts;
    for (const std::string &part :
         {cells_text(surfaces, [](const Cell &c) { return c.settled; },
                     " cell stayed unsettled", " cells stayed unsettled"),
          cells_text(surfaces, [](const Cell &c) { return c.converged; },
                     " cell did not converge", " cells did not converge"),
          core_clock_text(surfaces)})
        if (!part.empty()) parts.push_back(part);
    if (parts.empty()) return "";
    std::string what = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i)
        what += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return what + "; pin to one core (taskset -c N), quiet the machine, or "
                  "take more passes (--repeat, --max-repeat)";
}

std::string utc_now_text() {
    std::time_t now = std::time(nullptr);
    std::tm tm;
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}
