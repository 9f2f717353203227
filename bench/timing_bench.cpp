// What the toolkit costs and what the kernel reaches: the counter pair
// against the bare counter read, the kernel's bytes per counter cycle at the smallest
// working set, and a plain scalar read loop at every working-set size to set
// the table's stride-1 column against.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "arch/arch.h"
#include "table/driver.h"
#include "talvoren/clock.h"
#include "talvoren/fcyc2.h"

namespace {

// Cycles between the two reads of a pair, averaged over all iterations.
void BM_BareRdtscPair(benchmark::State &state) {
    double cycles = 0;
    for (auto _ : state) {
        unsigned long long t0 = counter_read();
        unsigned long long t1 = counter_read();
        cycles += static_cast<double>(t1 - t0);
    }
    state.counters["cycles"] = benchmark::Counter(
        cycles, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BareRdtscPair);

void BM_StartGetCounterPair(benchmark::State &state) {
    double cycles = 0;
    for (auto _ : state) {
        start_counter();
        cycles += get_counter();
    }
    state.counters["cycles"] = benchmark::Counter(
        cycles, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StartGetCounterPair);

void fill_once() {
    static bool filled = false;
    if (!filled) init_data(data, max_elems);
    filled = true;
}

// The kernel at the smallest working set, stride 1, timed the way the
// table times it; bytes per counter cycle from the smallest sample.
void BM_Kernel16KiB(benchmark::State &state) {
    fill_once();
    const int elems = grid_min_bytes / elem_bytes;
    double best = 0;
    for (auto _ : state) {
        double cycles = fcyc2(test, elems, 1, 0);
        best = best == 0 ? cycles : std::min(best, cycles);
    }
    state.counters["bytes_per_cycle"] = grid_min_bytes / best;
}
BENCHMARK(BM_Kernel16KiB)->Iterations(200);

// A plain scalar loop over the first size bytes: eight accumulators, so
// the adds never limit it, and no vector loads (see the build flags).
__attribute__((noipa)) std::int64_t scalar_read(int elems) {
    std::int64_t a[8] = {};
    int i = 0;
    for (; i + 8 <= elems; i += 8)
        for (int k = 0; k < 8; ++k) a[k] += data[i + k];
    for (; i < elems; ++i) a[0] += data[i];
    return a[0] + a[1] + a[2] + a[3] + a[4] + a[5] + a[6] + a[7];
}

// MB/s is the mean over all calls; best_MB/s comes from the fastest call,
// as the table's cells do.
void BM_ScalarRead(benchmark::State &state) {
    fill_once();
    static const double rate_mhz = tsc_mhz();
    const int size = static_cast<int>(state.range(0));
    double best = 0;
    for (auto _ : state) {
        start_counter();
        benchmark::DoNotOptimize(scalar_read(size / elem_bytes));
        double cycles = get_counter();
        best = best == 0 ? cycles : std::min(best, cycles);
    }
    state.counters["MB/s"] = benchmark::Counter(
        size / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["best_MB/s"] = size / (best / rate_mhz);
}
BENCHMARK(BM_ScalarRead)->RangeMultiplier(2)->Range(grid_min_bytes, grid_max_bytes);

}  // namespace
