// How steadily a working set exactly the size of the L1 data cache reads,
// by what else a sample touches and where the working set lies: the
// table's own operation on its static array, the sweep's one-thread team,
// and the kernel called through a pointer on mapped memory and on the
// static array. Each way is measured ROUNDS times, interleaved, with the
// larger working sets read in between as a sweep's pass reads them; the
// figures of each way are printed sorted, with how many read at L1 speed.
//
// Usage: l1_edge [ROUNDS] [STRIDE] [SIZE_KIB]   (pin it: taskset -c N)
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "measure/measure.h"
#include "sweep/team/solo.h"
#include "sweep/team/team.h"
#include "sweep/machine/topology.h"
#include "table/driver.h"
#include "talvoren/clock.h"

namespace {

constexpr std::int64_t region_bytes = std::int64_t{8} << 20;
// Between the L1 and the L2 figure of this machine's L1-sized cell at
// stride 8 (about 24000 and 10000 MB/s).
constexpr double l1_speed_mb_s = 16000;

const std::int64_t *base = nullptr;  // of the pointer-called kernel
std::int64_t *mapped = nullptr;

__attribute__((noipa)) int through_pointer(int elems, int stride) {
    return read_kernel(base, elems, stride);
}

Team *one_thread = nullptr;  // the sweep's team of one, started in main

// A sweep pass's larger cells before each round: 8m down to twice the
// size, every stride given, once each.
void disturb(std::int64_t size_bytes, int stride) {
    base = mapped;
    for (std::int64_t s = region_bytes; s > size_bytes; s /= 2)
        measure(through_pointer, static_cast<int>(s / elem_bytes), stride);
}

struct Way {
    const char *name;
    double (*cycles)(int elems, int stride);
    std::vector<double> mb_s;
};

double table_way(int elems, int stride) {
    return measure(test, elems, stride).min_cycles;
}

double team_way(int elems, int stride) {
    team_set_cell(*one_thread, elems, stride, 1);
    return team_measure(*one_thread).min_cycles;
}

double mapped_way(int elems, int stride) {
    base = mapped;
    return measure(through_pointer, elems, stride).min_cycles;
}

double solo_way(int elems, int stride) {
    // The sweep's one-thread way of timing a read: the kernel alone, with
    // the cell and its team's stop in one line.
    SoloCell cell{mapped, elems, stride, 1, one_thread};
    return solo_measure(cell).min_cycles;
}

double static_way(int elems, int stride) {
    base = data;
    return measure(through_pointer, elems, stride).min_cycles;
}

// "NAME K of N at L1 speed: ..." with the way's figures in ascending order.
void print_way(Way &w, int rounds) {
    std::sort(w.mb_s.begin(), w.mb_s.end());
    long fast = std::count_if(w.mb_s.begin(), w.mb_s.end(),
                              [](double v) { return v > l1_speed_mb_s; });
    std::printf("%-26s %ld of %d at L1 speed:", w.name, fast, rounds);
    for (double v : w.mb_s) std::printf(" %.0f", v);
    std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    int stride = argc > 2 ? std::atoi(argv[2]) : 8;
    std::int64_t size_bytes = (argc > 3 ? std::atoll(argv[3]) : 32) << 10;
    int elems = static_cast<int>(size_bytes / elem_bytes);
    double rate = tsc_mhz();
    init_data(data, max_elems);
    mapped = static_cast<std::int64_t *>(
        mmap(nullptr, region_bytes, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    init_data(mapped, static_cast<int>(region_bytes / elem_bytes));
    Topology topology;
    topology_load(nullptr, &topology);
    const std::set<int> cpus = topology_thread_cpus(topology);
    Team team;
    std::string e = team_start(team, topology,
                               {cpus.empty() ? 0 : *cpus.begin()}, size_bytes);
    if (!e.empty()) return std::fprintf(stderr, "%s\n", e.c_str()), 1;
    one_thread = &team;
    std::printf("data %p (page offset %ld), mapped %p\n",
                static_cast<void *>(data),
                reinterpret_cast<long>(data) % 4096,
                static_cast<void *>(mapped));
    Way ways[] = {{"table op, static array", table_way, {}},
                  {"team, one thread", team_way, {}},
                  {"pointer op, mapped", mapped_way, {}},
                  {"pointer op, static array", static_way, {}},
                  {"solo op, mapped, stop flag", solo_way, {}}};
    double bytes = static_cast<double>(size_bytes / stride);
    for (int r = 0; r < rounds; ++r)
        for (Way &w : ways) {
            disturb(size_bytes, stride);
            w.mb_s.push_back(credited_mb_s(bytes, w.cycles(elems, stride), rate));
        }
    for (Way &w : ways) print_way(w, rounds);
    team_stop(team);
    return 0;
}
