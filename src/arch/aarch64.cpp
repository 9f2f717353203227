// aarch64's out-of-line part of arch/arch.h: the instruction sets the
// kernel reports in the auxiliary vector, the processor's name from its
// implementer and part numbers, and lines evicted from the caches. The
// processor has no CPUID: a hypervisor is for the system's files to tell
// (sweep/machine/conditions).
#include "arch/arch.h"

#include <sys/auxv.h>

#include <cstdio>

namespace {

// Who designed the core (MIDR_EL1's implementer byte) and, for the
// servers and workstations users measure, its part number.
struct Implementer {
    unsigned id;
    const char *name;
};
constexpr Implementer implementers[] = {
    {0x41, "ARM"},       {0x42, "Broadcom"}, {0x43, "Cavium"},
    {0x46, "Fujitsu"},   {0x48, "HiSilicon"}, {0x4e, "NVIDIA"},
    {0x50, "APM"},       {0x51, "Qualcomm"}, {0x61, "Apple"},
    {0x6d, "Microsoft"}, {0xc0, "Ampere"},
};

struct Part {
    unsigned implementer, part;
    const char *name;
};
constexpr Part parts[] = {
    {0x41, 0xd03, "Cortex-A53"},  {0x41, 0xd07, "Cortex-A57"},
    {0x41, 0xd08, "Cortex-A72"},  {0x41, 0xd0b, "Cortex-A76"},
    {0x41, 0xd0c, "Neoverse-N1"}, {0x41, 0xd40, "Neoverse-V1"},
    {0x41, 0xd41, "Cortex-A78"},  {0x41, 0xd44, "Cortex-X1"},
    {0x41, 0xd46, "Cortex-A510"}, {0x41, 0xd47, "Cortex-A710"},
    {0x41, 0xd48, "Cortex-X2"},   {0x41, 0xd49, "Neoverse-N2"},
    {0x41, 0xd4f, "Neoverse-V2"}, {0x41, 0xd84, "Neoverse-V3"},
    {0x41, 0xd8e, "Neoverse-N3"}, {0x43, 0x0af, "ThunderX2"},
    {0x46, 0x001, "A64FX"},       {0x48, 0xd01, "TaiShan-v110"},
    {0x4e, 0x004, "Carmel"},      {0xc0, 0xac3, "AmpereOne"},
};

const char *implementer_name(unsigned id) {
    for (const Implementer &i : implementers)
        if (i.id == id) return i.name;
    return nullptr;
}

const char *part_name(unsigned implementer, unsigned part) {
    for (const Part &p : parts)
        if (p.implementer == implementer && p.part == part) return p.name;
    return nullptr;
}

}  // namespace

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

// "ARM Neoverse-N1"; an unknown part by its number, "ARM part 0xd8f".
bool cpu_name_of_ids(unsigned implementer, unsigned part, char *name,
                     std::size_t size) {
    const char *who = implementer_name(implementer);
    if (!who) return false;
    const char *what = part_name(implementer, part);
    if (what)
        std::snprintf(name, size, "%s %s", who, what);
    else
        std::snprintf(name, size, "%s part 0x%03x", who, part);
    return true;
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
