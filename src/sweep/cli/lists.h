// Lists as talvoren-sweep's command line writes them: "1-15" or "1,2,4,8"
// for strides, "1,2,4,all" for thread counts, "0-7,16" for CPUs.
#ifndef TALVOREN_SWEEP_CLI_LISTS_H
#define TALVOREN_SWEEP_CLI_LISTS_H

#include <optional>
#include <set>
#include <string>
#include <vector>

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

// The counts of a thread list (of threads, of loaders) to measure: all
// (0) as all_count, each count once, in the order first given.
std::vector<int> resolved_thread_counts(const std::vector<int> &threads,
                                        int all_count);

#endif
