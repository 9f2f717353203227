// talvoren-sweep's command line, read with CLI11. Each value is checked by
// CLI11 with the parser that also stores it, so a complaint is one line
// naming its option, and CLI11's own errors (a missing value, an unknown
// option) say so in the same form.
#include "sweep/cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <utility>

#include "kernels/kernel_table.h"
#include "sweep/cli/kernel_list.h"
#include "sweep/cli/latency_options.h"
#include "sweep/cli/lists.h"
#include "sweep/cli/time_text.h"
#include "sweep/report/output.h"
#include "sweep/text/numbers.h"
#include "sweep/text/wording.h"

#ifndef TALVOREN_VERSION
#define TALVOREN_VERSION "unknown"
#endif

namespace {

constexpr int largest_repeat = 1000;
constexpr double percent = 100.0;
constexpr std::int64_t bytes_per_gib = bytes_per_mib << 10;
constexpr Named<CheckOptions> check_names[] = {
    {CheckOptions::machine, "machine"}, {CheckOptions::line, "line"}};

// Reads one option's text into the options: what is wrong, or nothing once
// stored.
using Parser = std::function<std::optional<std::string>(const std::string &)>;

bool is_power_of_two(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

std::optional<std::string> parse_passes(const std::string &text, int *out) {
    std::optional<long long> n = whole_number(text);
    if (!n || *n < 1 || *n > largest_repeat)
        return quoted(text) + " is not a number of passes, expected 1 to " +
               std::to_string(largest_repeat);
    *out = static_cast<int>(*n);
    return std::nullopt;
}

std::optional<std::string> parse_spread(const std::string &text,
                                        double *out) {
    std::optional<double> share = decimal_number(text);
    if (!share || *share <= 0.0 || *share > percent)
        return quoted(text) + " is not a share, expected a percentage above "
                              "0 and at most 100 such as 5";
    *out = *share / percent;
    return std::nullopt;
}

template <class E, std::size_t N>
std::optional<std::string> parse_name(const Named<E> (&names)[N],
                                      const char *what,
                                      const std::string &text, E *out) {
    std::optional<E> value = named(names, text);
    if (!value)
        return quoted(text) + " is not a " + what + ", expected " +
               choices(names);
    *out = *value;
    return std::nullopt;
}

// An option read by parse: CLI11 checks the value with it, then stores it
// with it. Only the last of repeated values is checked, as only it is
// kept.
CLI::Option *add_parsed(CLI::App &app, const char *name, Parser parse,
                        const char *help) {
    CLI::Validator check(
        [parse](std::string &text) { return parse(text).value_or(""); }, "");
    return app
        .add_option_function<std::string>(
            name, [parse](const std::string &text) { parse(text); }, help)
        ->check(check.application_index(0));
}

// A parser for which an empty text is the default.
Parser unless_empty(Parser parse) {
    return [parse](const std::string &text) {
        return text.empty() ? std::nullopt : parse(text);
    };
}

// A parser for which an empty text is refused, not the default.
Parser refusing_empty(Parser parse, const char *expected) {
    return [parse, expected](const std::string &text) {
        return text.empty() ? std::optional<std::string>(
                                  std::string("an empty value, expected ") +
                                  expected)
                            : parse(text);
    };
}

std::optional<std::string> parse_max_repeat(const std::string &text,
                                            SweepOptions *o) {
    int n = 0;
    if (auto e = parse_passes(text, &n)) return e;
    if (n < o->repeat)
        return quoted(text) + " is fewer than --repeat, expected at least " +
               std::to_string(o->repeat);
    o->max_repeat = n;
    return std::nullopt;
}

void add_grid_options(CLI::App &app, SweepOptions *o) {
    add_parsed(app, "--sizes", unless_empty([o](const std::string &text) {
                   return parse_size_range(text, &o->min_size_bytes,
                                           &o->max_size_bytes);
               }),
               "working sets per thread, MIN-MAX, every power of two "
               "between (default 16k to past the largest cache)");
    add_parsed(app, "--strides", unless_empty([o](const std::string &text) {
                   return parse_int_list(text, 1, largest_stride,
                                         "1-15 or 1,2,4,8", &o->strides);
               }),
               "strides in 8-byte elements, such as 1-15 (the default) or "
               "1,2,4,8");
    add_parsed(app, "--threads", unless_empty([o](const std::string &text) {
                   auto e = parse_thread_list(text, &o->threads);
                   if (!e) o->threads_text = text;
                   return e;
               }),
               "thread counts, one surface each, such as 1,2,4,all "
               "(default 1)");
    add_parsed(app, "--cpus", refusing_empty([o](const std::string &text) {
                   std::set<int> cpus;
                   auto e = parse_cpu_list(text, &cpus);
                   if (!e) o->cpus = cpus;
                   return e;
               }, "CPUs such as 0-7,16"),
               "logical CPUs to use, such as 0-7,16 (default: all the "
               "process may run on)");
}

void add_output_options(CLI::App &app, SweepOptions *o) {
    add_parsed(app, "--format", [o](const std::string &text) {
        return parse_name(format_names, "format", text, &o->format);
    }, "table (default), csv or json");
    add_parsed(app, "--output", refusing_empty([o](const std::string &text) {
                   // "-" is standard output, as for talvoren-plot's -o;
                   // a file of that name is ./-.
                   o->output = text == "-" ? std::string() : text;
                   return std::optional<std::string>();
               }, "a file name"),
               "file to write instead of standard output (- for it)");
}

void add_pass_options(CLI::App &app, SweepOptions *o) {
    add_parsed(app, "--repeat", unless_empty([o](const std::string &text) {
                   return parse_passes(text, &o->repeat);
               }),
               "passes over the whole grid (default 1); under load, rounds "
               "over every point (default 3)");
    // Checked after --repeat, whose value it is held against.
    add_parsed(app, "--max-repeat", unless_empty([o](const std::string &text) {
                   return parse_max_repeat(text, o);
               }),
               "most passes a cell whose passes disagree gets (default "
               "three times --repeat)");
    add_parsed(app, "--spread", unless_empty([o](const std::string &text) {
                   return parse_spread(text, &o->spread);
               }),
               "largest spread, (max - min) / median, of a cell's passes "
               "that counts as settled, in % (default 5)");
}

void add_time_options(CLI::App &app, SweepOptions *o) {
    add_parsed(app, "--duration", unless_empty([o](const std::string &text) {
                   return parse_time_seconds(text, &o->duration_seconds);
               }),
               "take whole passes over the grid until this much time has "
               "passed, such as 30s or 5m (at least --repeat passes)");
    add_parsed(app, "--cell-time", unless_empty([o](const std::string &text) {
                   return parse_time_seconds(text, &o->cell_time_seconds);
               }),
               "most time one measurement of a cell samples once it has "
               "its best three samples, such as 4s (the default)");
    app.add_flag("--dry-run", o->dry_run,
                 "print the plan (cells, estimated time, memory) and exit");
}

// --check-options alone judges for this machine; =line for any machine.
// A flag's value comes only after =, so "--check-options line" is no
// value of it; CLI11 gives the flag alone the value "true".
void add_check_option(CLI::App &app, SweepOptions *o) {
    Parser parse = [o](const std::string &text) {
        return parse_name(check_names, "check",
                          text == "true" ? "machine" : text, &o->check);
    };
    CLI::Validator check(
        [parse](std::string &text) { return parse(text).value_or(""); }, "");
    const std::string help =
        "check the command line as the run would on this machine and exit, "
        "with status 0 and nothing printed, or the run's status and one "
        "line; =line: only what is the same on every machine (for a "
        "launcher that sends it to others)";
    app.add_flag("--check-options", help)  // const: the help, not a variable
        ->option_text("[=line]")
        ->check(check)
        ->each([parse](const std::string &text) { parse(text); });
}

void add_report_options(CLI::App &app, SweepOptions *o) {
    add_parsed(app, "--unit", [o](const std::string &text) {
        return parse_name(unit_names, "unit", text, &o->unit);
    }, "mb/s (default) or bytes-per-cycle");
    app.add_flag("--strict", o->strict,
                 "exit with status 3 when cells stay unsettled or do not "
                 "converge, pairs do not converge, or the core clock moved");
    app.add_flag("--quiet", o->quiet, "no progress line");
    app.add_flag("--list-kernels", o->list_kernels,
                 "list the kernels (name, the CPU feature each needs, "
                 "whether this CPU has it, access width, what it moves, "
                 "figure) in --format table, csv or json, and exit");
    add_check_option(app, o);
}

void add_placement_option(CLI::App &app, SweepOptions *o) {
    add_parsed(app, "--placement", [o](const std::string &text) {
        return parse_name(placement_names, "placement", text, &o->placement);
    }, "spread (default: threads over every package, NUMA node and shared "
       "cache in turn) or compact (one shared cache filled before the "
       "next)");
}

// --kernel: the names checked here; whether this CPU runs them when the
// sweep plans its run (with --check-options too).
std::string kernel_help() {
    std::string text = "kernels, one surface per thread count each, in the "
                       "order given, such as read,read-avx2:";
    for (const Kernel &k : kernel_list())
        text += std::string(" ") + k.name + " (" + k.summary + "),";
    return text + " or all that this CPU can run (default read)";
}

void add_kernel_option(CLI::App &app, SweepOptions *o) {
    add_parsed(app, "--kernel", refusing_empty([o](const std::string &text) {
                   auto e = check_kernel_names(text);
                   if (!e) o->kernels_text = text;
                   return e;
               }, "kernels such as read,read-avx2"),
               kernel_help().c_str());
}

// Latency: the chase's order and seed, the pages under every working
// set, and latency under load.
void add_latency_options(CLI::App &app, SweepOptions *o) {
    LatencySettings *l = &o->latency;
    add_parsed(app, "--order", [l](const std::string &t) { return parse_order(t, l); },
               "the chase's chain: random (default) or sequential");
    add_parsed(app, "--seed", [l](const std::string &t) { return parse_seed(t, l); },
               "the random chain's seed, a whole number (default 1)");
    add_parsed(app, "--pages", [l](const std::string &t) { return parse_pages(t, l); },
               "small or huge (transparent huge pages) under every working "
               "set (default: what the system gives)");
    add_parsed(app, "--load-threads", [l](const std::string &t) {
                   return parse_load_threads(t, l);
               },
               "latency under load: one thread chases while this many "
               "loaders read on other cores, such as 1,4,all (all: a loader "
               "on every other core)");
    add_parsed(app, "--load-kernel", [l](const std::string &t) {
                   return parse_load_kernel(t, l);
               },
               "the loaders' kernel (default the widest read this CPU runs)");
    add_parsed(app, "--load-delay", [l](const std::string &t) {
                   return parse_load_pauses(t, l);
               },
               "core cycles each loader pauses after every 4 KiB, such as "
               "0,400,1600 (default 0,100,200,...,12800, doubling)");
}

// What latency under load has no use for: its threads are the chaser and
// its loaders, its points are measured once each, and --dry-run has no
// plan of its points to print. Nor are its points cells of passes that
// disagree, or its threads a team placed by --placement: accepted, those
// would be recorded as if they had ruled the run.
std::optional<std::string> under_load_problem(const CLI::App &app,
                                              const SweepOptions &o) {
    if (o.latency.load_threads.empty()) return std::nullopt;
    const char *once = "runs one chaser and its loaders once";
    const char *own = "places its loaders off the chaser's core and reads "
                      "every point in --repeat rounds";
    const std::pair<const char *, const char *> refused[] = {
        {"--threads", once},    {"--duration", once},
        {"--dry-run", once},    {"--placement", own},
        {"--max-repeat", own},  {"--spread", own}};
    for (const auto &[name, why] : refused)
        if (app.count(name) > 0)
            return std::string(name) + ": latency under load " + why +
                   ", expected --load-threads without " + name;
    return std::nullopt;
}

// After the whole command line: latency under load chases alone at one
// stride (8 unless --strides gives one), and what only goes with the chase
// or with loaders comes with them.
std::optional<std::string> settle_latency(const CLI::App &app, SweepOptions *o) {
    const bool loaded = !o->latency.load_threads.empty();
    if (loaded && app.count("--kernel") == 0) o->kernels_text = "chase";
    const std::vector<std::string> names = split(o->kernels_text, ',');
    const bool chase = std::find(names.begin(), names.end(), "chase") != names.end();
    const bool given = app.count("--strides") > 0;
    if (auto e = under_load_problem(app, *o)) return e;
    if (auto e = latency_options_problem(o->latency, chase, o->kernels_text == "chase",
                                         given, o->strides.size()))
        return e;
    if (loaded && !given) o->strides = {load_chase_stride};
    // Under load --repeat counts rounds over every point; one round would
    // show no spread, so without it there are three.
    if (loaded && app.count("--repeat") == 0) o->repeat = default_load_rounds;
    // Under load the chaser's one working set is the largest size (when
    // given); a grid's smallest is its first row chased.
    const std::int64_t chased =
        loaded && o->max_size_bytes > 0 ? o->max_size_bytes : o->min_size_bytes;
    if (chase) return chase_grid_problem(chased, o->strides, o->unit);
    return std::nullopt;
}

// The pair kernel among the names of --kernel, or none.
const Kernel *pair_kernel(const std::string &kernels_text) {
    for (const std::string &name : split(kernels_text, ','))
        if (const Kernel *k = kernel_named(name); k && k->pairs) return k;
    return nullptr;
}

// The pair kernel measures every pair of --cpus alone: it has no working
// set, stride, thread count or pages, and its rounds' figures are times.
std::optional<std::string> pair_problem(const CLI::App &app,
                                        const SweepOptions &o) {
    const Kernel *k = pair_kernel(o.kernels_text);
    if (!k) return std::nullopt;
    const std::string pair = k->name;
    if (split(o.kernels_text, ',').size() > 1)
        return "--kernel: " + pair + " measures pairs of CPUs alone, "
               "expected --kernel " + pair + " without other kernels";
    for (const char *name : {"--sizes", "--strides", "--threads", "--pages",
                             "--order", "--seed", "--load-threads",
                             "--load-kernel", "--load-delay", "--placement",
                             "--unit", "--cell-time", "--max-repeat",
                             "--spread"})
        if (app.count(name) > 0)
            return std::string(name) + ": " + pair +
                   " bounces one cache line between two CPUs and has no use "
                   "for it, expected --kernel " + pair + " without " + name;
    return std::nullopt;
}

// An option that takes a value, given more than once: which value was
// meant (the first, the last, every one of a list) is a guess, so none is
// taken. A list is one value, such as --strides 1,2,4. A flag given twice
// says the same thing twice, unless its values differ (--check-options
// and --check-options=line).
std::optional<std::string> repeated_option(const CLI::App &app) {
    for (const CLI::Option *option : app.get_options()) {
        const std::vector<std::string> &given = option->results();
        const bool differ =
            std::adjacent_find(given.begin(), given.end(),
                               std::not_equal_to<>()) != given.end();
        if ((option->get_expected_min() > 0 || differ) && option->count() > 1)
            return option->get_name() + ": given " +
                   std::to_string(option->count()) +
                   " times, expected it once";
    }
    return std::nullopt;
}

// The line for any error of the command line. A value's own complaint
// says what is expected; for the rest, --help does.
std::string failure_line(const CLI::App *app, const CLI::Error &e) {
    std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError *>(&e))
        what = app->remaining().front() + ": not an option";
    if (!dynamic_cast<const CLI::ValidationError *>(&e))
        what += ", expected the options of --help";
    return std::string(sweep_program) + ": " + one_line(what) + "\n";
}

// Help or the version on standard output: status 1 and one line when it
// cannot be written (a full disk, a closed standard output).
int print_whole(const std::string &text) {
    std::string e = write_standard_output(text);
    return e.empty() ? exit_ok : complain(exit_failure, e);
}

// The kernel listing where --output says, replaced whole as a result is;
// on standard output without it.
int write_listing(const SweepOptions &o) {
    const std::string text = kernel_listing(o.format);
    if (o.output.empty()) return print_whole(text);
    Output out;
    std::string problem = output_prepare(&out, o.output);
    if (problem.empty()) problem = output_write(out, text);
    return problem.empty() ? exit_ok : complain(exit_failure, problem);
}

}  // namespace

