// Lists are checked item by item here, so every complaint names the item;
// hwloc, which reads more than this syntax (signs, hexadecimal, open
// ranges, steps it ignores), only ever sees a CPU list that passed.
#include "sweep/cli/lists.h"

#include <sched.h>

#include <cstdlib>

namespace {

constexpr int largest_thread_count = 4096;
constexpr std::size_t longest_whole_number = 18;  // fits a long long

// Appends v unless seen: seen has a flag for every value up to highest.
void append_new(std::vector<int> *values, std::vector<bool> *seen, int v) {
    if ((*seen)[static_cast<std::size_t>(v)]) return;
    (*seen)[static_cast<std::size_t>(v)] = true;
    values->push_back(v);
}

// What is wrong with item of an int list, or nothing; *first and *last
// are its ends when it is fine.
std::optional<std::string> range_problem(const std::string &item, int lowest,
                                         int highest,
                                         const std::string &expected,
                                         long long *first, long long *last) {
    std::vector<std::string> ends = split(item, '-');
    std::optional<long long> a = whole_number(ends.front());
    std::optional<long long> b = whole_number(ends.back());
    if (ends.size() > 2 || !a || !b)
        return quoted(item) + " is not a number or range, " + expected;
    if (*a < lowest || *b > highest || *a > *b)
        return quoted(item) + " is out of range, " + expected;
    *first = *a;
    *last = *b;
    return std::nullopt;
}

bool all_digits(const std::string &text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string quoted(const std::string &text) { return "'" + text + "'"; }

std::optional<long long> whole_number(const std::string &text) {
    if (text.empty() || text.size() > longest_whole_number ||
        !all_digits(text))
        return std::nullopt;
    return std::strtoll(text.c_str(), nullptr, 10);
}

std::optional<double> decimal_number(const std::string &text) {
    std::size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string fraction =
        point == std::string::npos ? "" : text.substr(point + 1);
    // Any number of digits: strtod rounds what a double cannot hold.
    if ((whole.empty() && fraction.empty()) || !all_digits(whole) ||
        !all_digits(fraction))
        return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

std::optional<std::string> parse_int_list(const std::string &text, int lowest,
                                          int highest, const char *example,
                                          std::vector<int> *out) {
    const std::string expected = "expected numbers from " +
                                 std::to_string(lowest) + " to " +
                                 std::to_string(highest) + " such as " +
                                 example;
    std::vector<int> values;
    std::vector<bool> seen(static_cast<std::size_t>(highest) + 1, false);
    for (const std::string &item : split(text, ',')) {
        long long a = 0, b = 0;
        if (auto e = range_problem(item, lowest, highest, expected, &a, &b))
            return e;
        for (long long v = a; v <= b; ++v)
            append_new(&values, &seen, static_cast<int>(v));
    }
    *out = values;
    return std::nullopt;
}

std::optional<std::string> parse_thread_list(const std::string &text,
                                             std::vector<int> *out) {
    std::vector<int> values;
    std::vector<bool> seen(largest_thread_count + 1, false);
    for (const std::string &item : split(text, ',')) {
        std::optional<long long> n = whole_number(item);
        if (item == "all") {
            append_new(&values, &seen, 0);
        } else if (!n || *n < 1 || *n > largest_thread_count) {
            return quoted(item) +
                   " is not a thread count, expected whole numbers from 1, "
                   "or all, such as 1,2,4,all";
        } else {
            append_new(&values, &seen, static_cast<int>(*n));
        }
    }
    *out = values;
    return std::nullopt;
}

std::optional<std::string> parse_cpu_list(const std::string &text,
                                          std::set<int> *out) {
    const std::string expected = "expected numbers from 0 to " +
                                 std::to_string(CPU_SETSIZE - 1) +
                                 " such as 0-7,16";
    for (const std::string &item : split(text, ',')) {
        long long a = 0, b = 0;
        if (auto e = range_problem(item, 0, CPU_SETSIZE - 1, expected, &a, &b))
            return e;
    }
    hwloc_bitmap_t bitmap = hwloc_bitmap_alloc();
    hwloc_bitmap_list_sscanf(bitmap, text.c_str());
    *out = cpu_set_of(bitmap);
    hwloc_bitmap_free(bitmap);
    return std::nullopt;
}

std::string cpu_list_text(const std::set<int> &cpus) {
    hwloc_bitmap_t bitmap = bitmap_of(cpus);
    char *text = nullptr;
    hwloc_bitmap_list_asprintf(&text, bitmap);
    hwloc_bitmap_free(bitmap);
    std::string list = text ? text : "";
    std::free(text);
    return list;
}

std::set<int> cpu_set_of(hwloc_const_bitmap_t bitmap) {
    std::set<int> cpus;
    int cpu;
    hwloc_bitmap_foreach_begin(cpu, bitmap) { cpus.insert(cpu); }
    hwloc_bitmap_foreach_end();
    return cpus;
}

hwloc_bitmap_t bitmap_of(const std::set<int> &cpus) {
    hwloc_bitmap_t bitmap = hwloc_bitmap_alloc();
    for (int cpu : cpus) hwloc_bitmap_set(bitmap, static_cast<unsigned>(cpu));
    return bitmap;
}
