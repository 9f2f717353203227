// The kernel table and the choice of kernels: by name from the command
// line, and by what the CPU reports it can run.
#include "kernels/kernel_table.h"

#include <algorithm>
#include <cmath>

#include "kernels/avx2_kernels.h"
#include "kernels/chase_kernel.h"
#include "kernels/pingpong.h"
#include "kernels/read_kernel.h"

namespace {

constexpr const char *all_kernels = "all";

// The scalar kernel as the table runs it, pass after pass. The sum only
// shows that every pass was made (the tests check it); wrapping it modulo
// 2^32 loses nothing, where an int would overflow after two passes of
// 512 KiB at stride 1, and a caller may drop it, because read_kernel is
// noipa: its loads are made whether the sum is used or not.
int read_passes(std::int64_t *base, std::int64_t elems, std::int64_t stride,
                int reads) {
    std::uint32_t sum = 0;
    for (int r = 0; r < reads; ++r)
        sum += static_cast<std::uint32_t>(read_kernel(base, elems, stride));
    return static_cast<int>(sum);
}

std::int64_t scalar_pass_bytes(std::int64_t elems, std::int64_t stride) {
    return kernel_loads(elems, stride) * elem_bytes;
}

const Kernel table[] = {
    {"read", Feature::none, Measures::throughput, elem_bytes, read_passes,
     scalar_pass_bytes, false,
     "scalar 8-byte loads, four a step into four sums (talvoren's kernel)"},
    {"read-avx2", Feature::avx2, Measures::throughput, slot_bytes, read_avx2,
     slot_pass_bytes, false, "256-bit loads into eight sums"},
    {"write-avx2", Feature::avx2, Measures::throughput, slot_bytes, write_avx2,
     slot_pass_bytes, false, "256-bit stores"},
    {"write-nt", Feature::avx2, Measures::throughput, slot_bytes, write_nt,
     slot_pass_bytes, false,
     "256-bit non-temporal stores, fenced after a pass over few lines", false,
     true},
    {"copy-avx2", Feature::avx2, Measures::throughput, slot_bytes, copy_avx2,
     copy_pass_bytes, false,
     "256-bit loads from one half of the working set, stores to the other"},
    {"copy-nt", Feature::avx2, Measures::throughput, slot_bytes, copy_nt,
     copy_pass_bytes, false,
     "as copy-avx2 with non-temporal stores, fenced as write-nt", false, true},
    {"chase", Feature::none, Measures::latency, elem_bytes, chase_passes,
     chase_pass_bytes, true,
     "dependent loads along a chain through the working set, one a slot of "
     "the stride (latency, in ns)"},
    {"pingpong", Feature::none, Measures::latency, ping_transfer_bytes, nullptr,
     nullptr, true,
     "one cache line bounced between two CPUs, every pair of --cpus "
     "(one-way latency, in ns)",
     true},
};

bool (*feature_probe)(Feature) = cpu_feature_present;

std::vector<std::string> names_in(const std::string &text) {
    std::vector<std::string> names;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type comma = text.find(',', start);
        names.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return names;
        start = comma + 1;
    }
}

// "read, read-avx2, ... or all".
std::string kernel_choices() {
    std::string text;
    for (const Kernel &k : table) text += std::string(k.name) + ", ";
    return text.substr(0, text.size() - 2) + " or " + all_kernels;
}

void add_once(const Kernel *kernel, std::vector<const Kernel *> *out) {
    if (std::find(out->begin(), out->end(), kernel) == out->end())
        out->push_back(kernel);
}

}  // namespace

std::span<const Kernel> kernel_list() { return table; }

const Kernel &default_kernel() { return table[0]; }

const Kernel *kernel_named(const std::string &name) {
    for (const Kernel &k : table)
        if (name == k.name) return &k;
    return nullptr;
}

bool cpu_has(Feature feature) { return feature_probe(feature); }

std::string missing_feature_text(const Kernel &kernel) {
    return std::string(kernel.name) + " needs " +
           feature_name(kernel.feature) +
           ", which this CPU does not have, expected a kernel it can run, "
           "such as read";
}

void set_feature_probe(bool (*probe)(Feature)) {
    feature_probe = probe ? probe : cpu_feature_present;
}

std::optional<std::string> check_kernel_names(const std::string &text) {
    for (const std::string &name : names_in(text))
        if (name != all_kernels && !kernel_named(name))
            return "'" + name + "' is not a kernel, expected " +
                   kernel_choices() + ", or several such as read,read-avx2";
    return std::nullopt;
}

std::optional<std::string> resolve_kernels(const std::string &text,
                                           std::vector<const Kernel *> *out) {
    if (auto e = check_kernel_names(text)) return e;
    std::vector<const Kernel *> chosen;
    for (const std::string &name : names_in(text)) {
        if (name == all_kernels) {
            for (const Kernel &k : table)
                if (cpu_has(k.feature) && k.measures == Measures::throughput)
                    add_once(&k, &chosen);
            continue;
        }
        const Kernel *k = kernel_named(name);
        if (!cpu_has(k->feature)) return missing_feature_text(*k);
        add_once(k, &chosen);
    }
    *out = chosen;
    return std::nullopt;
}

std::int64_t sample_min_bytes(double resolution_cycles) {
    const double needed = resolution_cycles / counter_share_of_sample *
                          fastest_bytes_per_counter_cycle;
    return std::max(kernel_sample_min_bytes,
                    static_cast<std::int64_t>(std::ceil(needed)));
}

int kernel_passes_per_sample(const Kernel &kernel, std::int64_t elems,
                            std::int64_t stride, std::int64_t min_bytes) {
    if (kernel.one_pass) return 1;
    std::int64_t pass = kernel.pass_bytes(elems, stride);
    if (pass <= 0) return 1;
    return static_cast<int>((min_bytes + pass - 1) / pass);
}

std::int64_t slot_pass_bytes(std::int64_t elems, std::int64_t stride) {
    std::int64_t slots = elems / slot_elems;
    return (slots + stride - 1) / stride * slot_bytes;
}

std::int64_t copy_pass_bytes(std::int64_t elems, std::int64_t stride) {
    return 2 * slot_pass_bytes(elems / 2, stride);
}
