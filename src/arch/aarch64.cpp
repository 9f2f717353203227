// aarch64's out-of-line part of arch/arch.h: the instruction sets the
// kernel reports in the auxiliary vector. The processor has no CPUID: a
// hypervisor is for the system's files to tell (sweep/machine/conditions).
// And lines evicted from the caches.
#include "arch/arch.h"

#include <sys/auxv.h>

// AT_HWCAP is the kernel's word: it lists an instruction set only where
// both the processor and the kernel (which must save its registers) run it.
bool cpu_feature_present(Feature feature) {
    unsigned long hwcap = getauxval(AT_HWCAP);
    switch (feature) {
    case Feature::none: return true;
    case Feature::neon: return (hwcap & HWCAP_ASIMD) != 0;
    case Feature::sve: return (hwcap & HWCAP_SVE) != 0;
    case Feature::avx2:
    case Feature::avx512f: return false;
    }
    return false;
}

CpuHypervisor cpu_hypervisor() {
    CpuHypervisor h;
    h.processor_tells = false;
    return h;
}

// CTR_EL0's DminLine: the smallest data cache line, as log2 of words.
// DC CIVAC cleans and invalidates a line to the point of coherence (out of
// every cache); DSB ISH waits until every one has completed.
void cache_lines_evict(const void *start, std::size_t bytes) {
    std::uint64_t ctr;
    asm volatile("mrs %0, ctr_el0" : "=r"(ctr));
    const std::size_t line_bytes = std::size_t{4} << ((ctr >> 16) & 0xf);
    // From the line that holds the first byte to the one that holds the last.
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    for (std::uintptr_t at = first & ~(line_bytes - 1); at < first + bytes;
         at += line_bytes)
        asm volatile("dc civac, %0" : : "r"(at) : "memory");
    asm volatile("dsb ish" : : : "memory");
}
