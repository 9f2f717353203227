// talvoren-sweep's command line, read with CLI11; the values are checked
// here so that every complaint is one line naming its option.
#include "sweep/options.h"

#include <sched.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#ifndef TALVOREN_VERSION
// Turns the command line into filled-in options and then checks them against the machine.
// parse_sweep_options lets CLI11 collect mostly raw text, then hands sizes, lists and ranges to
// parsers that return nothing on success or the rest of a complaint, to which the option's name is
// added. check_against_machine has to follow it, since it needs the parsed thread counts and CPUs,
// and it settles the CPU set. The remaining functions work on plain values: they choose a default
// largest size, replace "all" by a core count and compare the memory needed with the memory
// available.
#define TALVOREN_VERSION "unknown"
#endif

namespace {

constexpr int cache_reach_factor = 4;  // main memory is beyond 4x the cache
// Bounds only what the parser accepts; check_against_machine later holds each count to the number
// of usable CPUs.
constexpr int largest_thread_count = 4096;
// The complaints about --repeat and --max-repeat spell out "1 to 1000" themselves, so they have to
// change together with this limit.
constexpr int largest_repeat = 1000;
constexpr double memory_headroom = 0.1;  // of MemAvailable, for the system
constexpr std::int64_t bytes_per_gib = bytes_per_mib << 10;
// MiB in messages, as fractions so that none is cut to a whole number.
constexpr double mib = static_cast<double>(bytes_per_mib);

// A power of two has a single bit set, so clearing its lowest bit leaves 0: 16 & 15 is 0, while 24
// & 23 is 16. The test for v > 0 comes first because 0 would pass the bit test as well.
bool is_power_of_two(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

std::string in_quotes(const std::string &text) { return "'" + text + "'"; }

// A whole non-negative decimal number filling text, or nothing.
std::optional<long long> whole_number(const std::string &text) {
    // Eighteen digits are at most 999999999999999999, which fits a long long, so strtoll below
    // cannot overflow. Leading zeros count towards the eighteen.
    if (text.empty() || text.size() > 18) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Base 10 is fixed, so "010" is ten and not octal.
    return std::strtoll(text.c_str(), nullptr, 10);
}

// A plain decimal number filling text ("5", "2.5", ".5"), or nothing: no
// sign, exponent, hexadecimal, spaces, nan or inf, as sizes refuse them.
std::optional<double> decimal_number(const std::string &text) {
    std::size_t point = text.find('.');
    // Without a point, find gives npos and substr takes the whole text, leaving the fraction
    // empty.
    std::string whole = text.substr(0, point);
    std::string fraction =
        point == std::string::npos ? "" : text.substr(point + 1);
    // One side of the point may be missing, so "5." and ".5" pass, but a lone "." or an empty text
    // does not. A second point ends up in the fraction, where whole_number refuses it: "1.2.3"
    // leaves "2.3".
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if (!whole.empty() && !whole_number(whole)) return std::nullopt;
    if (!fraction.empty() && !whole_number(fraction)) return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

// Keeps the first occurrence and the order given, so a repeated value in a list is dropped without
// a complaint.
void append_new(std::vector<int> *values, int v) {
    if (std::find(values->begin(), values->end(), v) == values->end())
        values->push_back(v);
}

// Returns at least one part, so callers may use front() and back() unchecked. Empty parts are
// kept: "1,,2" gives "1", "" and "2", and the number parsers then refuse the empty one.
std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(sep, start);
        // For the last part at is npos, and the huge count that results makes substr run to the
        // end of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

std::string with_option(const char *option, const std::string &what) {
    return std::string(option) + ": " + what;
}

}  // namespace

// Reads digits with an optional k, m or g in either case and writes *out only on success. "16k"
// becomes 16 times 1024, 16384 bytes. The checks run from syntax to magnitude to shape, so each
// wrong text gets the complaint that fits it best.
std::optional<std::string> parse_size_bytes(const std::string &text,
                                            std::int64_t *out) {
    // The limits are written out here as text, while the checks use smallest_size_bytes and
    // largest_size_bytes; a change to either constant needs this wording changed too.
    const std::string expected =
        "expected a power of two from 4k to 16g such as 16k, 4m or 1g";
    std::string digits = text;
    std::int64_t unit = 1;  // a plain number is bytes
    // back() on an empty string is undefined, so an empty text gets a harmless digit as its suffix
    // and fails in whole_number instead.
    char suffix = text.empty() ? '0' : text.back();
    if (suffix == 'k' || suffix == 'K') unit = bytes_per_kib;
    if (suffix == 'm' || suffix == 'M') unit = bytes_per_mib;
    if (suffix == 'g' || suffix == 'G') unit = bytes_per_gib;
    if (unit != 1) digits.pop_back();
    std::optional<long long> n = whole_number(digits);
    if (!n) return in_quotes(text) + " is not a size, " + expected;
    // Dividing the limit rather than multiplying the number keeps an 18-digit count with a suffix
    // from overflowing before it is refused.
    if (*n > largest_size_bytes / unit)
        return in_quotes(text) + " is too large, " + expected;
    std::int64_t bytes = *n * unit;
    // Zero is refused here too, as not a power of two.
    if (!is_power_of_two(bytes))
        return in_quotes(text) + " is not a power of two, " + expected;
    if (bytes < smallest_size_bytes)
        return in_quotes(text) + " is too small, " + expected;
    *out = bytes;
    return std::nullopt;
}

// A single size is a range of one: split then yields one part, which is both front and back, so
// "64k" sets both ends to 65536. Both outputs are written together at the end, so a failure
// changes neither.
std::optional<std::string> parse_size_range(const std::string &text,
                                            std::int64_t *min_bytes,
                                            std::int64_t *max_bytes) {
    std::vector<std::string> ends = split(text, '-');
    if (ends.size() > 2)
        return in_quotes(text) + " is not a range, expected MIN-MAX such as "
                              "16k-512m";
    std::int64_t lo = 0, hi = 0;
    if (auto e = parse_size_bytes(ends.front(), &lo)) return e;
    if (auto e = parse_size_bytes(ends.back(), &hi)) return e;
    if (lo > hi)
        return in_quotes(text) + " runs from larger to smaller, expected the "
                              "smaller size first such as 16k-512m";
    *min_bytes = lo;
    *max_bytes = hi;
    return std::nullopt;
}

// Accepts numbers and ranges mixed, in the order given and without duplicates: "4,1-3,2" gives 4,
// 1, 2, 3. *out is replaced only when every item is good.
std::optional<std::string> parse_int_list(const std::string &text, int lowest,
                                          int highest, const char *example,
                                          std::vector<int> *out) {
    const std::string expected = "expected numbers from " +
                                 std::to_string(lowest) + " to " +
                                 std::to_string(highest) + " such as " +
                                 example;
    std::vector<int> values;
    for (const std::string &item : split(text, ',')) {
        std::vector<std::string> ends = split(item, '-');
        // A plain number has the same front and back and so becomes a range of one. A minus sign
        // is read as the range separator, so "-1" has an empty first end and is refused.
        std::optional<long long> a = whole_number(ends.front());
        std::optional<long long> b = whole_number(ends.back());
        if (ends.size() > 2 || !a || !b)
            return in_quotes(item) + " is not a number or range, " + expected;
        // Testing a against the lowest, b against the highest and a against b bounds both ends. It
        // must come before the loop, which would otherwise run through any range typed and cast
        // values that do not fit an int.
        if (*a < lowest || *b > highest || *a > *b)
            return in_quotes(item) + " is out of range, " + expected;
        for (long long v = *a; v <= *b; ++v)
            append_new(&values, static_cast<int>(v));
    }
    *out = values;
    return std::nullopt;
}

// Stores 0 for "all", to be replaced by resolved_thread_counts. A typed 0 is refused, so a 0 in
// the list cannot mean anything else.
std::optional<std::string> parse_thread_list(const std::string &text,
                                             std::vector<int> *out) {
    std::vector<int> values;
    for (const std::string &item : split(text, ',')) {
        std::optional<long long> n = whole_number(item);
        if (item == "all") {
            append_new(&values, 0);
        } else if (!n || *n < 1 || *n > largest_thread_count) {
            return in_quotes(item) +
                   " is not a thread count, expected whole numbers from 1, "
                   "or all, such as 1,2,4,all";
        } else {
            append_new(&values, static_cast<int>(*n));
        }
    }
    *out = values;
    return std::nullopt;
}

// Removes duplicates again, because "all" may turn into a count already listed: 1,2,4,all on 4
// cores gives 1, 2, 4, with one surface for 4 threads.
std::vector<int> resolved_thread_counts(const std::vector<int> &threads,
                                        int cores) {
    std::vector<int> counts;
    for (int n : threads) append_new(&counts, n == 0 ? cores : n);
    return counts;
}

// Joins runs of consecutive numbers, relying on the set being sorted: {0, 1, 2, 5} becomes
// "0-2,5". The inner loop moves the iterator past each run, which is why the outer loop has no
// step of its own.
std::string cpu_list_text(const std::set<int> &cpus) {
    std::string text;
    for (auto it = cpus.begin(); it != cpus.end();) {
        int first = *it, last = *it;
        for (++it; it != cpus.end() && *it == last + 1; ++it) last = *it;
        if (!text.empty()) text += ",";
        text += std::to_string(first);
        if (last != first) text += "-" + std::to_string(last);
    }
    return text;
}

// Returns the status to exit with, or -1 when the options are filled in and the run may go on.
// Checks stop at the first complaint, so options may be partly filled when a usage error is
// returned.
int parse_sweep_options(int argc, const char *const *argv,
                        SweepOptions *options) {
    CLI::App app{
        "Measures read throughput by working-set size and stride on any "
        "number of cores, and prints it as a table, CSV or JSON.",
        sweep_program};
    // As most commands do: an option given twice takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_version_flag("--version", std::string(sweep_program) + " " +
                                          TALVOREN_VERSION);
    // These stay text until after the parse, so that wrong values get this program's own messages.
    // An empty string marks a number that was not given, leaving the value already in options.
    std::string format = "table", unit = "mb/s";
    std::string repeat, max_repeat, spread;
    app.add_option("--sizes", options->sizes_text,
                   "working sets per thread, MIN-MAX, every power of two "
                   "between (default 16k to past the largest cache)");
    app.add_option("--strides", options->strides_text,
                   "strides in 8-byte elements, such as 1-15 (the default) "
                   "or 1,2,4,8");
    app.add_option("--threads", options->threads_text,
                   "thread counts, one surface each, such as 1,2,4,all "
                   "(default 1)");
    app.add_option("--cpus", options->cpus_text,
                   "logical CPUs to use, such as 0-7,16 (default: all the "
                   "process may run on)");
    app.add_option("--format", format, "table (default), csv or json");
    app.add_option("--output", options->output,
                   "file to write instead of standard output");
    app.add_option("--repeat", repeat,
                   "passes over the whole grid (default 1)");
    app.add_option("--max-repeat", max_repeat,
                   "most passes a cell whose passes disagree gets (default "
                   "three times --repeat)");
    app.add_option("--spread", spread,
                   "largest spread, (max - min) / median, of a cell's "
                   "passes that counts as settled, in % (default 5)");
    app.add_option("--unit", unit, "mb/s (default) or bytes-per-cycle");
    app.add_flag("--strict", options->strict,
                 "exit with status 3 when cells stay unsettled or do not "
                 "converge, or the core clock moved");
    app.add_flag("--quiet", options->quiet, "no progress line");
    app.add_flag("--check-options", options->check_only,
                 "check the command line alone and exit, with status 0 and "
                 "nothing printed, or 2 and one line");

    // CLI11 reports help and version requests as exceptions that derive from ParseError, as does
    // ExtrasError, so the general handler must stay last or it would turn --help into a usage
    // error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError &e) {
        // "The following argument was not expected: --bogus"
        std::string what = e.what();
        // The text after the last ": " is the argument itself, so the complaint can begin with it
        // as the others begin with their option.
        std::size_t colon = what.rfind(": ");
        std::string extra =
            colon == std::string::npos ? what : what.substr(colon + 2);
        std::fprintf(stderr,
                     "%s: %s: not an option, expected the options of "
                     "--help\n",
                     sweep_program, extra.c_str());
        return exit_usage;
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "%s: %s, expected the options of --help\n",
                     sweep_program, e.what());
        return exit_usage;
    }

    auto fail = [](const char *option, const std::string &what) {
        std::fprintf(stderr, "%s: %s\n", sweep_program,
                     with_option(option, what).c_str());
        return exit_usage;
    };
    if (!options->sizes_text.empty()) {
        if (auto e = parse_size_range(options->sizes_text,
                                      &options->min_size_bytes,
                                      &options->max_size_bytes))
            return fail("--sizes", *e);
    }
    options->strides = grid_strides();
    if (!options->strides_text.empty()) {
        if (auto e = parse_int_list(options->strides_text, 1, largest_stride,
                                    "1-15 or 1,2,4,8", &options->strides))
            return fail("--strides", *e);
    }
    if (auto e = parse_thread_list(options->threads_text.empty()
                                       ? default_threads
                                       : options->threads_text,
                                   &options->threads))
        return fail("--threads", *e);
    if (!options->cpus_text.empty()) {
        std::vector<int> cpus;
        // CPU_SETSIZE - 1 is the highest CPU number a fixed-size cpu_set_t can hold.
        if (auto e = parse_int_list(options->cpus_text, 0, CPU_SETSIZE - 1,
                                    "0-7,16", &cpus))
            return fail("--cpus", *e);
        options->cpus = std::set<int>(cpus.begin(), cpus.end());
    }
    if (format == "table") options->format = Format::table;
    else if (format == "csv") options->format = Format::csv;
    else if (format == "json") options->format = Format::json;
    else
        return fail("--format", in_quotes(format) +
                                    " is not a format, expected table, csv "
                                    "or json");
    if (unit == "mb/s") options->unit = Unit::mb_s;
    else if (unit == "bytes-per-cycle") options->unit = Unit::bytes_per_cycle;
    else
        return fail("--unit", in_quotes(unit) +
                                  " is not a unit, expected mb/s or "
                                  "bytes-per-cycle");
    auto count = [](const std::string &text, int *out) {
        std::optional<long long> n = whole_number(text);
        if (!n || *n < 1 || *n > largest_repeat) return false;
        *out = static_cast<int>(*n);
        return true;
    };
    if (!repeat.empty() && !count(repeat, &options->repeat))
        return fail("--repeat", in_quotes(repeat) +
                                    " is not a number of passes, expected 1 "
                                    "to 1000");
    if (!max_repeat.empty() && !count(max_repeat, &options->max_repeat))
        return fail("--max-repeat", in_quotes(max_repeat) +
                                        " is not a number of passes, "
                                        "expected 1 to 1000");
    // 0 means not given, and count refuses a typed 0, so the two cannot be confused. With --repeat
    // 5 the limit becomes 15; as repeat is at most 1000, the product stays small.
    if (options->max_repeat == 0) options->max_repeat = 3 * options->repeat;
    // Catches pairs such as --repeat 5 --max-repeat 3. A limit derived from repeat above cannot
    // fail here.
    if (options->max_repeat < options->repeat)
        return fail("--max-repeat",
                    in_quotes(max_repeat) + " is fewer than --repeat, expected "
                                         "at least " +
                        std::to_string(options->repeat));
    if (!spread.empty()) {
        std::optional<double> percent = decimal_number(spread);
        if (!percent || *percent <= 0.0 || *percent > 100.0)
            return fail("--spread", in_quotes(spread) +
                                        " is not a share, expected a "
                                        "percentage above 0 such as 5");
        // Typed as a percentage but kept as a fraction, the form spread_of returns: 5 becomes
        // 0.05.
        options->spread = *percent / 100.0;
    }
    // --check-options ends here, after every check that needs only the command line and before any
    // that needs the machine.
    return options->check_only ? exit_ok : -1;
}

