// What the check of a kernel's work costs a cell, outside its timed
// samples: for each kernel and working set, on a team of THREADS, the
// wall time of the cell's start (team_prepare_cell) and of its check
// (team_cell_fault) beside that of its measurement (team_measure, as the
// sweep makes it with the default cell time), the median of ROUNDS.
//
// Usage: check_cost [THREADS] [ROUNDS] [KERNELS] [SIZES_KIB]
//   (pin it: taskset -c N-M; KERNELS and SIZES_KIB comma-separated)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernels/kernel_table.h"
#include "kernels/split.h"
#include "measure/measure.h"
#include "sweep/machine/topology.h"
#include "sweep/team/team.h"

namespace {

// The sweep's default --cell-time, the bound of one measurement.
constexpr double cell_seconds = 4.0;

double seconds_of(void (*step)(Team &), Team &team) {
    const auto start = std::chrono::steady_clock::now();
    step(team);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                         start)
        .count();
}

void prepare(Team &team) { team_prepare_cell(team); }

void check(Team &team) {
    if (!team_cell_fault(team).empty()) {
        std::fprintf(stderr, "check_cost: a real kernel's check failed\n");
        std::exit(1);
    }
}

void measure_cell(Team &team) {
    const CellLimit limit{cell_seconds, steady_seconds};
    team_measure(team, &limit);
}

std::int64_t kib_bytes(const std::string &kib) {
    return std::int64_t{std::atoll(kib.c_str())} << 10;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 1;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string kernels =
        argc > 3 ? argv[3]
                 : "read-avx512,write-avx512,copy-avx512,triad-avx512";
    const std::string sizes = argc > 4 ? argv[4] : "16,256,4096,65536";
    Topology topology;
    if (!topology_load(nullptr, &topology).empty()) return 1;
    const auto allowed = topology_allowed_cpus(topology);
    std::vector<int> cpus(allowed.begin(), allowed.end());
    if (static_cast<int>(cpus.size()) < threads) return 1;
    cpus.resize(static_cast<std::size_t>(threads));
    std::int64_t largest = 0;
    for (const std::string &kib : split(sizes, ','))
        largest = std::max(largest, kib_bytes(kib));
    Team team;
    if (!team_start(team, topology, cpus, largest).empty()) return 1;
    std::printf("%-16s %8s %10s %10s %10s %8s\n", "kernel", "size_kib",
                "prepare_ms", "check_ms", "measure_ms", "share");
    for (const std::string &name : split(kernels, ','))
        for (const std::string &kib : split(sizes, ',')) {
            const Kernel *k = kernel_named(name);
            if (!k || !cpu_has(k->feature)) return 1;
            const std::int64_t elems = kib_bytes(kib) / elem_bytes;
            std::vector<double> p, c, m;
            team_set_kernel(team, k);
            team_set_cell(team, elems, 1,
                          kernel_passes_per_sample(*k, elems, 1));
            for (int r = 0; r < rounds; ++r) {
                p.push_back(seconds_of(prepare, team));
                m.push_back(seconds_of(measure_cell, team));
                c.push_back(seconds_of(check, team));
            }
            std::printf("%-16s %8s %10.3f %10.3f %10.1f %7.2f%%\n", k->name,
                        kib.c_str(), median(p) * 1e3, median(c) * 1e3,
                        median(m) * 1e3,
                        100 * (median(p) + median(c)) / median(m));
        }
    team_set_kernel(team, &default_kernel());
    team_stop(team);
    return 0;
}
