// The pair kernel: two threads bounce one cache line. The asking side
// writes an odd value and waits for the answering side's even one; each
// round trip moves the line twice, once each way. Nothing else is written
// in the loop, so what a round trip costs is the line's travel.
#ifndef TALVOREN_KERNELS_PINGPONG_H
#define TALVOREN_KERNELS_PINGPONG_H

#include <atomic>
#include <cstdint>

// The line, alone in its own 128 bytes: the adjacent-line prefetcher
// pairs 64-byte lines, so nothing else may share either half.
struct alignas(128) PingLine {
    std::atomic<std::uint64_t> value{0};
};
static_assert(sizeof(PingLine) == 128, "the line has its 128 bytes alone");

// What one transfer moves: the cache line.
constexpr int ping_transfer_bytes = 64;

// Transfers of the line in one round trip.
constexpr int transfers_per_round_trip = 2;

// The asking side: round_trips round trips, each an odd value written and
// the next even one awaited. Returns the line's value after the last.
std::uint64_t ping_round_trips(PingLine *line, std::int64_t round_trips);

// The answering side: answers every odd value with the next even one
// until ping_stop's value arrives. Returns the round trips answered.
std::int64_t pong_until_stopped(PingLine *line);

// Ends pong_until_stopped; called by the asking side between round trips.
void ping_stop(PingLine *line);

// One transfer's time in counter cycles, from a sample of round_trips
// round trips that took sample_cycles.
double cycles_per_transfer(double sample_cycles, std::int64_t round_trips);

#endif
