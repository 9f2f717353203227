// Numbers and lists as talvoren-sweep's command line writes them: whole
// and decimal numbers in plain digits, "1-15" or "1,2,4,8" for strides,
// "1,2,4,all" for thread counts, "0-7,16" for CPUs. CPU sets go to and
// from hwloc bitmaps here, and only here.
#ifndef TALVOREN_SWEEP_LISTS_H
#define TALVOREN_SWEEP_LISTS_H

#include <hwloc.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

// "'text'", as the messages quote what was given.
std::string quoted(const std::string &text);

// A whole non-negative decimal number filling text, or nothing.
std::optional<long long> whole_number(const std::string &text);

// A plain decimal number filling text ("5", "2.5", ".5"), or nothing: no
// sign, exponent, hexadecimal, spaces, nan or inf.
std::optional<double> decimal_number(const std::string &text);

// text cut at every sep; "" gives one empty part.
std::vector<std::string> split(const std::string &text, char sep);

// Each parser returns what is wrong with text, and what is expected, or
// nothing when *out was set.

// "1-15", "1,2,4,8", "1-4,8": each value once, in the order first given.
// example shows the form in the complaint.
std::optional<std::string> parse_int_list(const std::string &text, int lowest,
                                          int highest, const char *example,
                                          std::vector<int> *out);
// "1,2,4,all": all becomes 0; each once, in the order first given.
std::optional<std::string> parse_thread_list(const std::string &text,
                                             std::vector<int> *out);
// "0-7,16": CPU numbers below CPU_SETSIZE, in the syntax of the int lists.
std::optional<std::string> parse_cpu_list(const std::string &text,
                                          std::set<int> *out);

// "0-3,8" for {0, 1, 2, 3, 8}.
std::string cpu_list_text(const std::set<int> &cpus);

// The CPUs of an hwloc bitmap, and a new bitmap of CPUs (the caller frees
// it with hwloc_bitmap_free).
std::set<int> cpu_set_of(hwloc_const_bitmap_t bitmap);
hwloc_bitmap_t bitmap_of(const std::set<int> &cpus);

#endif
