// A record kind's columns, each defined once: its name (the CSV header's
// and the JSON key), its unit, its value for one row, and how CSV prints
// it. The CSV and JSON writers here take any kind's table, so a new
// column is one line of its kind's table; the CSV writer alone quotes a
// field, whatever its column.
#ifndef TALVOREN_SWEEP_REPORT_COLUMNS_H
#define TALVOREN_SWEEP_REPORT_COLUMNS_H

#include <nlohmann/json.hpp>

#include <span>
#include <string>

using Json = nlohmann::ordered_json;

// Where a column is written: CSV and JSON, or only one of them.
enum class Written { everywhere, csv_only, json_only };

// A column in a table of rows (latency under load's points): its heading
// and how it prints a number; no heading: not in the table.
struct TableCell {
    const char *heading = nullptr;
    const char *format = nullptr;
};

template <class Row>
struct Column {
    const char *name;
    const char *unit;  // "MB/s", "bytes", "cycles", ...; "" for a count or text
    Json (*value)(const Row &row);  // absent_value(): an empty CSV field, no key
    const char *format;  // printf pattern of a number in CSV; null: plain
    Written written = Written::everywhere;
    TableCell table = {};
};

// The value of a column that has none in this row.
inline Json absent_value() { return Json(Json::value_t::discarded); }

// A value as a field: empty when absent, yes or no for a truth, a whole
// number in digits, a number by format, text as it is, and a list's items
// each so, joined by ";". Whole however long: no field is cut.
std::string csv_field(const Json &value, const char *format);

// A field as a CSV line holds it: as it is, or where it holds a comma, a
// quote or a line break (a CPU list "0-3,8", a text) in quotes, each
// quote in it doubled.
std::string csv_quoted(const std::string &field);

template <class Row>
bool in_csv(const Column<Row> &c) {
    return c.written != Written::json_only;
}

template <class Row>
std::string csv_header(std::span<const Column<Row>> columns) {
    std::string line;
    for (const Column<Row> &c : columns)
        if (in_csv(c)) {
            if (!line.empty()) line += ",";
            line += c.name;
        }
    return line + "\n";
}

template <class Row>
std::string csv_line(std::span<const Column<Row>> columns, const Row &row) {
    std::string line;
    bool first = true;
    for (const Column<Row> &c : columns) {
        if (!in_csv(c)) continue;
        if (!first) line += ",";
        line += csv_quoted(csv_field(c.value(row), c.format));
        first = false;
    }
    return line + "\n";
}

// The heading line of a table of rows, and a row's line: each column
// with a heading and a tab after it.
template <class Row>
std::string table_header(std::span<const Column<Row>> columns) {
    std::string line;
    for (const Column<Row> &c : columns)
        if (c.table.heading) line += std::string(c.table.heading) + "\t";
    return line + "\n";
}

template <class Row>
std::string table_line(std::span<const Column<Row>> columns, const Row &row) {
    std::string line;
    for (const Column<Row> &c : columns)
        if (c.table.heading)
            line += csv_field(c.value(row), c.table.format) + "\t";
    return line + "\n";
}

// The row's JSON object: the columns written there, in keys' order (JSON
// keeps the order its readers have always had), an absent value left out.
template <class Row>
Json json_object(std::span<const Column<Row>> columns,
                 std::span<const char *const> keys, const Row &row) {
    Json object = Json::object();
    for (const char *key : keys)
        for (const Column<Row> &c : columns)
            if (c.written != Written::csv_only && std::string(c.name) == key) {
                Json v = c.value(row);
                if (!v.is_discarded()) object[key] = v;
            }
    return object;
}

// The same with every column written there, in the table's order.
template <class Row>
Json json_object(std::span<const Column<Row>> columns, const Row &row) {
    Json object = Json::object();
    for (const Column<Row> &c : columns) {
        if (c.written == Written::csv_only) continue;
        Json v = c.value(row);
        if (!v.is_discarded()) object[c.name] = v;
    }
    return object;
}

#endif
