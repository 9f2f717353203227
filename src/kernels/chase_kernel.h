// The chase as one of the sweep's kernels: a thread's chain, built in its
// own working set on its first run of a cell, then followed on from where
// its last sample stopped.
#ifndef TALVOREN_KERNELS_CHASE_KERNEL_H
#define TALVOREN_KERNELS_CHASE_KERNEL_H

#include <cstdint>

#include "kernels/chase.h"

// One thread's chain: the order and seed it is built with, whether it is
// built, and where its last chase stopped.
struct Chain {
    ChaseOrder order = ChaseOrder::random;
    std::uint64_t seed = 1;
    bool built = false;
    const std::int64_t *cursor = nullptr;
};

// A sample's worth of loads (chase_loads_per_sample) per pass, for passes
// passes, along the chain over elems elements of base at stride, built
// there first unless it is; returns the low bits of where it stopped.
int chase_on(Chain &chain, std::int64_t *base, std::int64_t elems,
             std::int64_t stride, int passes);

// The kernel table's run of the chase: chase_on a chain of its own,
// random with seed 1, built anew on every call.
int chase_passes(std::int64_t *base, std::int64_t elems, std::int64_t stride,
                 int passes);

// Loads one chase_on call makes.
std::int64_t chase_loads(std::int64_t elems, std::int64_t stride, int passes);

// Bytes one pass loads: eight per load.
std::int64_t chase_pass_bytes(std::int64_t elems, std::int64_t stride);

#endif
