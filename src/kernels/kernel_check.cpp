// The check of a throughput kernel's work: its result by its streams, the
// fill its parts start from, and after a cell the element-by-element
// comparison and the read's reference sum.
#include "kernels/kernel_check.h"

#include <bit>
#include <cstdio>

#include "kernels/read_kernel.h"

namespace {

using enum Access;

bool is_store(Access a) { return a == store || a == nt_store; }

// 2^64 over the golden ratio, odd: (i + 1) times it is another 64-bit
// number for every i.
constexpr std::uint64_t scatter_multiplier = 0x9e3779b97f4a7c15ull;

// The product's high bits folded into its low ones, and its top 31 bits
// kept: every bit a read's sum keeps (the low 32) comes from carries,
// where the low bits of (i + 1) times a constant alone would be that
// constant times (i + 1), and a sum over a regular set of places (every
// other step of a pass) a multiple of as high a power of two as their
// places' sum, 0 modulo 2^32 after a few passes. Below 2^31, a pass's sum
// of the largest working set (2^31 elements) stays below 2^62, as
// talvoren's read adds them in signed 64-bit sums; and none is the
// write's stored_element, -1.
constexpr int scatter_fold_bits = 29;
constexpr int scatter_kept_bits = 31;

std::int64_t scattered_value(std::int64_t i) {
    std::uint64_t x = static_cast<std::uint64_t>(i + 1) * scatter_multiplier;
    x ^= x >> scatter_fold_bits;
    return static_cast<std::int64_t>(x >> (64 - scatter_kept_bits));
}

// The triad's: i + 0.5 is exact in a double for any working set, b + s c
// of two such is a whole number, and no two places share a value, so a
// third read in place of another changes what is stored.
constexpr double triad_fill_fraction = 0.5;

std::int64_t half_value(std::int64_t i) {
    return std::bit_cast<std::int64_t>(static_cast<double>(i) +
                                       triad_fill_fraction);
}

double as_double(std::int64_t bits) { return std::bit_cast<double>(bits); }

// Where a part's streams lie, as the bodies cut it (kernels/bodies.h):
// equal shares of whole slots, one after another; the stream stored to,
// or -1.
struct Shares {
    std::int64_t slot_elems, slots, share;
    int stored_stream;
};

Shares shares_of(const Kernel &kernel, std::int64_t elems) {
    const std::int64_t slot_elems = kernel.access_bytes / elem_bytes;
    const int streams = stream_count(kernel);
    const std::int64_t slots = elems / slot_elems / streams;
    int stored = -1;
    for (int s = 0; s < streams; ++s)
        if (is_store(kernel.streams[s])) stored = s;
    return {slot_elems, slots, slots * slot_elems, stored};
}

template <class Prepared>
std::optional<WrongElement> first_unprepared(const std::int64_t *part,
                                             std::int64_t from,
                                             std::int64_t to,
                                             const Prepared &prepared) {
    for (std::int64_t e = from; e < to; ++e)
        if (part[e] != prepared(e))
            return WrongElement{e, part[e], prepared(e), false};
    return std::nullopt;
}

// The store stream: every element of every stride-th slot, once reached,
// what stored(i) says for place i of the stream, the others as prepared.
template <class Prepared, class Stored>
std::optional<WrongElement> first_unstored(const std::int64_t *part,
                                           const Shares &l,
                                           std::int64_t stride, bool reached,
                                           const Prepared &prepared,
                                           const Stored &stored) {
    const std::int64_t first = l.stored_stream * l.share;
    for (std::int64_t slot = 0, next = 0; slot < l.slots; ++slot) {
        const bool at_stride = reached && slot == next;
        if (slot == next) next += stride;
        const std::int64_t end = (slot + 1) * l.slot_elems;
        for (std::int64_t i = slot * l.slot_elems; i < end; ++i) {
            const std::int64_t e = first + i;
            const std::int64_t want = at_stride ? stored(i) : prepared(e);
            if (part[e] != want)
                return WrongElement{e, part[e], want, at_stride};
        }
    }
    return std::nullopt;
}

// The streams it loads first, so that a store's expected value is known
// to come from what was prepared; then the one it stores to.
template <class Prepared, class Stored>
std::optional<WrongElement> first_wrong(const std::int64_t *part,
                                        std::int64_t elems, const Shares &l,
                                        std::int64_t stride, bool reached,
                                        const Prepared &prepared,
                                        const Stored &stored) {
    const std::int64_t first = l.stored_stream * l.share;
    if (auto w = first_unprepared(part, 0, first, prepared)) return w;
    if (auto w = first_unprepared(part, first + l.share, elems, prepared))
        return w;
    return first_unstored(part, l, stride, reached, prepared, stored);
}

}  // namespace

