// The load ports' limit: a plain unrolled 256-bit read loop over 16 KiB,
// one thread, in bytes per core cycle, for the sweep's read-avx2 to be set
// against. Stride 1 and fixed offsets, eight sums, nothing else in the
// loop; the fastest of many 1 MiB samples (64 reads of the working set),
// the core clock measured as the sweep measures it.
// Usage: avx2_peak [SAMPLES]; prints "bytes_per_core_cycle N". With many
// samples (20000, a tenth of a second) it also warms a core up.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "arch/arch.h"
#include "measure/measure.h"
#include "talvoren/clock.h"

namespace {

constexpr int working_set_bytes = 16384;
constexpr int slots = working_set_bytes / 32;
constexpr int reads_per_sample = 64;  // 1 MiB, as the sweep's samples
constexpr int default_samples = 2000;
// Samples run untimed first, so the core is at its clock when timing
// starts: a core that has idled runs slower for some tens of milliseconds.
constexpr int warm_up_samples = 2000;

alignas(64) std::int64_t working_set[working_set_bytes / 8];

// The compiler's vector type, not intrinsics: a plain loop.
using Vec = long long __attribute__((vector_size(32)));

[[gnu::target("avx2"), gnu::noipa]] long long plain_read(int reads) {
    const Vec *p = reinterpret_cast<const Vec *>(working_set);
    Vec a0{}, a1{}, a2{}, a3{}, a4{}, a5{}, a6{}, a7{};
    for (int r = 0; r < reads; ++r)
        for (int i = 0; i < slots; i += 8) {
            a0 += p[i];
            a1 += p[i + 1];
            a2 += p[i + 2];
            a3 += p[i + 3];
            a4 += p[i + 4];
            a5 += p[i + 5];
            a6 += p[i + 6];
            a7 += p[i + 7];
        }
    Vec s = ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7));
    return s[0] + s[3];
}

// The fastest sample in counter cycles.
double fastest_sample_cycles(int samples) {
    double best = 0;
    for (int k = 0; k < samples; ++k) {
        std::uint64_t start = counter_read();
        plain_read(reads_per_sample);
        double cycles = static_cast<double>(counter_read() - start);
        best = k == 0 ? cycles : std::min(best, cycles);
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    if (!cpu_feature_present(Feature::avx2)) {
        std::fprintf(stderr, "avx2_peak: this CPU has no AVX2, expected one "
                             "that has\n");
        return 1;
    }
    int samples = argc > 1 ? std::atoi(argv[1]) : default_samples;
    if (samples < 1) {
        std::fprintf(stderr, "avx2_peak: %s is not a number of samples, "
                             "expected a whole number from 1\n", argv[1]);
        return 2;
    }
    for (int i = 0; i < working_set_bytes / 8; ++i) working_set[i] = i;
    // The counter's rate first: measuring it sleeps, which lets the clock
    // fall; the core clock right after the samples, at the clock they ran.
    double counter_mhz = tsc_mhz();
    fastest_sample_cycles(warm_up_samples);
    double cycles = fastest_sample_cycles(samples);
    double core_mhz = measure_core_mhz(counter_mhz);
    double bytes = static_cast<double>(working_set_bytes) * reads_per_sample;
    std::printf("bytes_per_core_cycle %.2f\n",
                bytes / (cycles * core_mhz / counter_mhz));
    return 0;
}
