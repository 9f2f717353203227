// The kernels the sweep can run: their names, the instruction set each
// needs, the width of one access, the bytes each credits, and the choice
// of kernels by name and by what this CPU has.
#ifndef TALVOREN_KERNELS_KERNEL_TABLE_H
#define TALVOREN_KERNELS_KERNEL_TABLE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arch/arch.h"

// What a kernel's figure is: bytes moved per time, or the time of one
// dependent access (a latency), credited with its loads.
enum class Figure { throughput, latency };

// reads passes over the elems 64-bit elements of base at stride (in
// accesses); returns a check of the work done (see each kernel).
using KernelRun = int (*)(std::int64_t *base, std::int64_t elems,
                          std::int64_t stride, int reads);

struct Kernel {
    const char *name;
    Feature feature;
    Figure figure;
    int access_bytes;  // one access: what a stride counts in
    KernelRun run;
    // Bytes one pass over a working set of elems elements at stride loads
    // and stores.
    std::int64_t (*pass_bytes)(std::int64_t elems, std::int64_t stride);
    // One pass per sample (talvoren's own measurement), or as many as keep
    // the counter's cost a small share of it (kernel_reads_per_sample).
    bool one_pass;
    const char *summary;  // for --help and the man page
};

// Every kernel, the scalar read first (the default). "all" names every
// throughput kernel; a latency kernel only by its name.
std::span<const Kernel> kernel_list();
const Kernel &default_kernel();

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
// At the fastest any kernel moves data, two 32-byte loads a core cycle,
// 1 MiB takes 16384 core cycles: still over 8000 counter cycles with the
// core at twice the counter's rate, against about 27 for the counter's
// own pair of reads (bench/timing_bench), so the counter costs a sample
// well under 1 % at every size and stride. Counted in bytes moved, not in
// working sets read, since a stride of 15 moves a fifteenth as much.
constexpr std::int64_t kernel_sample_min_bytes = std::int64_t{1} << 20;

// Passes over the working set in one sample: one for a one_pass kernel;
// otherwise enough that a sample moves at least kernel_sample_min_bytes.
int kernel_reads_per_sample(const Kernel &kernel, std::int64_t elems,
                            std::int64_t stride);

// Bytes the 256-bit kernels touch in one pass: every stride-th slot of the
// working set, or of each half of it for a copy (loaded and stored).
std::int64_t slot_pass_bytes(std::int64_t elems, std::int64_t stride);
std::int64_t copy_pass_bytes(std::int64_t elems, std::int64_t stride);

#endif
