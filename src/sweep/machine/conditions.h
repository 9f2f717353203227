// The conditions a run was measured in, as the system shows them: the
// frequency governor and driver, a hypervisor, transparent huge pages, the
// kernel's mitigations, the time stolen from the CPUs used, where each
// thread was found running and where its working set's pages landed.
// Files are read under a root directory ("" for this system's own), so
// tests point them at fixtures; the arithmetic takes plain values.
#ifndef TALVOREN_SWEEP_CONDITIONS_H
#define TALVOREN_SWEEP_CONDITIONS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sweep/model/machine.h"

constexpr const char *system_root = "";

// The distinct values of sys/devices/system/cpu/cpuN/cpufreq/file over
// cpus, in the order first seen and joined by ","; nothing where no CPU
// has it (no cpufreq, as in most guests).
std::optional<std::string> cpufreq_text(const std::string &root,
                                        const std::set<int> &cpus,
                                        const char *file);

// The options of proc/cmdline (before "--") that set the kernel's
// side-channel mitigations, which change the cost of system calls, page
// faults and TLB flushes, joined by spaces; nothing when none is given
// (the kernel's defaults) or the file cannot be read.
std::optional<std::string> mitigations_text(const std::string &root);

// The selected transparent-huge-page setting: "always", "madvise",
// "never", or "unknown".
std::string transparent_hugepages_text(const std::string &root = system_root);

// Each CPU's ticks from proc/stat, by CPU number; empty when unreadable.
std::map<int, CpuTicks> cpu_ticks(const std::string &root);

// The ticks that passed on cpus from before to after.
CpuTicks ticks_between(const std::map<int, CpuTicks> &before,
                       const std::map<int, CpuTicks> &after,
                       const std::vector<int> &cpus);

// Stolen over all ticks, 0 to 1; -1 when no tick passed.
double steal_share(const CpuTicks &ticks);

// A hypervisor from CPUID: its bit (leaf 1, ECX bit 31) and, when set,
// the vendor of leaf 0x40000000 (EBX, ECX, EDX), cut at its first NUL and
// its trailing spaces; nothing for an empty one.
struct Hypervisor {
    bool present = false;
    std::optional<std::string> vendor;
};
Hypervisor hypervisor_of(std::uint32_t leaf1_ecx, std::uint32_t ebx,
                         std::uint32_t ecx, std::uint32_t edx);

// A hypervisor from what the system under root tells, for a processor
// that cannot (aarch64): Xen's sys/hypervisor/type, a device tree's
// hypervisor node, qemu's virtual board in the device tree, or DMI naming
// a virtual machine's platform (its sys_vendor the vendor).
Hypervisor hypervisor_from_system(const std::string &root);

// The processor's word, or where it has none the system's under root.
Hypervisor this_hypervisor(const std::string &root);

// The node most of status's pages are on (move_pages' answers: a node, or
// a negative error for a page it could not tell), the lowest of equals;
// -1 for none.
int majority_node(const std::vector<int> &status);

// The NUMA node most of the pages of [p, p + bytes) are on, from a sample
// of them; -1 when the system cannot tell.
int memory_node_of(const void *p, std::size_t bytes);

// The share of a surface's working-set bytes huge pages back, from each
// (equal-sized) working set's share; -1 for none.
double surface_hugepage_share(const std::vector<double> &shares);

// The threads of a team as found: their placement, the CPUs they were
// found on and the nodes of their pages (by thread; -1 or missing where
// unknown), each CPU's node by numa_numbers.
std::vector<ThreadFound> threads_found(const std::vector<Pu> &placement,
                                       const std::vector<int> &numa_numbers,
                                       const std::vector<int> &found_cpus,
                                       const std::vector<int> &memory_nodes);

// The run's conditions on the CPUs it may use.
Conditions read_conditions(const std::string &root, const std::set<int> &cpus);

// What else runs on the machine as a run begins: the threads runnable
// beside it (proc/loadavg's minute, the run itself not yet among them),
// and the share of the CPUs' time their host took since boot (the steal
// of proc/stat); 0 where unreadable. The estimate takes it as a value.
struct MachineLoad {
    double other_threads = 0;
    double steal_share = 0;
};
MachineLoad read_machine_load(const std::string &root,
                              const std::set<int> &cpus);

#endif