std::optional<std::string> parse_size_bytes(const std::string &text,
                                            std::int64_t *out) {
    const std::string expected =
        "expected a power of two from 4k to 16g such as 16k, 4m or 1g";
    std::string digits = text;
    std::int64_t unit = 1;  // a plain number is bytes
    char suffix = text.empty() ? '0' : text.back();
    if (suffix == 'k' || suffix == 'K') unit = bytes_per_kib;
    if (suffix == 'm' || suffix == 'M') unit = bytes_per_mib;
    if (suffix == 'g' || suffix == 'G') unit = bytes_per_gib;
    if (unit != 1) digits.pop_back();
    std::optional<long long> n = whole_number(digits);
    if (!n) return quoted(text) + " is not a size, " + expected;
    if (*n > largest_size_bytes / unit)
        return quoted(text) + " is too large, " + expected;
    std::int64_t bytes = *n * unit;
    if (!is_power_of_two(bytes))
        return quoted(text) + " is not a power of two, " + expected;
    if (bytes < smallest_size_bytes)
        return quoted(text) + " is too small, " + expected;
    *out = bytes;
    return std::nullopt;
}

std::optional<std::string> parse_size_range(const std::string &text,
                                            std::int64_t *min_bytes,
                                            std::int64_t *max_bytes) {
    std::vector<std::string> ends = split(text, '-');
    // "-16k" or "16k-" is a range without one end, not an empty size.
    const bool end_missing =
        ends.size() == 2 && (ends.front().empty() || ends.back().empty());
    if (ends.size() > 2 || end_missing)
        return quoted(text) + " is not a range, expected MIN-MAX such as "
                              "16k-512m";
    std::int64_t lo = 0, hi = 0;
    if (auto e = parse_size_bytes(ends.front(), &lo)) return e;
    if (auto e = parse_size_bytes(ends.back(), &hi)) return e;
    if (lo > hi)
        return quoted(text) + " runs from larger to smaller, expected the "
                              "smaller size first such as 16k-512m";
    *min_bytes = lo;
    *max_bytes = hi;
    return std::nullopt;
}

