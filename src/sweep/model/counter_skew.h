// How far the counters of the CPUs a team uses agree with the first CPU's,
// as values: the exchanges a cache line's ping-pong between each CPU and
// the first made, and the offset they bound. A team's shared window
// compares counter readings taken on different CPUs (sweep/team/window.h),
// which only holds where the counters agree.
#ifndef TALVOREN_SWEEP_MODEL_COUNTER_SKEW_H
#define TALVOREN_SWEEP_MODEL_COUNTER_SKEW_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One exchange: the first CPU read its counter at sent and then asked;
// the other CPU, having seen the question, read its own at answered and
// answered; the first, having seen the answer, read its own at back.
struct SkewExchange {
    std::uint64_t sent = 0, answered = 0, back = 0;
};

// The other CPU's counter minus the first's lies between low_cycles and
// high_cycles (counter cycles): the answer was read after the question was
// sent and before the answer came back.
struct CounterSkew {
    int cpu = 0;
    double low_cycles = 0, high_cycles = 0;
};

// The tightest bound the exchanges give: low the largest answered - back,
// high the smallest answered - sent. No exchanges: an empty bound
// (low above high).
CounterSkew skew_bound(int cpu, std::span<const SkewExchange> exchanges);

// Under a hundredth of the shortest window piece: a piece moves 1 MiB
// from a core's own caches, some 5500 counter cycles at the 190 bytes a
// counter cycle of 512-bit loads from the first level here, and 256 KiB
// or more from shared caches and memory, at a few tens.
constexpr double skew_tolerance_cycles = 20;

// Whether a counter is known to be off the first CPU's by more than the
// tolerance: its whole bound lies beyond it, on either side (an empty
// bound knows nothing).
bool counter_disagrees(const CounterSkew &skew);

// "CPU 3 (150 to 420 counter cycles), CPU 5 (-900 to -610 counter
// cycles)" for the counters that disagree; "" when every one agrees.
std::string disagreeing_counters_text(std::span<const CounterSkew> skews);

#endif
