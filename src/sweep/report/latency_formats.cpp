// Latency's share of the formats, kept apart from the throughput's so
// that each reads whole.
#include "sweep/report/latency_formats.h"

#include <algorithm>

#include "sweep/report/cell_columns.h"
#include "sweep/report/load_columns.h"
#include "table/format.h"

namespace {

// Goes into the JSON notes by way of latency_notes, at most once a document.
constexpr const char *several_chasers_note =
    "with several threads each thread chases its own working set at once; "
    "a cell is the time per load of one thread's chase";

bool is_latency(const Surface &s) { return s.kernel->measures == Measures::latency; }

}  // namespace

// Random order and a single thread are the unmarked cases, so neither is named and the plain title
// means both.
std::string latency_title_line(int threads, ChaseOrder order) {
    std::string title = "Memory talvoren latency";
    if (order != ChaseOrder::random) title += std::string(", ") + name_of(order_names, order);
    if (threads > 1) title += ", " + std::to_string(threads) + " threads";
    return title + " (ns)\n";
}

std::string latency_cell_text(double ns) { return printed("%.1f", ns) + "\t"; }

// The pages come from the run's settings, so surfaces written with the same settings repeat the
// same name; the shares are the surface's own.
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

// The note speaks for the whole document, so the loop stops at the first latency surface with more
// than one thread: three such surfaces still give one note. Starting from json::array() makes the
// result [] and not null when none qualifies.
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
    return "# interrupted: " + std::to_string(measured_count(record)) + " of " +
           std::to_string(record.planned_points) + " points measured\n";
}

// "Memory talvoren latency under load, 256m at stride 8, read-avx2
// loaders (ns)\n", the order after the size unless random.
std::string load_title_line(const SweepRecord &record) {
    // The title reads strides.front(), so a run under load needs at least one stride in its
    // settings.
    const Settings &o = record.settings;
    // The space is part of the order's text, so leaving the order out leaves no double space:
    // "256m at stride 8", but "256m sequential at stride 8".
    std::string order = o.latency.order == ChaseOrder::random
                            ? ""
                            : std::string(" ") + name_of(order_names, o.latency.order);
    return "Memory talvoren latency under load, " + row_label(o.max_size_bytes) +
           order + " at stride " + std::to_string(o.strides.front()) + ", " +
           record.load.kernel->name + " loaders (ns)\n";
}

// The clock line and title come before the column header, and the interruption line comes last,
// after the rows that were measured. Each LoadRow only borrows the record and the point for the
// length of the call.
void write_load_table(std::ostream &out, const SweepRecord &record) {
    out << clock_line(record.used_mhz) << load_title_line(record)
        << table_header(load_columns());
    for (const LoadPoint &p : record.load_points)
        out << table_line(load_columns(), LoadRow{record, p});
    if (record.interrupted) out << interrupted_points(record);
}

// No clock line or title here: size, stride, order and seed are columns of their own, repeated on
// each line.
void write_load_csv(std::ostream &out, const SweepRecord &record) {
    out << csv_header(load_columns());
    for (const LoadPoint &p : record.load_points)
        out << csv_line(load_columns(), LoadRow{record, p});
    if (record.interrupted) out << interrupted_points(record);
}

}  // namespace

nlohmann::ordered_json load_points_json(const SweepRecord &record) {
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
    for (const LoadPoint &p : record.load_points)
        points.push_back(json_object(load_columns(), LoadRow{record, p}));
    return points;
}

// Only table and CSV are written here; with another format nothing reaches the stream, and the
// points for JSON come from load_points_json.
void write_load_record(std::ostream &out, const SweepRecord &record) {
    if (record.settings.format == Format::table) write_load_table(out, record);
    if (record.settings.format == Format::csv) write_load_csv(out, record);
}
