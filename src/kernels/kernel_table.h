// The kernels the sweep can run, gathered from every instruction set's
// rows, and the choice of kernels by name and by what this CPU has.
#ifndef TALVOREN_KERNELS_KERNEL_TABLE_H
#define TALVOREN_KERNELS_KERNEL_TABLE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernels/kernel.h"

// Every kernel, the scalar read first (the default), then every set's
// throughput kernels in the build's order, then the latency kernels.
// "all" names every throughput kernel; a latency kernel only by its name.
std::span<const Kernel> kernel_list();
const Kernel &default_kernel();

// The widest plain read this CPU runs (the loaders' default).
const Kernel &widest_read_kernel();

// The kernel of that name, or nothing.
const Kernel *kernel_named(const std::string &name);

// Whether this CPU has the feature. The probe is the processor's answer
// (cpu_feature_present) unless a test has put its own in place (nullptr
// restores the processor's).
bool cpu_has(Feature feature);
void set_feature_probe(bool (*probe)(Feature));

// "read-avx2 needs AVX2, which this CPU does not have, expected a kernel
// it can run, such as read": the refusal of a kernel this CPU lacks the
// feature of.
std::string missing_feature_text(const Kernel &kernel);

// What is wrong with a --kernel list (names and "all", comma-separated),
// or nothing; the check of the names alone, without asking the CPU.
std::optional<std::string> check_kernel_names(const std::string &text);

// The kernels a checked list names, in its order, each once, "all" being
// every kernel this CPU can run; or what is wrong: a kernel the CPU
// cannot run, named with the feature it lacks.
std::optional<std::string> resolve_kernels(const std::string &text,
                                           std::vector<const Kernel *> *out);

// The least a sample of a kernel that is not one_pass moves, per thread.
// At the fastest any kernel moves data, two 64-byte loads a core cycle,
// 1 MiB takes 8192 core cycles: still over 4000 counter cycles with the
// core at twice the counter's rate, against about 27 for the counter's
// step and own pair of reads (bench/timing_bench), so the counter costs a
// sample under 1 % at every size and stride. Counted in bytes moved, not
// in working sets read, since a stride of 15 moves a fifteenth as much.
constexpr std::int64_t kernel_sample_min_bytes = std::int64_t{1} << 20;

// The most bytes a kernel moves in one counter cycle: two 64-byte loads a
// core cycle with the core at twice the counter's rate.
constexpr double fastest_bytes_per_counter_cycle = 256;

// The least share of a sample the counter's resolution may be.
constexpr double counter_share_of_sample = 0.01;

// The least a sample moves for a counter of that resolution (its step or
// pair cost, the larger, in counter cycles) to stay under 1 % of it even
// at the fastest: kernel_sample_min_bytes, or more for a coarser counter.
std::int64_t sample_min_bytes(double resolution_cycles);

// Passes over the working set in one sample: one for a one_pass kernel;
// otherwise enough that a sample moves at least min_bytes.
int kernel_passes_per_sample(const Kernel &kernel, std::int64_t elems,
                             std::int64_t stride,
                             std::int64_t min_bytes = kernel_sample_min_bytes);

#endif
