// The thread team's costs: what one release and gathering of the spin
// barrier costs with nothing to read, at 2 threads and at every core, and
// what share of a whole sample at 16 KiB per thread that is; and a plain
// multi-threaded scalar read of large working sets, each thread pinned and
// reading its own, to set the sweep's all-core figure against.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <cstdint>
#include <thread>
#include <vector>

#include "measure.h"
#include "talvoren/clock.h"
#include "talvoren/fcyc2.h"
#include "team.h"
#include "topology.h"

namespace {

constexpr std::int64_t small_bytes = 16 << 10;
constexpr std::int64_t large_bytes = std::int64_t{256} << 20;  // well past L3

// The placement, found once before any thread is pinned.
const std::vector<Pu> &placement() {
    static const std::vector<Pu> order = [] {
        topology_load(nullptr);
        return place_threads(topology_machine().pus, topology_allowed_cpus());
    }();
    return order;
}

std::vector<int> first_cpus(int n) {
    std::vector<int> cpus;
    for (int i = 0; i < n && i < static_cast<int>(placement().size()); ++i)
        cpus.push_back(placement()[i].cpu);
    return cpus;
}

int all_cores() {
    placement();
    return usable_cores(topology_machine().pus, topology_allowed_cpus());
}

// Cycles of the fastest release-and-gather with nothing read, and of the
// fastest whole sample at 16 KiB per thread (reads as the sweep does).
void BM_BarrierRelease(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    std::string problem = team_start(first_cpus(n), small_bytes);
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    double empty = 0, sample = 0;
    for (auto _ : state) {
        team_set_cell(0, 1, 1);
        empty = fcyc2(team_sample, 0, 0, 0);
        int reads = reads_per_sample(small_bytes, n);
        team_set_cell(small_bytes / 8, 1, reads);
        sample = measure_cycles(team_sample, 0, 0);
    }
    team_stop();
    state.counters["release_cycles"] = empty;
    state.counters["sample_cycles_16KiB"] = sample;
    state.counters["release_share"] = empty / sample;
}
BENCHMARK(BM_BarrierRelease)->Arg(2)->Arg(all_cores())->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// Each thread pinned, its own working set written by itself, then read with
// eight accumulators; every thread starts when all are ready and the time
// is the slowest thread's, fastest of the iterations.
__attribute__((noipa)) std::int64_t scalar_read(const std::int64_t *p,
                                                std::int64_t elems) {
    std::int64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0, a5 = 0, a6 = 0,
                 a7 = 0;
    std::int64_t i = 0;
    for (; i + 8 <= elems; i += 8) {
        a0 += p[i];
        a1 += p[i + 1];
        a2 += p[i + 2];
        a3 += p[i + 3];
        a4 += p[i + 4];
        a5 += p[i + 5];
        a6 += p[i + 6];
        a7 += p[i + 7];
    }
    for (; i < elems; ++i) a0 += p[i];
    return a0 + a1 + a2 + a3 + a4 + a5 + a6 + a7;
}

void BM_PlainThreadedRead(benchmark::State &state) {
    std::vector<int> cpus = first_cpus(static_cast<int>(state.range(0)));
    const int n = static_cast<int>(cpus.size());
    const double rate = tsc_mhz();
    const std::int64_t elems = large_bytes / 8;
    std::atomic<int> go{0}, done{0};
    std::atomic<bool> quit{false};
    std::vector<std::thread> threads;
    std::vector<double> best(static_cast<std::size_t>(n), 0.0);
    double best_all = 0;
    for (int t = 0; t < n; ++t)
        threads.emplace_back([&, t] {
            topology_bind_thread(cpus[t]);
            auto *p = static_cast<std::int64_t *>(
                topology_alloc_near(cpus[t], large_bytes));
            for (std::int64_t i = 0; i < elems; ++i) p[i] = i;
            int seen = 0;
            done.fetch_add(1);
            for (;;) {
                while (go.load() == seen && !quit.load()) {
                }
                if (quit.load()) break;
                seen = go.load();
                benchmark::DoNotOptimize(scalar_read(p, elems));
                done.fetch_add(1);
            }
            topology_free(p, large_bytes);
        });
    while (done.load() < n) {
    }
    for (auto _ : state) {
        done = 0;
        start_counter();
        go.fetch_add(1);
        while (done.load() < n) {
        }
        double cycles = get_counter();
        best_all = best_all == 0 ? cycles : std::min(best_all, cycles);
    }
    quit = true;
    for (auto &t : threads) t.join();
    state.counters["best_MB/s"] =
        static_cast<double>(n) * large_bytes / (best_all / rate);
}
BENCHMARK(BM_PlainThreadedRead)->Arg(1)->Arg(all_cores())->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace
