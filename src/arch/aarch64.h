// aarch64's inline part of arch/arch.h: the generic timer's virtual count,
// YIELD and a chain of register additions. Included by arch/arch.h only.
#ifndef TALVOREN_ARCH_AARCH64_H
#define TALVOREN_ARCH_AARCH64_H

#include <cstdint>

inline std::uint64_t counter_read() {
    std::uint64_t count;
    asm volatile("mrs %0, cntvct_el0" : "=r"(count));
    return count;
}

// The read may otherwise be taken before earlier instructions complete:
// ISB lets no later instruction start until every earlier one has, and a
// load completes only with its data. The "memory" clobber keeps the
// compiler from moving loads past it.
inline std::uint64_t counter_read_ordered() {
    std::uint64_t count;
    asm volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(count) : : "memory");
    return count;
}

// The generic timer states its own rate: cntfrq_el0, in Hz, set by the
// firmware and exact.
inline double counter_stated_mhz() {
    std::uint64_t hz;
    asm volatile("mrs %0, cntfrq_el0" : "=r"(hz));
    return static_cast<double>(hz) / 1e6;
}

inline void spin_pause() { asm volatile("yield"); }

constexpr int chain_block_adds = 100;

inline std::uint64_t chain_block(std::uint64_t x) {
    // Each addition needs the one before: one core cycle apiece.
    asm volatile(".rept 100\n\tadd %0, %0, %0\n\t.endr" : "+r"(x));
    return x;
}
static_assert(chain_block_adds == 100, "matches the .rept above");

inline void dependent_adds(int adds) {
    std::uint64_t x = 1;
    for (int i = 0; i < adds; ++i) asm volatile("add %0, %0, %0" : "+r"(x));
}

#endif
