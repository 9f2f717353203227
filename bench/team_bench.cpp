// The thread team's window at 16 KiB per thread, at 2 threads and at every
// core: how unevenly the threads read and what the window's edges cost;
// and a plain multi-threaded scalar read of large working sets, each thread
// pinned and reading its own, to set the sweep's all-core figure against.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <cstdint>
#include <thread>
#include <vector>

#include "measure/measure.h"
#include "talvoren/clock.h"
#include "talvoren/fcyc2.h"
#include "sweep/team/team.h"
#include "sweep/machine/topology.h"

namespace {

constexpr std::int64_t small_bytes = 16 << 10;
constexpr std::int64_t large_bytes = std::int64_t{256} << 20;  // well past L3

// This machine's topology, loaded once, before any thread is pinned.
const Topology &machine_topology() {
    static const Topology topology = [] {
        Topology t;
        topology_load(nullptr, &t);
        return t;
    }();
    return topology;
}

// The placement, found once before any thread is pinned.
const std::vector<Pu> &placement() {
    static const std::vector<Pu> order =
        place_threads(topology_machine(machine_topology()).pus,
                      topology_allowed_cpus(machine_topology()));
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
    return usable_cores(topology_machine(machine_topology()).pus,
                        topology_allowed_cpus(machine_topology()));
}

// One team measurement at 16 KiB per thread and what its window was: the
// best sample's count, and in the last sample the pieces of the fastest
// and the slowest thread and the share of all pieces read that the window
// credited (what the window's edges cost).
void BM_TeamWindow(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    Team team;
    std::string problem =
        team_start(team, machine_topology(), first_cpus(n), small_bytes);
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    const std::int64_t elems = small_bytes / elem_bytes;
    WindowLayout l = window_layout(n, small_bytes,
                                   pass_bytes(default_kernel(), elems, 1), 1);
    team_set_cell(team, elems, 1, 1);
    double best = 0;
    std::vector<std::int64_t> read;
    for (auto _ : state) {
        best = team_measure(team).min_cycles;
        read = team_pieces_read(team);
    }
    team_stop(team);
    auto [fewest, most] = std::minmax_element(read.begin(), read.end());
    double all = 0;
    for (std::int64_t k : read) all += static_cast<double>(k);
    state.counters["window_cycles"] = best;
    state.counters["pieces_fewest"] = static_cast<double>(*fewest);
    state.counters["pieces_most"] = static_cast<double>(*most);
    state.counters["credited_share"] =
        team_last_window(team).bytes /
        (all * team_piece_bytes(default_kernel(), l, elems, 1));
}
BENCHMARK(BM_TeamWindow)->Arg(2)->Arg(all_cores())->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Each thread pinned, its own working set written by itself, then read with
// eight scalar accumulators (never vectorised: the sweep's kernel reads one
// element per load); every thread starts when all are ready and the time is
// the slowest thread's, fastest of the iterations. The benchmark's thread
// reads the first share itself, so no thread but the readers runs. A
// working set smaller than the large one is read again until as many bytes
// were read, so the release is negligible at cache sizes too.
__attribute__((noipa, optimize("no-tree-vectorize"))) std::int64_t
scalar_read(const std::int64_t *p, std::int64_t elems) {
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

std::int64_t *own_working_set(int cpu, std::int64_t bytes) {
    topology_bind_thread(machine_topology(), cpu);
    auto *p = static_cast<std::int64_t *>(
        topology_alloc_near(machine_topology(), cpu, bytes));
    for (std::int64_t i = 0; i < bytes / elem_bytes; ++i) p[i] = i;
    return p;
}

void read_share(const std::int64_t *p, std::int64_t elems,
                std::int64_t reads) {
    for (std::int64_t r = 0; r < reads; ++r)
        benchmark::DoNotOptimize(scalar_read(p, elems));
}

// The release of the plain threads: go counts the rounds released, done
// the threads finished with the current one, quit ends them.
struct Gate {
    std::atomic<int> go{0}, done{0};
    std::atomic<bool> quit{false};
};

// A plain thread: its own working set on cpu, read once a round until quit.
void plain_reader(Gate &gate, int cpu, std::int64_t bytes, std::int64_t reads) {
    std::int64_t *p = own_working_set(cpu, bytes);
    int seen = 0;
    gate.done.fetch_add(1);
    for (;;) {
        while (gate.go.load() == seen && !gate.quit.load()) {
        }
        if (gate.quit.load()) break;
        seen = gate.go.load();
        read_share(p, bytes / elem_bytes, reads);
        gate.done.fetch_add(1);
    }
    topology_free(machine_topology(), p, bytes);
}

void BM_PlainThreadedRead(benchmark::State &state) {
    std::vector<int> cpus = first_cpus(static_cast<int>(state.range(0)));
    const int n = static_cast<int>(cpus.size());
    const std::int64_t bytes = state.range(1);
    const std::int64_t reads = std::max<std::int64_t>(1, large_bytes / bytes);
    const double rate = tsc_mhz();
    Gate gate;
    std::vector<std::thread> threads;
    for (int t = 1; t < n; ++t)
        threads.emplace_back(plain_reader, std::ref(gate), cpus[t], bytes,
                             reads);
    std::set<int> caller = topology_thread_cpus(machine_topology());
    std::int64_t *own = own_working_set(cpus[0], bytes);
    while (gate.done.load() < n - 1) {
    }
    double best_all = 0;
    for (auto _ : state) {
        gate.done = 0;
        start_counter();
        gate.go.fetch_add(1);
        read_share(own, bytes / elem_bytes, reads);
        while (gate.done.load() < n - 1) {
        }
        double cycles = get_counter();
        best_all = best_all == 0 ? cycles : std::min(best_all, cycles);
    }
    gate.quit = true;
    for (auto &t : threads) t.join();
    topology_free(machine_topology(), own, bytes);
    topology_bind_thread_to(machine_topology(), caller);
    state.counters["best_MB/s"] =
        static_cast<double>(n * reads) * bytes / (best_all / rate);
}
// Past the L3, and at the private caches' sizes (16 KiB to 256 KiB) for
// the scaling of one thread to all.
void plain_read_args(benchmark::internal::Benchmark *b) {
    for (int n : {1, all_cores()}) {
        b->Args({n, large_bytes});
        for (std::int64_t kib = 16; kib <= 256; kib *= 2)
            b->Args({n, kib << 10});
    }
}
BENCHMARK(BM_PlainThreadedRead)->Apply(plain_read_args)->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace
