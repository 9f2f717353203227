// talvoren-sweep's command line: what to measure, how often, and where the
// result goes. The value parsers are plain functions that return what is
// wrong, so every message can be tested without running a sweep.
#ifndef TALVOREN_SWEEP_OPTIONS_H
#define TALVOREN_SWEEP_OPTIONS_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "table/format.h"

constexpr const char *sweep_program = "talvoren-sweep";

// Exit statuses.
constexpr int exit_ok = 0;
constexpr int exit_failure = 1;     // output or memory
constexpr int exit_usage = 2;       // bad command line
constexpr int exit_unsettled = 3;   // --strict and figures that disagree
// Interrupted by a signal, its number added: 129 SIGHUP, 130 SIGINT, 143
// SIGTERM, as a shell reports a process the signal ended.
constexpr int exit_signal_base = 128;

// Working sets: powers of two from 4 KiB to 16 GiB.
constexpr std::int64_t smallest_size_bytes = std::int64_t{1} << 12;
constexpr std::int64_t largest_size_bytes = std::int64_t{1} << 34;
constexpr int largest_stride = 4096;
constexpr const char *default_threads = "1";

enum class Format { table, csv, json };

struct SweepOptions {
    std::int64_t min_size_bytes = grid_min_bytes;
    std::int64_t max_size_bytes = 0;  // 0: chosen from the machine's caches
    std::vector<int> strides;
    std::vector<int> threads;  // 0 stands for "all"
    std::optional<std::set<int>> cpus;
    Format format = Format::table;
    std::string output;  // empty: standard output
    bool quiet = false;
    int repeat = 1;
    int max_repeat = 0;  // 0: three times repeat
    double spread = 0.05;
    Unit unit = Unit::mb_s;
    bool strict = false;
    bool check_only = false;  // --check-options: parse, then end
    // The command line as given, for the record.
    std::string sizes_text, strides_text, threads_text, cpus_text;
};

// Each parser returns what is wrong with text, and what is expected, or
// nothing when *out was set.
std::optional<std::string> parse_size_bytes(const std::string &text,
                                            std::int64_t *out);
std::optional<std::string> parse_size_range(const std::string &text,
                                            std::int64_t *min_bytes,
                                            std::int64_t *max_bytes);
// "1-15", "1,2,4,8", "1-4,8": each value from lowest to highest, in order,
// without repeats. example shows the form in the complaint.
std::optional<std::string> parse_int_list(const std::string &text, int lowest,
                                          int highest, const char *example,
                                          std::vector<int> *out);
// "1,2,4,all": all becomes 0; without repeats.
std::optional<std::string> parse_thread_list(const std::string &text,
                                             std::vector<int> *out);

// The thread counts to measure, one surface each: all (0) as cores, each
// count once, in the order first given.
std::vector<int> resolved_thread_counts(const std::vector<int> &threads,
                                        int cores);

// Parses the command line into *options. Returns -1 to go on, or the exit
// status to end with: 0 after --help or --version (printed on standard
// output) or after --check-options (nothing printed), 2 after one line on
// standard error.
int parse_sweep_options(int argc, const char *const *argv,
                        SweepOptions *options);

// What is wrong with the options for a process that may run on allowed
// (logical CPU numbers), or nothing. Sets options->cpus to the CPUs to use:
// those given, or all allowed.
std::optional<std::string> check_against_machine(SweepOptions *options,
                                                 const std::set<int> &allowed);

// The largest working set when none is given: the larger of 128 MiB and
// the smallest power of two at least four times the largest cache, so that
// main memory is always reached.
std::int64_t default_max_size_bytes_for(std::int64_t largest_cache_bytes);

// What is wrong with reading threads working sets of size_bytes each on a
// machine with available_bytes to give (less a tenth kept for the system),
// or nothing. A negative available_bytes (unknown) passes.
std::optional<std::string> memory_problem(int threads, std::int64_t size_bytes,
                                          std::int64_t available_bytes);

// The same for working sets bound to their NUMA nodes: threads_on_node
// threads (by node number) on nodes with available_on_node bytes to give
// (less a tenth). A node whose memory is unknown (absent or negative)
// passes.
std::optional<std::string> numa_memory_problem(
    const std::map<int, int> &threads_on_node, std::int64_t size_bytes,
    const std::map<int, std::int64_t> &available_on_node);

// "0-3,8" for {0, 1, 2, 3, 8}.
std::string cpu_list_text(const std::set<int> &cpus);

#endif