Result kernel_result(const Kernel &kernel) {
    if (kernel.measures != Measures::throughput || kernel.pairs)
        return Result::none;
    const auto &s = kernel.streams;
    switch (stream_count(kernel)) {
    case 1:
        return s[0] == load ? Result::sum
               : is_store(s[0]) ? Result::written
                                : Result::none;
    case 2:
        return s[0] == load && is_store(s[1]) ? Result::copied : Result::none;
    case 3:
        return is_store(s[0]) && s[1] == load && s[2] == load ? Result::triad
                                                              : Result::none;
    }
    return Result::none;
}

void kernel_prepare(const Kernel &kernel, std::int64_t *part,
                    std::int64_t elems) {
    const Result result = kernel_result(kernel);
    if (result == Result::none) return;
    if (result == Result::triad)
        for (std::int64_t i = 0; i < elems; ++i) part[i] = half_value(i);
    else
        for (std::int64_t i = 0; i < elems; ++i) part[i] = scattered_value(i);
}

std::optional<WrongElement> kernel_part_fault(const Kernel &kernel,
                                              const std::int64_t *part,
                                              std::int64_t elems,
                                              std::int64_t stride,
                                              bool reached) {
    const Shares l = shares_of(kernel, elems);
    switch (kernel_result(kernel)) {
    case Result::none:
        return std::nullopt;
    case Result::sum:
        return first_unprepared(part, 0, elems, scattered_value);
    case Result::written:
        return first_wrong(part, elems, l, stride, reached, scattered_value,
                           [](std::int64_t) { return stored_element; });
    case Result::copied:
        return first_wrong(part, elems, l, stride, reached, scattered_value,
                           [part](std::int64_t i) { return part[i]; });
    case Result::triad:
        return first_wrong(
            part, elems, l, stride, reached, half_value,
            [part, share = l.share](std::int64_t i) {
                return std::bit_cast<std::int64_t>(
                    as_double(part[share + i]) +
                    triad_scalar * as_double(part[2 * share + i]));
            });
    }
    return std::nullopt;
}

std::uint32_t kernel_pass_sum(const Kernel &kernel, std::int64_t elems,
                              std::int64_t stride) {
    std::uint64_t sum = 0;
    if (kernel.table_read) {
        const std::int64_t step = read_kernel_step_elems * stride;
        std::int64_t i = 0;
        for (; i + step < elems; i += step)
            for (int j = 0; j < read_kernel_step_elems; ++j)
                sum += static_cast<std::uint64_t>(
                    scattered_value(i + j * stride));
        for (; i < elems; ++i)
            sum += static_cast<std::uint64_t>(scattered_value(i));
        return static_cast<std::uint32_t>(sum);
    }
    const Shares l = shares_of(kernel, elems);
    for (std::int64_t slot = 0; slot < l.slots; slot += stride)
        for (std::int64_t j = 0; j < l.slot_elems; ++j)
            sum += static_cast<std::uint64_t>(
                scattered_value(slot * l.slot_elems + j));
    return static_cast<std::uint32_t>(sum);
}

std::string sum_fault_text(std::uint32_t summed, std::uint32_t expected) {
    return "summed " + std::to_string(summed) + ", expected " +
           std::to_string(expected) +
           ", the sum of the elements its passes load";
}

std::string element_text(const Kernel &kernel, std::int64_t bits) {
    if (kernel_result(kernel) != Result::triad) return std::to_string(bits);
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", as_double(bits));
    return text;
}
