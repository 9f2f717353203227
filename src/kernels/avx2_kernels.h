// The 256-bit kernels: reads, stores, non-temporal stores and copies of
// 32-byte slots a stride apart. Callable only where the CPU has AVX2.
#ifndef TALVOREN_KERNELS_AVX2_KERNELS_H
#define TALVOREN_KERNELS_AVX2_KERNELS_H

#include <cstdint>

// One 256-bit access: four 64-bit elements.
constexpr int slot_bytes = 32;
constexpr int slot_elems = slot_bytes / sizeof(std::int64_t);

// What the store kernels write into every element of a slot they store to.
constexpr std::int64_t stored_element = -1;

// Each makes reads passes over the elems elements of base (a whole number
// of slots, 32-byte aligned), touching the slots 0, stride, 2 stride, ...
// (stride in slots) and no other. The reads sum every element loaded,
// modulo 2^32; the stores write stored_element; the copies copy slot i of
// the first half of base to slot i of the second half. The store and copy
// kernels return the slots they stored to, modulo 2^32; the non-temporal
// ones end every pass with a store fence, so each pass's stores are done
// before the next pass begins, and all of them when they return.
int read_avx2(std::int64_t *base, std::int64_t elems, std::int64_t stride,
              int reads);
int write_avx2(std::int64_t *base, std::int64_t elems, std::int64_t stride,
               int reads);
int write_nt(std::int64_t *base, std::int64_t elems, std::int64_t stride,
             int reads);
int copy_avx2(std::int64_t *base, std::int64_t elems, std::int64_t stride,
              int reads);
int copy_nt(std::int64_t *base, std::int64_t elems, std::int64_t stride,
            int reads);

#endif
