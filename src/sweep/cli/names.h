// The names of the sweep's formats and units, one table each, read from
// the command line and written into the record.
#ifndef TALVOREN_SWEEP_NAMES_H
#define TALVOREN_SWEEP_NAMES_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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

// "a, b or c" (or with last " and ": "a, b and c"); empty for none.
inline std::string listed(const std::vector<std::string> &items,
                          const char *last = " or ") {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") +
                items[i];
    return text;
}

// "table, csv or json".
template <class E, std::size_t N>
std::string choices(const Named<E> (&names)[N]) {
    std::vector<std::string> items;
    for (const Named<E> &n : names) items.push_back(n.name);
    return listed(items);
}

#endif
