// The latency options' parsers and the rules of how they go together.
#include "sweep/cli/latency_options.h"

#include <algorithm>

#include "kernels/kernel_table.h"
#include "kernels/read_kernel.h"
#include "sweep/cli/lists.h"
#include "sweep/text/numbers.h"
#include "sweep/text/wording.h"

namespace {

// Turns the text of the latency options into LatencySettings fields and checks how the options fit
// together. Each parser returns a message about the bad text, or nothing once the value is stored,
// and sets its flag or copy of the text only after the text has passed. The flags for order, seed
// and pauses let latency_options_problem tell an option that was typed from one left alone, so it
// has to run after the parsers. chase_grid_problem works apart from the settings, on the working
// set, strides and unit it is handed.
constexpr long long largest_pause_cycles = 10'000'000;

// Asked when there are no load threads: the kernel and the pauses describe loaders, so either one
// is refused without them. The kernel counts as given when its name is not empty, the pauses by
// their flag.
std::optional<std::string> under_load_only(const LatencySettings &s) {
    if (!s.load_kernel.empty())
        return "--load-kernel: no loaders, expected --load-threads with it";
    if (s.load_pauses_given)
        return "--load-delay: no loaders, expected --load-threads with it";
    return std::nullopt;
}

// "read, read-avx2, ... or copy-nt".
std::string bandwidth_kernels() {
    std::vector<std::string> names;
    for (const Kernel &k : kernel_list())
        if (k.measures == Measures::throughput) names.push_back(k.name);
    return listed(names);
}

}  // namespace

std::optional<std::string> parse_order(const std::string &text,
                                       LatencySettings *s) {
    std::optional<ChaseOrder> order = named(order_names, text);
    if (!order)
        return quoted(text) + " is not an order, expected " + choices(order_names);
    s->order = *order;
    s->order_given = true;
    return std::nullopt;
}

std::optional<std::string> parse_seed(const std::string &text,
                                      LatencySettings *s) {
    std::optional<long long> n = whole_number(text);
    if (!n) return quoted(text) + " is not a seed, expected a whole number such as 1";
    s->seed = static_cast<std::uint64_t>(*n);
    s->seed_given = true;
    return std::nullopt;
}

std::optional<std::string> parse_pages(const std::string &text,
                                       LatencySettings *s) {
    std::optional<Pages> pages = named(page_names, text);
    if (!pages)
        return quoted(text) + " is not a page size, expected " + choices(page_names);
    s->pages = *pages;
    return std::nullopt;
}

std::optional<std::string> parse_load_threads(const std::string &text,
                                              LatencySettings *s) {
    if (auto e = parse_thread_list(text, &s->load_threads)) return e;
    s->load_threads_text = text;
    return std::nullopt;
}

std::optional<std::string> parse_load_kernel(const std::string &text,
                                             LatencySettings *s) {
    const Kernel *k = kernel_named(text);
    // A latency kernel cannot serve as load, and a comma is refused whatever the lookup answers,
    // so load_kernel holds a single name.
    if (!k || k->measures != Measures::throughput || text.find(',') != std::string::npos)
        return quoted(text) + " is not a bandwidth kernel, expected one of " +
               bandwidth_kernels();
    s->load_kernel = text;
    return std::nullopt;
}

std::optional<std::string> parse_load_pauses(const std::string &text,
                                             LatencySettings *s) {
    // A pause of 0 is valid. The upper bound also sizes parse_int_list's record of seen values,
    // one flag for each number from 0 to 10,000,000, so raising it costs memory.
    if (auto e = parse_int_list(text, 0, static_cast<int>(largest_pause_cycles),
                                "0,100,200,400", &s->load_pauses))
        return e;
    s->load_pauses_given = true;
    return std::nullopt;
}

std::optional<std::string> chase_grid_problem(std::int64_t size_bytes,
                                              const std::vector<int> &strides,
                                              Unit unit) {
    if (unit == Unit::bytes_per_cycle)
        return "--unit: the chase reports ns and core cycles per load, "
               "expected --unit mb/s or no --unit with --kernel chase";
    // Has to come before max_element, which returns the end iterator for an empty list, and that
    // must not be dereferenced.
    if (strides.empty()) return std::nullopt;
    const int widest = *std::max_element(strides.begin(), strides.end());
    if (chain_slots(size_bytes, widest) >= 1) return std::nullopt;
    // The largest stride the message offers is the working set's element count: 4096 bytes / 8 =
    // 512.
    const std::int64_t most = size_bytes / elem_bytes;
    return "--strides: a stride of " + std::to_string(widest) +
           " leaves no slot of the chase in a working set of " +
           std::to_string(size_bytes) + " bytes (a slot is the stride's 8-byte "
           "elements), expected strides up to " + std::to_string(most) +
           " or larger --sizes";
}

std::optional<std::string> latency_options_problem(const LatencySettings &s,
                                                   bool chase_asked,
                                                   bool chase_alone,
                                                   bool strides_given,
                                                   std::size_t strides) {
    if (s.order_given && !chase_asked)
        return "--order: only the chase has an order, expected --kernel "
               "chase with it";
    if (s.seed_given && !chase_asked)
        return "--seed: only the chase has a seed, expected --kernel chase "
               "with it";
    // Without loaders the rules below do not apply, so under_load_only settles the answer: a chase
    // beside other kernels or at several strides is fine here.
    if (s.load_threads.empty()) return under_load_only(s);
    if (!chase_alone)
        return "--load-threads: the chaser runs the chase alone, expected "
               "--kernel chase or no --kernel with it";
    // The count matters only when strides were typed; otherwise it is not looked at.
    if (strides_given && strides != 1)
        return "--load-threads: the chaser chases at one stride, expected "
               "--strides with one value such as 8";
    return std::nullopt;
}
