// x86-64's inline part of arch/arch.h: the time-stamp counter, PAUSE and
// a chain of register additions. Included by arch/arch.h only.
#ifndef TALVOREN_ARCH_X86_64_H
#define TALVOREN_ARCH_X86_64_H

#include <x86intrin.h>

#include <cstdint>

inline std::uint64_t counter_read() { return __rdtsc(); }

// RDTSCP waits until every earlier instruction has executed, its loads
// included; later ones may start before it, which costs nothing here.
inline std::uint64_t counter_read_ordered() {
    unsigned aux;
    return __rdtscp(&aux);
}

inline void spin_pause() { _mm_pause(); }

// The time-stamp counter states no rate: it is measured.
inline double counter_stated_mhz() { return 0.0; }

constexpr int chain_block_adds = 100;

inline std::uint64_t chain_block(std::uint64_t x) {
    // Each addition needs the one before: one core cycle apiece.
    asm volatile(".rept 100\n\tadd %0, %0\n\t.endr" : "+r"(x));
    return x;
}
static_assert(chain_block_adds == 100, "matches the .rept above");

inline void dependent_adds(int adds) {
    std::uint64_t x = 1;
    for (int i = 0; i < adds; ++i) asm volatile("add %0, %0" : "+r"(x));
}

#endif
