// The chase as one of the sweep's kernels: each thread builds the cell's
// chain in its own working set on its first run of a cell, then follows
// it on from where its last sample stopped.
#ifndef TALVOREN_KERNELS_CHASE_KERNEL_H
#define TALVOREN_KERNELS_CHASE_KERNEL_H

#include <cstdint>

#include "kernels/chase.h"

// The chain every thread builds next: order and seed, the same for all.
void chase_set_chain(ChaseOrder order, std::uint64_t seed);

// Makes every thread build its chain again on its next run: before every
// cell, since other kernels and cells write over the working set.
void chase_renew();

// A sample's worth of loads (chase_loads_per_sample) per pass, for passes
// passes, along the chain over elems elements at stride; returns the low
// bits of where it stopped.
int chase_passes(std::int64_t *base, std::int64_t elems, std::int64_t stride,
                 int passes);

// Loads one chase_passes call makes per thread.
std::int64_t chase_loads(std::int64_t elems, std::int64_t stride, int passes);

// Bytes one pass loads: eight per load.
std::int64_t chase_pass_bytes(std::int64_t elems, std::int64_t stride);

#endif
