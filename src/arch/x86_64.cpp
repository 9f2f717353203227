// x86-64's out-of-line part of arch/arch.h: what CPUID reports, and
// lines evicted from the caches.
#include "arch/arch.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <cstring>

namespace {

constexpr unsigned hypervisor_bit = 1u << 31;  // CPUID leaf 1, ECX
constexpr unsigned hypervisor_leaf = 0x40000000;
constexpr std::size_t line_bytes = 64;  // every x86-64 processor's

}  // namespace

// __builtin_cpu_supports takes only a literal: one case per feature.
bool cpu_feature_present(Feature feature) {
    switch (feature) {
    case Feature::none: return true;
    case Feature::avx2: return __builtin_cpu_supports("avx2");
    case Feature::avx512f: return __builtin_cpu_supports("avx512f");
    case Feature::neon:
    case Feature::sve: return false;
    }
    return false;
}

CpuHypervisor cpu_hypervisor() {
    CpuHypervisor h;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & hypervisor_bit)) return h;
    h.present = true;
    // Leaf 0x40000000 lies outside the processor's own range, which
    // __get_cpuid would check against; under a hypervisor it answers.
    __cpuid(hypervisor_leaf, a, b, c, d);
    std::memcpy(h.vendor, &b, 4);
    std::memcpy(h.vendor + 4, &c, 4);
    std::memcpy(h.vendor + 8, &d, 4);
    return h;
}

// CLFLUSH is in every x86-64 processor (SSE2); MFENCE orders the flushes
// before it, so every line is out when it completes.
void cache_lines_evict(const void *start, std::size_t bytes) {
    // From the line that holds the first byte to the one that holds the last.
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    for (std::uintptr_t at = first & ~(line_bytes - 1); at < first + bytes;
         at += line_bytes)
        _mm_clflush(reinterpret_cast<const void *>(at));
    _mm_mfence();
}
