// talvoren-sweep's command line: what to measure, how often, and where the
// result goes. CLI11 reads it; every value is checked by a plain function
// that says what is wrong, so every message can be tested without running
// a sweep.
#ifndef TALVOREN_SWEEP_OPTIONS_H
#define TALVOREN_SWEEP_OPTIONS_H

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sweep/report/complaint.h"
#include "sweep/model/record.h"

// Working sets: powers of two from 4 KiB to 16 GiB.
constexpr std::int64_t smallest_size_bytes = std::int64_t{1} << 12;
constexpr std::int64_t largest_size_bytes = std::int64_t{1} << 34;
constexpr int largest_stride = 4096;

// --check-options: how much of what a run refuses is judged before it
// ends, measuring nothing: what the command line alone refuses on any
// machine (line), or everything a run on this machine refuses (machine).
enum class CheckOptions { none, line, machine };

// The settings the record keeps, and what only this run needs.
struct SweepOptions : Settings {
    std::string output;  // empty: standard output
    bool quiet = false;
    CheckOptions check = CheckOptions::none;  // judge, then end
    bool dry_run = false;     // --dry-run: print the plan, then end
    bool list_kernels = false;  // --list-kernels: list them, then end
};

// Each parser returns what is wrong with text, and what is expected, or
// nothing when *out was set.
std::optional<std::string> parse_size_bytes(const std::string &text,
                                            std::int64_t *out);
std::optional<std::string> parse_size_range(const std::string &text,
                                            std::int64_t *min_bytes,
                                            std::int64_t *max_bytes);

// What is wrong with options for a run on cpus (its --cpus, or every CPU
// it may run on), or nothing: more threads than cpus hold, more loaders
// than the CPUs beside the chaser, fewer than two CPUs for a pair kernel.
// A --cpus list is the same on every machine, so the command line is
// judged by it before the machine is asked.
std::optional<std::string> cpu_count_problem(const SweepOptions &options,
                                             const std::set<int> &cpus);

// Parses the command line into *options. Returns -1 to go on (with
// --check-options too: the plan judges the rest), or the exit status to end
// with: 0 after --help or --version (printed on standard output) or after
// --check-options=line once the command line passed (nothing printed), 1
// after one line on standard error when help or the version cannot be
// written, 2 after one line on standard error.
int parse_sweep_options(int argc, const char *const *argv,
                        SweepOptions *options);

#endif
