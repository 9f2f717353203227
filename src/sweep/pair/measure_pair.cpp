// A pair's round: the answering thread on the second CPU, the asking one
// on the first, a calibration of the round trip, the core clock, then the
// minimum of samples, each at least pair_sample_min_seconds long.
#include "sweep/pair/measure_pair.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "arch/arch.h"
#include "sweep/machine/topology.h"

namespace {

// Round trips timed to choose a sample's length, after as many untimed
// ones that bring the line and both threads' code into their caches.
constexpr std::int64_t calibration_round_trips = 256;

// Where the answering thread is: starting, answering, or refused its CPU.
enum class Answerer { starting, ready, refused };

// What the measured call bounces, for the thread that asks: the line, the
// samples' length, the last sample and the fastest of the round.
struct Bounce {
    PingLine line;
    std::atomic<Answerer> answerer{Answerer::starting};
    SampleLength length;
    PingSample last, fastest;
    bool (*stopped)() = nullptr;
};

double cycles_per_round_trip(const PingSample &s) {
    return s.cycles / static_cast<double>(s.round_trips);
}

int ping_sample(void *context) {
    auto *b = static_cast<Bounce *>(context);
    b->last = timed_sample(&b->line, b->length);
    return static_cast<int>(b->last.round_trips);
}

// A sample's count is its counter cycles per round trip, so that samples
// that went on past their round trips compare with the rest; the fastest
// is kept whole, its cycles and round trips, for the record.
double sample_count(void *context) {
    auto *b = static_cast<Bounce *>(context);
    const double per = cycles_per_round_trip(b->last);
    if (b->fastest.round_trips == 0 || per < cycles_per_round_trip(b->fastest))
        b->fastest = b->last;
    return per;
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
    b->length = sample_length(round_trip_counter_cycles(&b->line),
                              clock.counter_mhz);
    PairPass pass;
    pass.core_mhz = measure_core_mhz(clock.counter_mhz);
    b->stopped = clock.stopped;
    const CellLimit limit{pair_round_seconds, steady_seconds};
    // No untimed call before each sample: both threads bounce the line
    // without a pause, so it and their code are as warm after a sample as
    // in it, and the round's time goes to twice the samples.
    Measurement m = measure(
        {ping_sample, b, bounce_stopped, sample_count, false}, &limit);
    if (m.cut_short) return std::nullopt;
    // The figure is the sampler's minimum, counter cycles per round trip;
    // the fastest sample kept whole says the same of itself.
    pass.ns = cycles_per_transfer(m.min_cycles, 1) / clock.used_mhz * 1000.0;
    pass.min_cycles = b->fastest.cycles;
    pass.round_trips_per_sample = b->fastest.round_trips;
    pass.samples = m.samples;
    pass.converged = m.converged;
    pass.core_cycles = pass.ns * pass.core_mhz / 1000.0;
    return pass;
}

}  // namespace

SampleLength sample_length(double round_trip_counter_cycles,
                           double counter_mhz) {
    SampleLength length;
    length.least_cycles = pair_sample_min_seconds * counter_mhz * 1e6;
    if (round_trip_counter_cycles > 0)
        length.round_trips = std::max<std::int64_t>(
            1, static_cast<std::int64_t>(std::ceil(
                   length.least_cycles / round_trip_counter_cycles)));
    length.more_round_trips =
        std::max<std::int64_t>(1, length.round_trips / pair_sample_steps);
    return length;
}

PingSample timed_sample(PingLine *line, const SampleLength &length) {
    PingSample s{0, length.round_trips};
    const std::uint64_t start = counter_read();
    ping_round_trips(line, length.round_trips);
    std::uint64_t end = counter_read_ordered();
    while (static_cast<double>(end - start) < length.least_cycles) {
        ping_round_trips(line, length.more_round_trips);
        s.round_trips += length.more_round_trips;
        end = counter_read_ordered();
    }
    s.cycles = static_cast<double>(end - start);
    return s;
}

std::optional<PairPass> measure_pair(const Topology &topology, CpuPair cpus,
                                     const PairClock &clock,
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
    return pass;
}
