// The names of the sweep's enumerations (formats, units, and in their own
// headers placements, pages, chase orders), one table each, read from the
// command line and written into the record.
#ifndef TALVOREN_SWEEP_MODEL_ENUM_NAMES_H
#define TALVOREN_SWEEP_MODEL_ENUM_NAMES_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sweep/text/wording.h"
#include "table/format.h"

enum class Format { table, csv, json };

template <class E>
struct Named {
    E value;
    const char *name;
};

constexpr Named<Format> format_names[] = {
    {Format::table, "table"}, {Format::csv, "csv"}, {Format::json, "json"}};
constexpr Named<Unit> unit_names[] = {{Unit::mb_s, "mb/s"},
                                      {Unit::bytes_per_cycle,
                                       "bytes-per-cycle"}};

template <class E, std::size_t N>
const char *name_of(const Named<E> (&names)[N], E value) {
    for (const Named<E> &n : names)
        if (n.value == value) return n.name;
    return "";
}

template <class E, std::size_t N>
std::optional<E> named(const Named<E> (&names)[N], const std::string &name) {
    for (const Named<E> &n : names)
        if (name == n.name) return n.value;
    return std::nullopt;
}

// "table, csv or json".
template <class E, std::size_t N>
std::string choices(const Named<E> (&names)[N]) {
    std::vector<std::string> items;
    for (const Named<E> &n : names) items.push_back(n.name);
    return listed(items);
}

#endif
