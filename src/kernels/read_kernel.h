// The read kernel: a strided read of 64-bit elements with four
// accumulators, the loads both programs time.
#ifndef TALVOREN_KERNELS_READ_KERNEL_H
#define TALVOREN_KERNELS_READ_KERNEL_H

#include <cstdint>

// The kernel reads signed 64-bit elements: strides and element counts are
// in these, working sets in bytes.
constexpr int elem_bytes = sizeof(std::int64_t);

// The unit in which memory moves between the caches and the core.
constexpr int cache_line_bytes = 64;

// The loads read_kernel makes a step, each into its own accumulator.
constexpr int read_kernel_step_elems = 4;

// Reads elems elements of base at the given stride (in elements) with four
// accumulators, then the remainder one by one; returns the low 32 bits of
// the sum. Never reads base[elems] or beyond.
int read_kernel(const std::int64_t *base, std::int64_t elems,
                std::int64_t stride);

// Element loads read_kernel(base, elems, stride) makes: four per unrolled
// step, then every element after the last step one by one.
std::int64_t kernel_loads(std::int64_t elems, std::int64_t stride);

#endif