int parse_sweep_options(int argc, const char *const *argv,
                        SweepOptions *options) {
    CLI::App app{
        "Measures memory throughput (reads, writes and copies) and load "
        "latency by working-set size and stride on any number of cores, "
        "and prints it as a table, CSV or JSON.",
        sweep_program};
    // An option given twice is refused after the parse, in the sweep's
    // words (repeated_option); CLI11 keeps the last value until then.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Help as the first option's callback, so that it comes before any
    // value is checked, however the command line goes on.
    app.set_help_flag();
    app.add_flag_callback("-h,--help", [] { throw CLI::CallForHelp(); },
                          "Print this help message and exit");
    app.set_version_flag("--version", std::string(sweep_program) + " " +
                                          TALVOREN_VERSION);
    add_grid_options(app, options);
    add_output_options(app, options);
    add_pass_options(app, options);
    add_report_options(app, options);
    add_time_options(app, options);
    add_placement_option(app, options);
    add_kernel_option(app, options);
    add_latency_options(app, options);
    app.failure_message(failure_line);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        std::ostringstream out;  // help or the version
        if (app.exit(e, out, std::cerr) != 0) return exit_usage;
        return print_whole(out.str());
    }
    if (auto e = repeated_option(app)) return complain(exit_usage, *e);
    if (options->list_kernels) return write_listing(*options);
    if (options->max_repeat == 0) options->max_repeat = 3 * options->repeat;
    if (auto e = pair_problem(app, *options)) return complain(exit_usage, *e);
    if (auto e = settle_latency(app, options)) return complain(exit_usage, *e);
    if (options->cpus)
        if (auto e = cpu_count_problem(*options, *options->cpus))
            return complain(exit_usage, *e);
    return options->check == CheckOptions::line ? exit_ok : -1;
}

std::optional<std::string> cpu_count_problem(const SweepOptions &options,
                                             const std::set<int> &cpus) {
    const int usable = static_cast<int>(cpus.size());
    if (const Kernel *k = pair_kernel(options.kernels_text); k && usable < 2)
        return "--cpus: " + std::string(k->name) +
               " needs two CPUs or more, expected a list such as 0-3";
    for (int n : options.threads)
        if (n > usable)
            return "--threads: " + std::to_string(n) +
                   " threads are more than the " + std::to_string(usable) +
                   " usable CPUs, expected at most " + std::to_string(usable);
    // The chaser takes a CPU of its own; all (0) is what fits beside it.
    for (int n : options.latency.load_threads)
        if (n > usable - 1)
            return "--load-threads: " + counted(n, "loader", "loaders") +
                   " and the chaser need " + std::to_string(n + 1) +
                   " CPUs, more than the " + std::to_string(usable) +
                   " usable, expected at most " + std::to_string(usable - 1);
    return std::nullopt;
}
