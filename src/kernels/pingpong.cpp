// The two sides of the bounce. They spin on plain loads without a pause
// instruction: a pause delays noticing the line's arrival by its own
// latency (tens of cycles on recent cores), which would be counted as
// travel.
#include "kernels/pingpong.h"

#include <limits>

namespace {

// Odd, so the answering side reads it as a question, and never reached by
// counting: 2^63 round trips would take centuries.
constexpr std::uint64_t stop_value = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::uint64_t ping_round_trips(PingLine *line, std::int64_t round_trips) {
    std::uint64_t v = line->value.load(std::memory_order_relaxed);
    for (std::int64_t i = 0; i < round_trips; ++i) {
        line->value.store(v + 1, std::memory_order_release);
        v += 2;
        while (line->value.load(std::memory_order_acquire) != v) {
        }
    }
    return v;
}

std::int64_t pong_until_stopped(PingLine *line) {
    std::int64_t answered = 0;
    for (;;) {
        std::uint64_t v;
        while (((v = line->value.load(std::memory_order_acquire)) & 1) == 0) {
        }
        if (v == stop_value) return answered;
        line->value.store(v + 1, std::memory_order_release);
        ++answered;
    }
}

void ping_stop(PingLine *line) {
    line->value.store(stop_value, std::memory_order_release);
}

double cycles_per_transfer(double sample_cycles, std::int64_t round_trips) {
    return sample_cycles / (static_cast<double>(round_trips) *
                            transfers_per_round_trip);
}
