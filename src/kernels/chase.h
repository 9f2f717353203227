// The pointer chase: a working set cut into slots that each hold the
// address of the next, one cycle through every slot, and the loop that
// follows it one dependent load at a time; with the arithmetic that turns
// its counts into time per load.
#ifndef TALVOREN_KERNELS_CHASE_H
#define TALVOREN_KERNELS_CHASE_H

#include <cstdint>

enum class ChaseOrder { random, sequential };

// Slots of stride elements (stride * 8 bytes) in a working set of
// size_bytes; the last partial slot, if any, is left out.
std::int64_t chain_slots(std::int64_t size_bytes, int stride);

// Makes the first chain_slots(size_bytes, stride) slots of base one cycle:
// the first element of each slot holds the address of the next slot's.
// sequential: slot i points at slot i + 1 and the last at the first;
// random: a single random cycle through every slot (Sattolo's shuffle),
// the same for the same seed. Written in place, no memory of its own.
void chain_write(std::int64_t *base, std::int64_t size_bytes, int stride,
                 ChaseOrder order, std::uint64_t seed);

// Follows the chain from p for loads dependent loads and returns where it
// stopped, so the compiler keeps every load and the next call can go on.
const std::int64_t *chase(const std::int64_t *p, std::int64_t loads);

// Loads of one sample of a chain of slots: the cycle followed as many
// whole times as it takes to reach chase_min_loads, or chase_min_loads of
// a longer cycle, continued from where the last sample stopped.
std::int64_t chase_loads_per_sample(std::int64_t slots);

// The fewest loads in one sample; see chase.cpp for why.
constexpr std::int64_t chase_min_loads = std::int64_t{1} << 16;

// Time per load of loads that took counter_cycles at counter_mhz.
double ns_per_load(double counter_cycles, std::int64_t loads,
                   double counter_mhz);

// Core cycles of ns nanoseconds with the core's clock at core_mhz.
double cycles_of_ns(double ns, double core_mhz);

// Core cycles per load of the same, with the core's clock at core_mhz.
double core_cycles_per_load(double counter_cycles, std::int64_t loads,
                            double counter_mhz, double core_mhz);

#endif
