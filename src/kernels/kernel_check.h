// The check of a throughput kernel's work, from its descriptor alone: what
// its result is (by its streams), the values a part of the working set
// starts from, what passes leave in it, and what a read returns. The
// sweep fills every part a pass runs over before a cell and checks every
// part after it, outside the timed samples (sweep/team/team.h).
#ifndef TALVOREN_KERNELS_KERNEL_CHECK_H
#define TALVOREN_KERNELS_KERNEL_CHECK_H

#include <cstdint>
#include <optional>
#include <string>

#include "kernels/kernel.h"

// What a kernel's work leaves: a read (one stream of loads) its sum of
// the elements it loads; a write (one stream of stores) stored_element in
// every element of a slot it stores to; a copy (a load stream, then a
// store stream) the loaded element at the same place; the triad (a store
// stream, then two load streams) b + s c. None for a latency or pair
// kernel, which is timed by its own dependent loads.
enum class Result { none, sum, written, copied, triad };

Result kernel_result(const Kernel &kernel);

// Fills a part of elems elements as its check needs: every element a
// value of its own place, never one the kernel could store there (the
// triad's i + 0.5 against its whole b + s c; the others' whole numbers
// below 2^31 against the write's -1, and a copy's source and destination
// as good as unequal at every place, at random to 2^-31 an element), and
// scattered, so the sum of any set of elements but the right one differs
// from the right one's (modulo 2^32, as good as at random). Does nothing
// for a kernel of no result.
void kernel_prepare(const Kernel &kernel, std::int64_t *part,
                    std::int64_t elems);

// An element that does not hold what the kernel leaves there: its place
// in the part, what it holds and what it should, and whether it lies in a
// slot a pass stores to.
struct WrongElement {
    std::int64_t elem = 0;
    std::int64_t held = 0, expected = 0;
    bool stored = false;
};

// The first element of a prepared part of elems elements that does not
// hold what the kernel leaves after its passes at stride have run over it
// (reached), or after none (not reached): every element of every
// stride-th slot of its store stream what its result stores there, every
// other element as prepared. Nothing when all hold.
std::optional<WrongElement> kernel_part_fault(const Kernel &kernel,
                                              const std::int64_t *part,
                                              std::int64_t elems,
                                              std::int64_t stride,
                                              bool reached);

// What one pass of a read kernel over a prepared part of elems elements
// at stride returns: the sum, modulo 2^32, of the elements it loads (for
// talvoren's own read, as read_kernel walks them).
std::uint32_t kernel_pass_sum(const Kernel &kernel, std::int64_t elems,
                              std::int64_t stride);

// "summed 12, expected 34, the sum of the elements its passes load": a
// read's sums that are not what it loads.
std::string sum_fault_text(std::uint32_t summed, std::uint32_t expected);

// An element's bits as the kernel's elements are: a number for the
// triad's floating-point elements, a whole number for the others.
std::string element_text(const Kernel &kernel, std::int64_t bits);

#endif
