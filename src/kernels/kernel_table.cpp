// The kernel table, gathered from every instruction set's rows, and the
// choice of kernels: by name from the command line, and by what the CPU
// reports it can run.
#include "kernels/kernel_table.h"

#include <algorithm>
#include <cmath>

#include "kernels/kernel_sets.h"
#include "kernels/split.h"

namespace {

// Builds one table of kernels on first use and answers each lookup from it. The table is not
// changed after it is built, so the pointers and references handed out stay valid. A command-line
// list goes through check_kernel_names for its names, then resolve_kernels drops or refuses what
// the CPU cannot run, asking through a replaceable probe. The last two functions turn a counter's
// resolution into bytes per sample, and bytes into passes.
constexpr const char *all_kernels = "all";

// Every set's rows, the throughput kernels first, each set's in its order;
// built once, on first use, from rows that are constants.
std::vector<Kernel> gathered() {
    std::vector<Kernel> table;
    // Two sweeps over the sets keep each set's own order: scalar's chase and pingpong land behind
    // the throughput rows of every later set.
    for (Measures measures : {Measures::throughput, Measures::latency})
        for (auto rows : kernel_sets)
            for (const Kernel &k : rows())
                if (k.measures == measures) table.push_back(k);
    return table;
}

const std::vector<Kernel> &table() {
    static const std::vector<Kernel> kernels = gathered();
    return kernels;
}

bool (*feature_probe)(Feature) = cpu_feature_present;

// "read, read-avx2, ... or all".
std::string kernel_choices() {
    std::string text;
    for (const Kernel &k : table()) text += std::string(k.name) + ", ";
    return text.substr(0, text.size() - 2) + " or " + all_kernels;
}

void add_once(const Kernel *kernel, std::vector<const Kernel *> *out) {
    // Comparing addresses is enough, since every pointer passed in points into the one table.
    if (std::find(out->begin(), out->end(), kernel) == out->end())
        out->push_back(kernel);
}

}  // namespace

std::span<const Kernel> kernel_list() { return table(); }

const Kernel &default_kernel() { return table()[0]; }

const Kernel &widest_read_kernel() {
    // Starting from the default guarantees an answer, and the strict comparison keeps the earlier
    // row on a tie: 8 bytes gives way to 32, then 32 to 64.
    const Kernel *widest = &default_kernel();
    for (const Kernel &k : table())
        if (is_read(k) && cpu_has(k.feature) &&
            k.access_bytes > widest->access_bytes)
            widest = &k;
    return *widest;
}

const Kernel *kernel_named(const std::string &name) {
    for (const Kernel &k : table())
        if (name == k.name) return &k;
    return nullptr;
}

bool cpu_has(Feature feature) { return feature_probe(feature); }

void set_feature_probe(bool (*probe)(Feature)) {
    feature_probe = probe ? probe : cpu_feature_present;
}

std::string missing_feature_text(const Kernel &kernel) {
    return std::string(kernel.name) + " needs " +
           feature_name(kernel.feature) +
           ", which this CPU does not have, expected a kernel it can run, "
           "such as " + default_kernel().name;
}

namespace {

// "read,read-avx2": the default and the first kernel that needs an
// instruction set beyond the base (read-neon on aarch64).
std::string example_pair() {
    for (const Kernel &k : table())
        if (k.feature != Feature::none)
            return std::string(default_kernel().name) + "," + k.name;
    return default_kernel().name;
}

}  // namespace

std::optional<std::string> check_kernel_names(const std::string &text) {
    // An empty list or a doubled comma yields an empty name, which no kernel matches, so it is
    // refused.
    for (const std::string &name : split(text, ','))
        if (name != all_kernels && !kernel_named(name))
            return "'" + name + "' is not a kernel, expected " +
                   kernel_choices() + ", or several such as " + example_pair();
    return std::nullopt;
}

std::optional<std::string> resolve_kernels(const std::string &text,
                                           std::vector<const Kernel *> *out) {
    if (auto e = check_kernel_names(text)) return e;
    // Collected locally, so *out stays untouched when a later name is refused.
    std::vector<const Kernel *> chosen;
    for (const std::string &name : split(text, ',')) {
        if (name == all_kernels) {
            // Kernels the CPU lacks the feature for are skipped silently here; one asked for by
            // name is an error.
            for (const Kernel &k : table())
                if (cpu_has(k.feature) && k.measures == Measures::throughput)
                    add_once(&k, &chosen);
            continue;
        }
        // Cannot be null: the check above has already refused unknown names.
        const Kernel *k = kernel_named(name);
        if (!cpu_has(k->feature)) return missing_feature_text(*k);
        add_once(k, &chosen);
    }
    *out = chosen;
    return std::nullopt;
}

std::int64_t sample_min_bytes(double resolution_cycles) {
    // A resolution of 27 cycles needs about 691,200 bytes, so the 1 MiB floor holds; 100 cycles
    // needs about 2,560,000.
    const double needed = resolution_cycles / counter_share_of_sample *
                          fastest_bytes_per_counter_cycle;
    return std::max(kernel_sample_min_bytes,
                    static_cast<std::int64_t>(std::ceil(needed)));
}

int kernel_passes_per_sample(const Kernel &kernel, std::int64_t elems,
                             std::int64_t stride, std::int64_t min_bytes) {
    if (kernel.one_pass) return 1;
    std::int64_t pass = pass_bytes(kernel, elems, stride);
    if (pass <= 0) return 1;
    // Rounds up: with a minimum of 1,048,576 and passes of 300,000 bytes, 4 passes, as 3 would
    // fall short.
    return static_cast<int>((min_bytes + pass - 1) / pass);
}
