// The ping-pong that bounds each counter's offset.
#include "sweep/machine/counter_skews.h"

#include <atomic>
#include <thread>

#include "arch/arch.h"
#include "sweep/machine/topology.h"

namespace {

// The question's number and the answer's counter reading, on one line of
// their own, so the reading travels with the answer.
struct alignas(128) SkewLine {
    std::atomic<std::uint64_t> turn{0};  // odd: a question; even: its answer
    std::atomic<std::uint64_t> answered{0};
    std::atomic<bool> pinned{false}, ready{false};
};

// The other side: answers every question with its counter, read once the
// question has arrived (the ordered read waits for the load that saw it).
void answer(const Topology *topology, SkewLine *line, int cpu) {
    line->pinned = topology_bind_thread(*topology, cpu);
    line->ready.store(true, std::memory_order_release);
    if (!line->pinned) return;
    for (std::uint64_t k = 1; k < 2 * skew_exchanges; k += 2) {
        while (line->turn.load(std::memory_order_acquire) != k) {
        }
        line->answered.store(counter_read_ordered(), std::memory_order_relaxed);
        line->turn.store(k + 1, std::memory_order_release);
    }
}

// The first side's exchanges with the thread on cpu.
std::vector<SkewExchange> exchanges_with(const Topology &topology, int cpu) {
    SkewLine line;
    std::thread other(answer, &topology, &line, cpu);
    while (!line.ready.load(std::memory_order_acquire)) spin_pause();
    std::vector<SkewExchange> got;
    for (std::uint64_t k = 1; line.pinned && k < 2 * skew_exchanges; k += 2) {
        SkewExchange e;
        e.sent = counter_read();
        line.turn.store(k, std::memory_order_release);
        while (line.turn.load(std::memory_order_acquire) != k + 1) {
        }
        e.back = counter_read_ordered();
        e.answered = line.answered.load(std::memory_order_relaxed);
        got.push_back(e);
    }
    other.join();
    return got;
}

}  // namespace

std::vector<CounterSkew> measure_counter_skews(const Topology &topology,
                                               const std::vector<int> &cpus) {
    std::vector<CounterSkew> skews;
    if (cpus.size() < 2) return skews;
    const std::set<int> before = topology_thread_cpus(topology);
    if (!topology_bind_thread(topology, cpus.front())) return skews;
    for (std::size_t i = 1; i < cpus.size(); ++i) {
        std::vector<SkewExchange> e = exchanges_with(topology, cpus[i]);
        if (!e.empty()) skews.push_back(skew_bound(cpus[i], e));
    }
    if (!before.empty()) topology_bind_thread_to(topology, before);
    return skews;
}
