// A pair's round: the answering thread on the second CPU, the asking one
// on the first, a calibration of the round trip, the core clock, then the
// minimum of samples.
#include "sweep/pair/measure_pair.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "arch/arch.h"
#include "kernels/pingpong.h"
#include "sweep/machine/topology.h"

namespace {

// Round trips timed to choose a sample's length, after as many untimed
// ones that bring the line and both threads' code into their caches.
constexpr std::int64_t calibration_round_trips = 256;

// Where the answering thread is: starting, answering, or refused its CPU.
enum class Answerer { starting, ready, refused };

// What the measured call bounces, for the thread that asks.
struct Bounce {
    PingLine line;
    std::atomic<Answerer> answerer{Answerer::starting};
    std::int64_t round_trips = 0;
    bool (*stopped)() = nullptr;
};

int ping_sample(void *context) {
    auto *b = static_cast<Bounce *>(context);
    return static_cast<int>(ping_round_trips(&b->line, b->round_trips));
}

bool bounce_stopped(void *context) {
    auto *b = static_cast<Bounce *>(context);
    return b->stopped && b->stopped();
}

void answer(const Topology *topology, Bounce *b, int cpu) {
    if (!topology_bind_thread(*topology, cpu)) {
        b->answerer = Answerer::refused;
        return;
    }
    b->answerer = Answerer::ready;
    pong_until_stopped(&b->line);
}

double round_trip_counter_cycles(PingLine *line) {
    ping_round_trips(line, calibration_round_trips);
    std::uint64_t start = counter_read();
    ping_round_trips(line, calibration_round_trips);
    std::uint64_t end = counter_read_ordered();
    return static_cast<double>(end - start) / calibration_round_trips;
}

// The asking side's whole round, on its CPU, once the answerer is ready.
std::optional<PairPass> ask(Bounce *b, const PairClock &clock) {
    b->round_trips = round_trips_per_sample(
        round_trip_counter_cycles(&b->line), clock.counter_mhz);
    PairPass pass;
    pass.core_mhz = measure_core_mhz(clock.counter_mhz);
    b->stopped = clock.stopped;
    const CellLimit limit{pair_round_seconds, steady_seconds};
    Measurement m = measure({ping_sample, b, bounce_stopped}, &limit);
    if (m.cut_short) return std::nullopt;
    pass.min_cycles = m.min_cycles;
    pass.samples = m.samples;
    pass.converged = m.converged;
    pass.ns = cycles_per_transfer(m.min_cycles, b->round_trips) /
              clock.used_mhz * 1000.0;
    pass.core_cycles = pass.ns * pass.core_mhz / 1000.0;
    return pass;
}

}  // namespace

std::int64_t round_trips_per_sample(double round_trip_counter_cycles,
                                    double counter_mhz) {
    const double sample_cycles = pair_sample_min_seconds * counter_mhz * 1e6;
    if (!(round_trip_counter_cycles > 0)) return 1;
    return std::max<std::int64_t>(
        1, static_cast<std::int64_t>(
               std::ceil(sample_cycles / round_trip_counter_cycles)));
}

std::optional<PairPass> measure_pair(const Topology &topology, CpuPair cpus,
                                     const PairClock &clock,
                                     std::int64_t *round_trips,
                                     std::string *problem) {
    auto b = std::make_unique<Bounce>();
    std::optional<PairPass> pass;
    std::thread answering(answer, &topology, b.get(), cpus.second);
    std::thread asker([&] {
        if (!topology_bind_thread(topology, cpus.first)) {
            *problem = "cannot pin a thread to CPU " + std::to_string(cpus.first);
            ping_stop(&b->line);
            return;
        }
        while (b->answerer == Answerer::starting) std::this_thread::yield();
        if (b->answerer == Answerer::refused) {
            *problem = "cannot pin a thread to CPU " + std::to_string(cpus.second);
            return;
        }
        pass = ask(b.get(), clock);
        ping_stop(&b->line);
    });
    asker.join();
    answering.join();
    *round_trips = b->round_trips;
    return pass;
}