// On success options->cpus is set even when --cpus was not given, so later code finds the actual
// set there. On failure options is left unchanged.
std::optional<std::string> check_against_machine(SweepOptions *options,
                                                 const std::set<int> &allowed) {
    std::set<int> cpus = allowed;
    if (options->cpus) {
        for (int cpu : *options->cpus)
            if (!allowed.count(cpu))
                return with_option(
                    "--cpus", "CPU " + std::to_string(cpu) +
                                  " is not one this process may run on, "
                                  "expected CPUs among " +
                                  cpu_list_text(allowed));
        cpus = *options->cpus;
    }
    // The limit is the chosen set, not the machine: --cpus 0-3 with --threads 8 is refused even
    // where 16 CPUs are allowed. The 0 that stands for "all" passes, being resolved elsewhere.
    for (int n : options->threads)
        if (n > static_cast<int>(cpus.size()))
            return with_option(
                "--threads", std::to_string(n) +
                                 " threads are more than the " +
                                 std::to_string(cpus.size()) +
                                 " usable CPUs, expected at most " +
                                 std::to_string(cpus.size()));
    options->cpus = cpus;
    return std::nullopt;
}

// Doubles from the default grid's top until the size is at least four times the largest cache, or
// the largest size allowed is reached. From a start of 512 MiB, a 300 MiB cache asks for 1200 MiB,
// so 1024 is not enough and the result is 2048 MiB. A small or zero cache leaves the start as it
// is.
std::int64_t default_max_size_bytes_for(std::int64_t largest_cache_bytes) {
    std::int64_t size = grid_max_bytes;
    while (size < cache_reach_factor * largest_cache_bytes &&
           size < largest_size_bytes)
        size <<= 1;
    return size;
}

