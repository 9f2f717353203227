// The load ports' limit at each vector width: a plain unrolled read loop
// over 16 KiB, one thread, in bytes per core cycle, for the sweep's
// read-avx2 and read-avx512 to be set against. Stride 1 and fixed
// offsets, eight sums, nothing else in the loop; written with the
// compiler's vector types (no intrinsics), each width in a function
// compiled for its instruction set. The fastest of many 1 MiB samples (64
// reads of the working set), the core clock measured as the sweep
// measures it.
// With "kernel" after the width, the same for the sweep's read kernel of
// that width (read-avx2, read-avx512), run in the same loop of samples.
// Usage: wide_peak 256|512 [kernel] [SAMPLES]; prints
// "bytes_per_core_cycle N".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arch/arch.h"
#include "kernels/kernel_table.h"
#include "measure/measure.h"
#include "talvoren/clock.h"

namespace {

constexpr int working_set_bytes = 16384;
constexpr int passes_per_sample = 64;  // 1 MiB, as the sweep's samples
constexpr int default_samples = 2000;
// Samples run untimed first, so the core is at its clock when timing
// starts: a core that has idled runs slower for some tens of milliseconds.
constexpr int warm_up_samples = 2000;

alignas(64) std::int64_t working_set[working_set_bytes / 8];

using Vec256 = long long __attribute__((vector_size(32)));
using Vec512 = long long __attribute__((vector_size(64)));

// Eight sums of one width, the loop written out: a plain loop, nothing the
// sweep's kernels share.
#define PLAIN_READ(name, Vec, set)                                           \
    [[gnu::target(set), gnu::noipa]] long long name(int passes) {          \
        const Vec *p = reinterpret_cast<const Vec *>(working_set);          \
        constexpr int slots = working_set_bytes / sizeof(Vec);              \
        Vec a0{}, a1{}, a2{}, a3{}, a4{}, a5{}, a6{}, a7{};                 \
        for (int r = 0; r < passes; ++r)                                    \
            for (int i = 0; i < slots; i += 8) {                            \
                a0 += p[i];                                                 \
                a1 += p[i + 1];                                             \
                a2 += p[i + 2];                                             \
                a3 += p[i + 3];                                             \
                a4 += p[i + 4];                                             \
                a5 += p[i + 5];                                             \
                a6 += p[i + 6];                                             \
                a7 += p[i + 7];                                             \
            }                                                               \
        Vec s = ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7));          \
        long long total = 0;                                                \
        for (unsigned k = 0; k < sizeof(Vec) / sizeof(long long); ++k)      \
            total += s[k];                                                  \
        return total;                                                       \
    }

PLAIN_READ(plain_read_256, Vec256, "avx2")
PLAIN_READ(plain_read_512, Vec512, "avx512f")

// The sweep's own kernel of the width over the same working set, in the
// same loop of samples: what the kernel makes apart from the sweep's
// measurement.
long long sweep_read_256(int passes) {
    static const KernelRun run = kernel_named("read-avx2")->run;
    return run(working_set, working_set_bytes / 8, 1, passes);
}
long long sweep_read_512(int passes) {
    static const KernelRun run = kernel_named("read-avx512")->run;
    return run(working_set, working_set_bytes / 8, 1, passes);
}

// The fastest sample in counter cycles.
double fastest_sample_cycles(long long (*read)(int), int samples) {
    double best = 0;
    for (int k = 0; k < samples; ++k) {
        std::uint64_t start = counter_read();
        read(passes_per_sample);
        double cycles = static_cast<double>(counter_read_ordered() - start);
        best = k == 0 ? cycles : std::min(best, cycles);
    }
    return best;
}

int usage(const char *what) {
    std::fprintf(stderr, "wide_peak: %s, expected 256 or 512 and a number "
                         "of samples from 1\n", what);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage("no width");
    const bool wide = std::strcmp(argv[1], "512") == 0;
    if (!wide && std::strcmp(argv[1], "256") != 0) return usage("no such width");
    const Feature needed = wide ? Feature::avx512f : Feature::avx2;
    if (!cpu_feature_present(needed)) {
        std::fprintf(stderr, "wide_peak: this CPU has no %s, expected one "
                             "that has\n", feature_name(needed));
        return 1;
    }
    const bool kernel = argc > 2 && std::strcmp(argv[2], "kernel") == 0;
    const int sample_arg = kernel ? 3 : 2;
    int samples = argc > sample_arg ? std::atoi(argv[sample_arg])
                                    : default_samples;
    if (samples < 1) return usage("not a number of samples");
    for (int i = 0; i < working_set_bytes / 8; ++i) working_set[i] = i;
    long long (*read)(int) =
        kernel ? (wide ? sweep_read_512 : sweep_read_256)
               : (wide ? plain_read_512 : plain_read_256);
    // The counter's rate first: measuring it sleeps, which lets the clock
    // fall; the core clock right after the samples, at the clock they ran.
    double counter_mhz = tsc_mhz();
    fastest_sample_cycles(read, warm_up_samples);
    double cycles = fastest_sample_cycles(read, samples);
    double core_mhz = measure_core_mhz(counter_mhz);
    double bytes = static_cast<double>(working_set_bytes) * passes_per_sample;
    std::printf("bytes_per_core_cycle %.2f\n",
                bytes / (cycles * core_mhz / counter_mhz));
    return 0;
}
