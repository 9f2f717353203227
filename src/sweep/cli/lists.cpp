// Lists are checked item by item here, so every complaint names the item;
// hwloc, which reads more than this syntax (signs, hexadecimal, open
// ranges, steps it ignores), only ever sees a CPU list that passed.
#include "sweep/cli/lists.h"

#include <sched.h>

#include <algorithm>

#include "sweep/machine/cpu_sets.h"
#include "sweep/text/numbers.h"
#include "sweep/text/wording.h"

namespace {

// Parses comma-separated option values into numbers and returns a message for the first bad item,
// or nothing on success. The integer and thread lists are collected in a local vector, without
// duplicates and in the order first typed, and copied to *out only when the whole text has passed,
// so a failed parse leaves the caller's value as it was. CPU lists get the same range check item
// by item before hwloc reads the text. Thread lists can hold a placeholder for all, which
// resolved_thread_counts replaces once the real count is known.
constexpr int largest_thread_count = 4096;

// Appends v unless seen: seen has a flag for every value up to highest.
void append_new(std::vector<int> *values, std::vector<bool> *seen, int v) {
    // The index is not checked, so callers must have tested that v lies within 0 to highest.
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
    // A lone 5 splits into one piece that is both front and back, so it reads as the range 5 to 5.
    // 1-2-3 splits into three and is refused below, since its two ends alone would pass as 1 to 3.
    std::vector<std::string> ends = split(item, '-');
    std::optional<long long> a = whole_number(ends.front());
    std::optional<long long> b = whole_number(ends.back());
    if (ends.size() > 2 || !a || !b)
        return quoted(item) + " is not a number or range, " + expected;
    // With *a <= *b required, one bound for each end keeps the whole range inside; 7-3 is refused,
    // not swapped.
    if (*a < lowest || *b > highest || *a > *b)
        return quoted(item) + " is out of range, " + expected;
    *first = *a;
    *last = *b;
    return std::nullopt;
}

}  // namespace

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
        // all is stored as 0. A typed 0 fails the test below, so the two cannot be confused.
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
    // Allocated after the checks, so their early return has no bitmap to free.
    hwloc_bitmap_t bitmap = hwloc_bitmap_alloc();
    hwloc_bitmap_list_sscanf(bitmap, text.c_str());
    *out = cpu_set_of(bitmap);
    hwloc_bitmap_free(bitmap);
    return std::nullopt;
}

std::vector<int> resolved_thread_counts(const std::vector<int> &threads,
                                        int all_count) {
    std::vector<int> counts;
    for (int n : threads) {
        // Duplicates are dropped again because all may equal a typed count: 1, 8, 0 with all_count
        // 8 gives 1, 8.
        int count = n == 0 ? all_count : n;
        if (std::find(counts.begin(), counts.end(), count) == counts.end())
            counts.push_back(count);
    }
    return counts;
}
