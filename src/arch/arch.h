// What the processor decides, behind one interface: the counter and its
// ordered read, the spin-wait pause, the dependent chain that times the
// core clock, and what the processor reports of itself (its instruction
// sets, a hypervisor under it). Each architecture implements it in its own
// pair of files, arch/<architecture>.h for what is inline (everything that
// lies inside a timed interval) and arch/<architecture>.cpp for the rest;
// the build picks the .cpp, this header the .h. Nothing here needs the C++
// runtime, so the C toolkit can use it.
#ifndef TALVOREN_ARCH_ARCH_H
#define TALVOREN_ARCH_ARCH_H

#include <cstddef>
#include <cstdint>

// An instruction set a kernel may need beyond its architecture's base
// (x86-64, or aarch64 with its base NEON). Every architecture's features
// are listed, so a kernel row names its own without conditions; a
// processor of another architecture has none of them.
enum class Feature { none, avx2, avx512f, neon, sve };

// "AVX2", "AVX-512F", ...; "" for none.
constexpr const char *feature_name(Feature feature) {
    switch (feature) {
    case Feature::none: return "";
    case Feature::avx2: return "AVX2";
    case Feature::avx512f: return "AVX-512F";
    case Feature::neon: return "NEON";
    case Feature::sve: return "SVE";
    }
    return "";
}

// The processor's word on a hypervisor under it: whether it reports one,
// and the vendor's twelve bytes as the hypervisor gives them (NUL-padded,
// possibly all NUL). Not present, and processor_tells false, where the
// processor cannot tell (aarch64 has no such register).
struct CpuHypervisor {
    bool present = false;
    char vendor[12] = {};
    bool processor_tells = true;
};

// The per-architecture inline part, each defining:
//
//   std::uint64_t counter_read();
//     The counter, bare: nothing waits for earlier instructions, so the read
//     adds as little as possible to the interval it closes.
//   std::uint64_t counter_read_ordered();
//     The counter, read only once every earlier load has completed: the end
//     of an interval whose loads must all count in it.
//   void spin_pause();
//     One turn of a spin-wait: tells the core it is waiting, and gives a
//     sibling hardware thread the pipeline meanwhile.
//   constexpr int chain_block_adds;
//   std::uint64_t chain_block(std::uint64_t x);
//     chain_block_adds dependent additions on x, one core cycle apiece, as
//     straight-line code (no loop around them): the chain that times the
//     core clock against the counter.
//   void dependent_adds(int adds);
//     About adds core cycles of dependent additions in a loop: a pause that
//     takes no memory access and scales with the core clock.
//   double counter_stated_mhz();
//     The counter's rate as the processor states it, in MHz, or 0 where it
//     states none and the rate must be measured (x86-64).
#if defined(__x86_64__)
#include "arch/x86_64.h"
#elif defined(__aarch64__)
#include "arch/aarch64.h"
#else
#error "talvoren builds for x86-64 and aarch64"
#endif

// Whether this processor runs the feature (Feature::none: always); asked of
// the processor itself each time.
bool cpu_feature_present(Feature feature);

// The hypervisor the processor reports.
CpuHypervisor cpu_hypervisor();

// Writes back and evicts every cache line of the bytes at start from every
// cache of the system, and returns once all of them are out. Out of line:
// it lies outside every timed interval.
void cache_lines_evict(const void *start, std::size_t bytes);

#endif
