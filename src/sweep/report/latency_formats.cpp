// Latency's share of the formats, kept apart from the throughput's so
// that each reads whole.
#include "sweep/report/latency_formats.h"

#include <algorithm>

#include "table/format.h"

namespace {

constexpr const char *several_chasers_note =
    "with several threads each thread chases its own working set at once; "
    "a cell is the time per load of one thread's chase";

bool is_latency(const Surface &s) { return s.kernel->measures == Measures::latency; }

const char *pages_name(Pages pages) {
    return pages == Pages::system ? "system" : name_of(page_names, pages);
}

}  // namespace

const char *const latency_csv_columns =
    ",order,seed,ns_per_load,core_cycles_per_load,loads_per_sample,pages,"
    "huge_page_share";

std::string latency_title_line(int threads, ChaseOrder order) {
    std::string title = "Memory talvoren latency";
    if (order != ChaseOrder::random) title += std::string(", ") + name_of(order_names, order);
    if (threads > 1) title += ", " + std::to_string(threads) + " threads";
    return title + " (ns)\n";
}

std::string latency_cell_text(double ns) { return printed("%.1f", ns) + "\t"; }

double least_huge_share(const Surface &s) {
    if (s.huge_shares.empty()) return 0.0;
    return *std::min_element(s.huge_shares.begin(), s.huge_shares.end());
}

std::string latency_csv_fields(const Settings &settings, const Surface &s,
                               const Cell &c) {
    std::string chase = ",,,,,";
    if (is_latency(s))
        chase = std::string(",") + name_of(order_names, settings.latency.order) +
                "," + std::to_string(settings.latency.seed) + "," +
                printed("%.2f", c.ns_per_load) + "," +
                printed("%.2f", c.cycles_per_load) + "," +
                std::to_string(c.loads_per_sample);
    return chase + "," + pages_name(settings.latency.pages) + "," +
           printed("%.3f", least_huge_share(s));
}

nlohmann::ordered_json latency_cell_json(const Settings &settings,
                                         const Surface &s, const Cell &c) {
    if (!is_latency(s)) return nlohmann::ordered_json::object();
    return {{"order", name_of(order_names, settings.latency.order)},
            {"seed", settings.latency.seed},
            {"ns_per_load", c.ns_per_load},
            {"core_cycles_per_load", c.cycles_per_load},
            {"loads_per_sample", c.loads_per_sample}};
}

nlohmann::ordered_json latency_surface_json(const Settings &settings,
                                            const Surface &s) {
    return {{"pages", pages_name(settings.latency.pages)},
            {"huge_page_shares", s.huge_shares}};
}

nlohmann::ordered_json latency_settings_json(const LatencySettings &l) {
    return {{"order", name_of(order_names, l.order)},
            {"seed", l.seed},
            {"pages", pages_name(l.pages)},
            {"load_threads", l.load_threads_text},
            {"load_kernel", l.load_kernel},
            {"load_delays", l.load_pauses}};
}

nlohmann::ordered_json latency_notes(const SweepRecord &record) {
    nlohmann::ordered_json notes = nlohmann::ordered_json::array();
    for (const Surface &s : record.surfaces)
        if (is_latency(s) && s.threads > 1) {
            notes.push_back(several_chasers_note);
            break;
        }
    return notes;
}

namespace {

std::string interrupted_points(const SweepRecord &record) {
    return "# interrupted: " + std::to_string(record.load_points.size()) + " of " +
           std::to_string(record.planned_points) + " points measured\n";
}

// "Memory talvoren latency under load, 256m at stride 8, read-avx2
// loaders (ns)\n", the order after the size unless random.
std::string load_title_line(const SweepRecord &record) {
    const Settings &o = record.settings;
    std::string order = o.latency.order == ChaseOrder::random
                            ? ""
                            : std::string(" ") + name_of(order_names, o.latency.order);
    return "Memory talvoren latency under load, " + row_label(o.max_size_bytes) +
           order + " at stride " + std::to_string(o.strides.front()) + ", " +
           record.load.kernel->name + " loaders (ns)\n";
}

void write_load_table(std::ostream &out, const SweepRecord &record) {
    out << clock_line(record.used_mhz) << load_title_line(record)
        << "loaders\tdelay\tns\tcycles\tMB/s\t\n";
    for (const LoadPoint &p : record.load_points)
        out << p.loaders << "\t" << p.pause_cycles << "\t"
            << printed("%.1f", p.ns_per_load) << "\t"
            << printed("%.1f", p.cycles_per_load) << "\t"
            << printed("%.0f", p.load_mb_s) << "\t\n";
    if (record.interrupted) out << interrupted_points(record);
}

std::string cpus_text(const std::vector<int> &cpus) {
    std::string text;
    for (int cpu : cpus) {
        if (!text.empty()) text += ',';
        text += std::to_string(cpu);
    }
    return text;
}

void write_load_csv(std::ostream &out, const SweepRecord &record) {
    const Settings &o = record.settings;
    out << load_csv_header << "\n";
    for (const LoadPoint &p : record.load_points)
        out << p.loaders << ",\"" << cpus_text(p.cpus) << "\","
            << record.load.placement.chaser.cpu << "," << record.load.kernel->name
            << "," << p.pause_cycles << "," << o.max_size_bytes << ","
            << o.strides.front() << "," << name_of(order_names, o.latency.order)
            << "," << o.latency.seed << "," << printed("%.2f", p.ns_per_load) << ","
            << printed("%.2f", p.cycles_per_load) << "," << p.loads << ","
            << printed("%.1f", p.load_mb_s) << "," << printed("%.0f", p.min_cycles)
            << "," << p.samples << "," << (p.converged ? "yes" : "no") << ","
            << printed("%.1f", p.core_mhz) << "," << pages_name(o.latency.pages)
            << "," << printed("%.3f", record.chaser_huge_share) << "\n";
    if (record.interrupted) out << interrupted_points(record);
}

}  // namespace

const char *const load_csv_header =
    "loaders,cpus,chaser_cpu,load_kernel,load_delay_cycles,size_bytes,stride,"
    "order,seed,ns_per_load,core_cycles_per_load,loads_per_sample,load_mb_s,"
    "min_cycles,samples,converged,core_mhz,pages,huge_page_share";

nlohmann::ordered_json load_points_json(const SweepRecord &record) {
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
    const Settings &o = record.settings;
    for (const LoadPoint &p : record.load_points)
        points.push_back({{"loaders", p.loaders},
                          {"cpus", cpus_text(p.cpus)},
                          {"chaser_cpu", record.load.placement.chaser.cpu},
                          {"load_kernel", record.load.kernel->name},
                          {"load_delay_cycles", p.pause_cycles},
                          {"size_bytes", o.max_size_bytes},
                          {"stride", o.strides.front()},
                          {"order", name_of(order_names, o.latency.order)},
                          {"seed", o.latency.seed},
                          {"ns_per_load", p.ns_per_load},
                          {"core_cycles_per_load", p.cycles_per_load},
                          {"loads_per_sample", p.loads},
                          {"load_mb_s", p.load_mb_s},
                          {"min_cycles", p.min_cycles},
                          {"samples", p.samples},
                          {"converged", p.converged},
                          {"core_mhz", p.core_mhz},
                          {"huge_page_share", record.chaser_huge_share}});
    return points;
}

void write_load_record(std::ostream &out, const SweepRecord &record) {
    if (record.settings.format == Format::table) write_load_table(out, record);
    if (record.settings.format == Format::csv) write_load_csv(out, record);
}
