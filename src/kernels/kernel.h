// A kernel as data: the descriptor every instruction set's file gives for
// each of its kernels, and what follows from it alone (the bytes a pass
// moves, the passes a sample makes; its check is kernels/kernel_check.h).
#ifndef TALVOREN_KERNELS_KERNEL_H
#define TALVOREN_KERNELS_KERNEL_H

#include <array>
#include <cstdint>

#include "arch/arch.h"

// What a kernel's figure is: bytes moved per time, or the time of one
// dependent access (a latency), credited with its loads.
enum class Measures { throughput, latency };

// What one stream's accesses do: load, store through the caches, store
// past them (non-temporal), load the next address of a chase, or bounce a
// line between two CPUs (a pair kernel: no working set).
enum class Access { none, load, store, nt_store, chase, bounce };

// The most streams a kernel touches (the triad's a, b and c).
constexpr int max_streams = 3;

// Runs over the elems 64-bit elements of base at stride (in accesses),
// passes times over; returns a check of the work done (see each kernel).
using KernelRun = int (*)(std::int64_t *base, std::int64_t elems,
                          std::int64_t stride, int passes);

struct Kernel {
    const char *name;
    Feature feature;   // what the CPU must run beyond its base
    Measures measures;
    int access_bytes;  // one access: what a stride counts in
    // Each stream's accesses, in the order the streams lie in the working
    // set (equal shares of it); Access::none past the last. A strided
    // kernel touches every stride-th access_bytes slot of each stream.
    std::array<Access, max_streams> streams;
    KernelRun run;
    // talvoren's own read, walked as the table walks it: four loads a
    // step, then every element after the last step one by one.
    bool table_read;
    // One pass per sample (a chase, whose sample is long in loads of its
    // own), or as many as keep the counter's step and cost under 1 % of
    // it (kernel_passes_per_sample). talvoren's table times its one pass
    // itself (table/driver.cpp), whatever this says.
    bool one_pass;
    const char *summary;  // for --help, --list-kernels and the man page
    // A pair kernel: no working set, but a line bounced between two CPUs,
    // every pair of --cpus measured; run is null.
    bool pairs = false;
};

// The rows an instruction set's file gives: a throughput kernel of
// streams, and the triad (a stored, b and c loaded; at the end of this
// file).
constexpr Kernel strided_kernel(const char *name, Feature feature,
                                int access_bytes,
                                std::array<Access, max_streams> streams,
                                KernelRun run, const char *summary) {
    return {name, feature, Measures::throughput, access_bytes, streams,
            run,  false,   false,                summary};
}
// Streams a kernel touches.
int stream_count(const Kernel &kernel);

// Bytes one pass over a working set of elems elements at stride loads and
// stores: every access of every stream, counted once (none for a pair
// kernel).
std::int64_t pass_bytes(const Kernel &kernel, std::int64_t elems,
                        std::int64_t stride);

// Whether the kernel is a plain read: one stream of loads.
bool is_read(const Kernel &kernel);

// Whether any of its streams is stored to past the caches.
bool stores_non_temporal(const Kernel &kernel);

// What the store kernels write into every element they store to.
constexpr std::int64_t stored_element = -1;

// The triad's a[i] = b[i] + s * c[i], on 64-bit floating-point elements.
constexpr double triad_scalar = 3.0;

constexpr Kernel triad_kernel(const char *name, Feature feature,
                              int access_bytes, Access store, KernelRun run,
                              const char *summary) {
    return {name, feature, Measures::throughput, access_bytes,
            {store, Access::load, Access::load}, run, false, false, summary};
}

#endif
