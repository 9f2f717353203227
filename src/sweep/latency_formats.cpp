// Latency's share of the formats, kept apart from the throughput's so
// that each reads whole.
#include "sweep/latency_formats.h"

#include <algorithm>

#include "sweep/lists.h"
#include "table/format.h"

namespace {

// Renders what latency adds to the outputs as separate pieces: a title and cell text for the
// table, column names and fields for CSV, and objects and notes for JSON. Each function works only
// from its arguments. is_latency looks at the surface's kernel and decides whether the chase
// figures are filled in, left blank or omitted, while the page settings are given for every
// surface.
constexpr const char *several_chasers_note =
    "with several threads each thread chases its own working set at once; "
    "a cell is the time per load of one thread's chase";

bool is_latency(const Surface &s) { return s.kernel->figure == Figure::latency; }

const char *pages_name(Pages pages) {
    return pages == Pages::system ? "system" : name_of(page_names, pages);
}

}  // namespace

// Seven names, each with its comma in front; latency_csv_fields must give the same number of
// fields in the same order.
const char *const latency_csv_columns =
    ",order,seed,ns_per_load,core_cycles_per_load,loads_per_sample,pages,"
    "huge_page_share";

// Random order goes unmentioned, as does a single thread: random with 4 threads gives "Memory
// talvoren latency, 4 threads (ns)".
std::string latency_title_line(int threads, ChaseOrder order) {
    std::string title = "Memory talvoren latency";
    if (order != ChaseOrder::random) title += std::string(", ") + name_of(order_names, order);
    if (threads > 1) title += ", " + std::to_string(threads) + " threads";
    return title + " (ns)\n";
}

std::string latency_cell_text(double ns) { return printed("%.1f", ns) + "\t"; }

double least_huge_share(const Surface &s) {
    // min_element on an empty list returns its end, which must not be dereferenced, hence the
    // early 0.
    if (s.huge_shares.empty()) return 0.0;
    return *std::min_element(s.huge_shares.begin(), s.huge_shares.end());
}

std::string latency_csv_fields(const Settings &settings, const Surface &s,
                               const Cell &c) {
    // Five commas stand for five empty fields, order to loads_per_sample, so a row of another
    // kernel still lines up with the header once pages and share follow.
    std::string chase = ",,,,,";
    if (is_latency(s))
        chase = std::string(",") + name_of(order_names, settings.latency.order) +
                "," + std::to_string(settings.latency.seed) + "," +
                printed("%.2f", c.median_ns_per_load) + "," +
                printed("%.2f", c.median_cycles_per_load) + "," +
                std::to_string(c.loads_per_sample);
    return chase + "," + pages_name(settings.latency.pages) + "," +
           printed("%.3f", least_huge_share(s));
}

nlohmann::ordered_json latency_cell_json(const Settings &settings,
                                         const Surface &s, const Cell &c) {
    if (!is_latency(s)) return nlohmann::ordered_json::object();
    return {{"order", name_of(order_names, settings.latency.order)},
            {"seed", settings.latency.seed},
            {"ns_per_load", c.median_ns_per_load},
            {"core_cycles_per_load", c.median_cycles_per_load},
            {"loads_per_sample", c.loads_per_sample}};
}

nlohmann::ordered_json latency_surface_json(const Settings &settings,
                                            const Surface &s) {
    // JSON keeps the whole list of shares, where CSV reduces it to the smallest: 1.0 and 0.25
    // become 0.250 there.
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
            // Leaving the loop here keeps the note to one copy, however many surfaces ran several
            // chasers; with none the array stays empty.
            notes.push_back(several_chasers_note);
            break;
        }
    return notes;
}
