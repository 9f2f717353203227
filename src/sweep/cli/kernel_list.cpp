// --list-kernels, one column table for the three formats.
#include "sweep/cli/kernel_list.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <vector>

#include "kernels/kernel_table.h"
#include "sweep/report/columns.h"

namespace {

// With no default label, a compiler that checks enum switches can point out an enumerator left out
// here; the return after the switch covers values outside the enum.
const char *access_name(Access access) {
    switch (access) {
    case Access::none: return "";
    case Access::load: return "load";
    case Access::store: return "store";
    case Access::nt_store: return "nt-store";
    case Access::chase: return "chase";
    case Access::bounce: return "bounce";
    }
    return "";
}

// One entry per stream, repeats kept: two load streams and a store give load, load, store, which
// joined() turns into "load+load+store".
std::vector<std::string> moves_of(const Kernel &k) {
    std::vector<std::string> moves;
    for (int s = 0; s < stream_count(k); ++s)
        moves.push_back(access_name(k.streams[s]));
    return moves;
}

std::string joined(const std::vector<std::string> &items) {
    std::string text;
    for (const std::string &item : items)
        text += (text.empty() ? "" : "+") + item;
    return text;
}

// Whatever is not latency reads as throughput, so a new Measures value needs its own case here.
const char *figure_name(Measures figure) {
    return figure == Measures::latency ? "latency" : "throughput";
}

// Every column's name and text, one definition for table and CSV (JSON
// keeps the types: a number, a boolean, a list).
const char *const columns[] = {"name",  "feature", "available", "access_bytes",
                               "moves", "figure",  "summary"};

// Cells stand in the order of columns and match it in number: table_listing() sizes widths from
// the header row and indexes it by cell. An empty feature name becomes "-" here, while JSON keeps
// it empty.
std::vector<std::string> cells_of(const Kernel &k) {
    return {k.name,
            *feature_name(k.feature) ? feature_name(k.feature) : "-",
            cpu_has(k.feature) ? "yes" : "no",
            std::to_string(k.access_bytes),
            joined(moves_of(k)),
            figure_name(k.measures),
            k.summary};
}

// ordered_json keeps the keys in the order written. They are spelled out here, apart from columns,
// so a renamed column has to change in both places.
std::string json_listing() {
    nlohmann::ordered_json kernels = nlohmann::ordered_json::array();
    for (const Kernel &k : kernel_list()) {
        kernels.push_back({{"name", k.name},
                           {"feature", feature_name(k.feature)},
                           {"available", cpu_has(k.feature)},
                           {"access_bytes", k.access_bytes},
                           {"moves", moves_of(k)},
                           {"figure", figure_name(k.measures)},
                           {"summary", k.summary}});
    }
    return nlohmann::ordered_json{{"kernels", kernels}}.dump(2) + "\n";
}

std::string csv_listing() {
    std::ostringstream out;
    // Compares pointers, not text, to leave the comma off before the first name. Names go out
    // unquoted, so they must hold no comma or quote.
    for (const char *c : columns) out << (c == columns[0] ? "" : ",") << c;
    out << "\n";
    for (const Kernel &k : kernel_list()) {
        std::vector<std::string> cells = cells_of(k);
        for (std::size_t i = 0; i < cells.size(); ++i)
            out << (i ? "," : "") << csv_quoted(cells[i]);
        out << "\n";
    }
    return out.str();
}

// The table: every column as wide as its widest cell, the last unpadded.
std::string table_listing() {
    // The header is row 0, so it counts towards the widths and rows[0] exists even with no
    // kernels.
    std::vector<std::vector<std::string>> rows{
        std::vector<std::string>(std::begin(columns), std::end(columns))};
    for (const Kernel &k : kernel_list()) rows.push_back(cells_of(k));
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (const auto &row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    std::ostringstream out;
    for (const auto &row : rows) {
        // The widest cell bounds the subtraction, so it cannot wrap: "yes" under "available" gets
        // 9 - 3 + 2 = 8 spaces.
        for (std::size_t i = 0; i + 1 < row.size(); ++i)
            out << row[i] << std::string(widths[i] - row[i].size() + 2, ' ');
        out << row.back() << "\n";
    }
    return out.str();
}

}  // namespace

std::string kernel_listing(Format format) {
    switch (format) {
    case Format::table: return table_listing();
    case Format::csv: return csv_listing();
    case Format::json: return json_listing();
    }
    return table_listing();
}
