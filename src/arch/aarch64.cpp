// aarch64's out-of-line part of arch/arch.h: the instruction sets the
// kernel reports in the auxiliary vector. The processor has no CPUID: a
// hypervisor is for the system's files to tell (sweep/machine/conditions).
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
