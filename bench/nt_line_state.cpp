// A plain loop of copy-nt's accesses at 32 KiB (16 KiB copied to the next
// 16 KiB with non-temporal stores, 32 passes a 1 MiB sample) from three
// starts: every line evicted, the destination read into the L1 first, and
// after a pass of the 64 KiB copy (what the sweep's previous cell left).
// A non-temporal store to a line still in the L1 stays there, so the
// loop's speed follows the start; the sweep evicts a non-temporal cell's
// lines first (sweep/schedule/run.cpp). Fastest of many samples, in bytes
// per core cycle, each start measured in turn, several rounds, medians.
// Usage: nt_line_state [ROUNDS]; prints "START bytes_per_core_cycle N".
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "arch/arch.h"
#include "kernels/kernel_table.h"
#include "measure/measure.h"
#include "talvoren/clock.h"

namespace {

constexpr std::int64_t cell_bytes = 32 << 10, buffer_bytes = 64 << 10;
constexpr std::int64_t elem = sizeof(std::int64_t);
constexpr int passes_per_sample = 32;  // 1 MiB, as the sweep's samples
constexpr int samples = 300;
constexpr int default_rounds = 5;

// The sweep's own kernels, looked up once, outside every timed call.
const KernelRun read_avx2 = kernel_named("read-avx2")->run;
const KernelRun copy_nt = kernel_named("copy-nt")->run;

void evict(std::int64_t *p) { cache_lines_evict(p, buffer_bytes); }
void read_destination(std::int64_t *p) {
    cache_lines_evict(p, buffer_bytes);
    read_avx2(p + cell_bytes / 2 / elem, cell_bytes / 2 / elem, 1, 1);
}
void after_larger_copy(std::int64_t *p) {
    copy_nt(p, buffer_bytes / elem, 1, 1);
}

struct Start {
    const char *name;
    void (*set)(std::int64_t *);
};
const Start starts[] = {{"evicted", evict},
                        {"destination_read", read_destination},
                        {"after_64k_copy", after_larger_copy}};

// The fastest sample in counter cycles, from the start as set.
double fastest_cycles(std::int64_t *p) {
    double best = 0;
    for (int k = 0; k < samples; ++k) {
        std::uint64_t t = counter_read();
        copy_nt(p, cell_bytes / elem, 1, passes_per_sample);
        double c = static_cast<double>(counter_read_ordered() - t);
        best = k == 0 ? c : std::min(best, c);
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    if (!cpu_feature_present(Feature::avx2)) {
        std::fprintf(stderr, "nt_line_state: this CPU has no AVX2, expected "
                             "one that has\n");
        return 1;
    }
    int rounds = argc > 1 ? std::atoi(argv[1]) : default_rounds;
    auto *p = static_cast<std::int64_t *>(
        mmap(nullptr, buffer_bytes, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (rounds < 1 || p == MAP_FAILED) {
        std::fprintf(stderr, "nt_line_state: expected a whole number of "
                             "rounds from 1 and 64 KiB of memory\n");
        return 2;
    }
    for (std::int64_t i = 0; i < buffer_bytes / elem; ++i) p[i] = i;
    const double counter_mhz = tsc_mhz();
    std::vector<std::vector<double>> figures(std::size(starts));
    for (int r = 0; r < rounds; ++r)
        for (std::size_t s = 0; s < std::size(starts); ++s) {
            starts[s].set(p);
            double cycles = fastest_cycles(p);
            double core_mhz = measure_core_mhz(counter_mhz);
            figures[s].push_back(static_cast<double>(cell_bytes) *
                                 passes_per_sample /
                                 (cycles * core_mhz / counter_mhz));
        }
    for (std::size_t s = 0; s < std::size(starts); ++s) {
        std::vector<double> &f = figures[s];
        std::sort(f.begin(), f.end());
        std::printf("%s bytes_per_core_cycle %.2f\n", starts[s].name,
                    f[f.size() / 2]);
    }
    return 0;
}