std::optional<std::string> memory_problem(int threads, std::int64_t size_bytes,
                                          std::int64_t available_bytes) {
    // A negative figure means the available memory is unknown, and then nothing is refused.
    if (available_bytes < 0) return std::nullopt;
    double need = static_cast<double>(threads) * size_bytes;
    double usable = (1.0 - memory_headroom) * available_bytes;
    // Eight threads of 1024 MiB need 8192 MiB: with 9000 MiB available only 8100 count as usable
    // and the run is refused, with 9216 MiB about 8294 do and it passes.
    if (need <= usable) return std::nullopt;
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "%d threads of %.0f MiB need %.0f MiB, more than the %.0f "
                  "MiB this machine has available (MemAvailable %.0f MiB less "
                  "a tenth), expected fewer threads or smaller --sizes",
                  threads, size_bytes / mib, need / mib,
                  usable / mib, available_bytes / mib);
    return std::string(buf);
}

// Applies the rule of memory_problem to each node, because a total can suffice while one node
// falls short: ten threads of 1024 MiB on one of two nodes with 8000 MiB each need 10240 MiB
// against 7200 usable there, though both together offer 14400. The map's order makes the
// lowest-numbered failing node the one reported.
std::optional<std::string> numa_memory_problem(
    const std::map<int, int> &threads_on_node, std::int64_t size_bytes,
    const std::map<int, std::int64_t> &available_on_node) {
    for (const auto &[node, threads] : threads_on_node) {
        auto available = available_on_node.find(node);
        // A node with no figure, or a negative one, is skipped rather than refused, and the nodes
        // after it are still checked.
        if (available == available_on_node.end() || available->second < 0)
            continue;
        double need = static_cast<double>(threads) * size_bytes;
        double usable = (1.0 - memory_headroom) * available->second;
        if (need <= usable) continue;
        char buf[320];
        // The arguments follow the order of the sentence, with the node between the thread count
        // and the size; snprintf would cut an overlong message rather than write past buf.
        std::snprintf(buf, sizeof buf,
                      "%d %s on NUMA node %d of %.0f MiB %s %.0f MiB, more "
                      "than the %.0f MiB that node has available (free, and "
                      "half its page cache and reclaimable memory, %.0f MiB, "
                      "less a tenth), expected fewer threads or smaller "
                      "--sizes",
                      threads, threads == 1 ? "thread" : "threads", node,
                      size_bytes / mib,
                      threads == 1 ? "needs" : "need",
                      need / mib, usable / mib,
                      available->second / mib);
        return std::string(buf);
    }
    return std::nullopt;
}
