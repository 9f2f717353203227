// Result formats: the table (byte for byte talvoren's layout, so every
// tool that reads talvoren's tables reads the sweep's) and CSV; JSON is in
// json.cpp.
#include "sweep/report/formats.h"

#include <algorithm>
#include <cstdio>

#include "sweep/report/warning.h"
#include "sweep/report/cell_columns.h"
#include "sweep/report/latency_formats.h"
#include "sweep/report/pair_formats.h"
#include "table/format.h"
#include "sweep/machine/conditions.h"

namespace {

// Both text writers end with this line when the run was cut short: with 12 of 40 cells measured it
// reads "# interrupted: 12 of 40 cells measured".
std::string interrupted_line(const SweepRecord &record) {
    return "# interrupted: " + std::to_string(measured_count(record)) +
           " of " + std::to_string(record.planned_cells) + " cells measured\n";
}

// The run's conditions as "# key: value" lines, the JSON's keys and
// values (null where unknown), a line per surface and per thread.
std::string text_or_null(const std::optional<std::string> &v) {
    // The word JSON would show, so that an unknown text differs from a known but empty one, which
    // stays empty.
    if (!v) return "null";
    std::string text = *v;
    // A quote or a line break would start a CSV field or row of its own.
    for (char &c : text)
        if (c == '"' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// Zero is a real figure and only a negative one is unknown: with "%.4f", 0 gives "0.0000" and -1
// gives "null".
std::string number_or_null(double v, const char *format) {
    return v < 0 ? "null" : printed(format, v);
}

// Writes one "# surface:" line, then a "# threads_found:" line for each thread's findings. Both
// kinds repeat the thread count and kernel, since in a run of several surfaces nothing else ties a
// thread's line to its surface.
std::string surface_comments(const Surface &s, Placement rule) {
    std::string threads = "threads=" + std::to_string(s.threads) +
                          " kernel=" + s.kernel->name;
    std::string text =
        "# surface: " + threads + " placement_rule=" +
        name_of(placement_names, rule) + " steal_share=" +
        number_or_null(steal_share(s.conditions.ticks), "%.4f") +
        " hugepage_share=" +
        number_or_null(s.conditions.hugepage_share, "%.4f") + "\n";
    for (const ThreadFound &t : s.conditions.threads)
        text += "# threads_found: " + threads + " cpu=" +
                std::to_string(t.cpu) + " found_cpu=" +
                number_or_null(t.found_cpu, "%.0f") + " cpu_node=" +
                number_or_null(t.cpu_node, "%.0f") + " memory_node=" +
                number_or_null(t.memory_node, "%.0f") + " l3=" +
                number_or_null(t.l3, "%.0f") + "\n";
    return text;
}

// "cpu=3 low_cycles=-210 high_cycles=190; cpu=5 ...", or "none".
std::string counter_skews_text(const std::vector<CounterSkew> &skews) {
    // The text doubles as the test for a first item: each item writes at least "cpu=", so it is
    // empty only before the first, and "; " never leads.
    std::string text;
    for (const CounterSkew &s : skews)
        text += (text.empty() ? "" : "; ") + std::string("cpu=") +
                std::to_string(s.cpu) + " low_cycles=" +
                printed("%.0f", s.low_cycles) + " high_cycles=" +
                printed("%.0f", s.high_cycles);
    return text.empty() ? "none" : text;
}

// The keys up to own_counters, and their order, match conditions_json in json.cpp, so a condition
// added to one belongs in the other too. write_csv prints this block itself, while write_record
// hands it as text to the pair writer.
std::string conditions_comments(const SweepRecord &record) {
    const Conditions &c = record.conditions;
    std::string text =
        "# governor: " + text_or_null(c.governor) + "\n" +
        "# cpufreq_driver: " + text_or_null(c.cpufreq_driver) + "\n" +
        "# hypervisor: " + (c.hypervisor ? "true" : "false") + "\n" +
        "# hypervisor_vendor: " + text_or_null(c.hypervisor_vendor) + "\n" +
        "# transparent_hugepages: " + c.transparent_hugepages + "\n" +
        "# steal_share: " +
        number_or_null(run_steal_share(record), "%.4f") + "\n" +
        "# mitigations: " + text_or_null(c.mitigations) + "\n" +
        "# counter_step_cycles: " +
        printed("%.0f", record.counter.step_cycles) + "\n" +
        "# counter_pair_cycles: " +
        printed("%.0f", record.counter.pair_cycles) + "\n" +
        "# counter_skews: " + counter_skews_text(record.counter_skews) + "\n" +
        "# own_counters: " + (record.own_counters ? "true" : "false") + "\n";
    // A matrix places its two threads on each pair's CPUs: no rule does.
    if (!record.pair_run)
        text += std::string("# placement: ") +
                name_of(placement_names, record.settings.placement) + "\n";
    for (const Surface &s : record.surfaces)
        text += surface_comments(s, record.settings.placement);
    return text;
}

// The kernel a table's title names: none for the default, whose tables
// stay talvoren's.
const char *titled_kernel(const Surface &s) {
    // Compares addresses, not names: a surface must point at the very object default_kernel()
    // returns, as a copy of it would get its name in the title.
    return s.kernel == &default_kernel() ? nullptr : s.kernel->name;
}

}  // namespace

// Tables follow one another in the record's order, each with its own clock line, title and stride
// header. A latency kernel has its own title and cell text, and the unit plays no part in them.
void write_table(std::ostream &out, const SweepRecord &record) {
    const Unit unit = record.settings.unit;
    bool first = true;
    for (const Surface &s : record.surfaces) {
        // With its first cell unmeasured a surface has no whole first row, so it gets no title
        // either.
        if (s.cells.empty() || s.cells.front().passes.empty()) continue;
        if (!first) out << "\n";
        // Cleared only once a surface is really printed, so a skipped one leaves no stray blank
        // line at the top.
        first = false;
        const bool latency = s.kernel->measures == Measures::latency;
        out << clock_line(record.used_mhz)
            << (latency ? latency_title_line(s.threads, record.settings.latency.order)
                        : title_line(s.threads, unit, titled_kernel(s)))
            << stride_header(s.strides);
        // Cells lie row by row, a size per row and a stride per column: with 3 strides, row 2 and
        // column 1 is cells[2 * 3 + 1], the eighth cell. The surface must therefore hold a cell
        // for every size and stride, measured or not.
        const std::size_t width = s.strides.size();
        for (std::size_t row = 0; row < s.sizes.size(); ++row) {
            // The row is checked to its end before its label is written, because what has gone to
            // the stream can't be taken back.
            bool whole = true;
            for (std::size_t j = 0; j < width; ++j)
                whole = whole && !s.cells[row * width + j].passes.empty();
            if (!whole) break;  // a table is cut at a row, never in one
            out << row_label(s.sizes[row]) << "\t";
            for (std::size_t j = 0; j < width; ++j)
                out << (latency ? latency_cell_text(s.cells[row * width + j].figure)
                                : cell_text(s.cells[row * width + j].figure, unit));
            out << "\n";
        }
    }
    if (record.interrupted) out << interrupted_line(record);
}

// The header comes before the "#" lines, so the column names are the file's first line. Cells are
// filtered one by one, so a row that the table would drop still gives its measured cells here.
void write_csv(std::ostream &out, const SweepRecord &record) {
    out << csv_header(cell_columns());
    out << conditions_comments(record);
    for (const Surface &s : record.surfaces)
        for (const Cell &c : s.cells)
            if (!c.passes.empty())
                out << csv_line(cell_columns(), CellRow{record.settings, s, c});
    if (record.interrupted) out << interrupted_line(record);
}

// JSON passes both early returns, since write_json adds the pair and load parts to the one
// document itself. For the text formats the pair test comes first and would win if both flags were
// set.
void write_record(std::ostream &out, const SweepRecord &record) {
    if (record.pair_run && record.settings.format != Format::json)
        return write_pair_record(out, record, conditions_comments(record));
    if (record.under_load && record.settings.format != Format::json)
        return write_load_record(out, record);
    switch (record.settings.format) {
    case Format::table: write_table(out, record); break;
    case Format::csv: write_csv(out, record); break;
    case Format::json: write_json(out, record); break;
    }
}

