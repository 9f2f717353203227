// Result formats: the table (byte for byte talvoren's layout, so every
// tool that reads talvoren's tables reads the sweep's) and CSV; JSON is in
// json.cpp.
#include "sweep/formats.h"

#include <algorithm>
#include <cstdio>

#include "table/format.h"

namespace {

// Writes a sweep record to a stream in the format its settings name. The table and CSV writers
// both walk the surfaces and their cells, and treat a cell without passes as not measured. Both
// leave the record unchanged and end with the interrupted line when the run was cut short, so a
// reader can tell a partial result from a whole one.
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

// The kernel a table's title names: none for the default, whose tables
// stay talvoren's.
const char *titled_kernel(const Surface &s) {
    // Compared by address, not by name: a surface pointing at a copy of the default kernel would
    // get a named title.
    return s.kernel == &default_kernel() ? nullptr : s.kernel->name;
}

}  // namespace

// Keeps the placement's order: CPUs 0, 2 and 4 give 0,2,4, and no placement gives an empty text.
std::string placement_cpus(const Surface &s) {
    std::string text;
    for (const Pu &pu : s.placement) {
        if (!text.empty()) text += ",";
        text += std::to_string(pu.cpu);
    }
    return text;
}

void write_table(std::ostream &out, const SweepRecord &record) {
    const Unit unit = record.settings.unit;
    bool first = true;
    for (const Surface &s : record.surfaces) {
        // Tested before the blank line and title are written, so a surface with no first cell
        // measured leaves no trace; the empty test must come first to guard front().
        if (s.cells.empty() || s.cells.front().passes.empty()) continue;
        if (!first) out << "\n";
        first = false;
        out << clock_line(record.used_mhz)
            << title_line(s.threads, unit, titled_kernel(s))
            << stride_header(s.strides);
        const std::size_t width = s.strides.size();
        // Cells lie row by row, one row per size: with 15 strides, row 2 starts at cell 30.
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
           "bytes_per_cycle,core_mhz,passes,spread,settled,pass_figures,"
           "kernel,access_bytes,credited_bytes\n";
    for (const Surface &s : record.surfaces)
        for (const Cell &c : s.cells) {
            // Unlike the table, this keeps the measured cells of an incomplete row, since each
            // line carries its own size and stride.
            if (c.passes.empty()) continue;
            // The CPU list holds commas and so is quoted; the pass figures are joined with
            // semicolons and need no quotes.
            out << s.threads << ",\"" << placement_cpus(s) << "\","
                << c.size_bytes << "," << c.stride << ","
                << printed("%.1f", c.median_mb_s) << ","
                << printed("%.0f", c.min_cycles) << "," << c.samples << ","
                << (c.converged ? "yes" : "no") << ","
                << printed("%.4f", c.median_bytes_per_cycle) << ","
                << printed("%.1f", c.median_core_mhz) << ","
                << c.passes.size() << "," << printed("%.4f", c.spread) << ","
                << (c.settled ? "yes" : "no") << ","
                << joined(figures_of(c), ";") << "," << s.kernel->name << ","
                << s.kernel->access_bytes << ","
                << printed("%.0f", c.credited_bytes) << "\n";
        }
    if (record.interrupted) out << interrupted_line(record);
}

void write_record(std::ostream &out, const SweepRecord &record) {
    switch (record.settings.format) {
    case Format::table: write_table(out, record); break;
    case Format::csv: write_csv(out, record); break;
    case Format::json: write_json(out, record); break;
    }
}

