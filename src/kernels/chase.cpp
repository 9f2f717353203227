// The chain and the chase loop. The loop is one out-of-line copy whose
// loads each wait for the one before, so a load's latency is all it times.
#include "kernels/chase.h"

#include <random>

#include "kernels/read_kernel.h"

namespace {

// Sixteen loads per step: the loop's counter and branch run beside the
// chain, and with sixteen loads to hide behind they never lengthen it.
constexpr int chase_unroll = 16;

const std::int64_t *next_of(const std::int64_t *p) {
    return reinterpret_cast<const std::int64_t *>(*p);
}

// Uniform in [0, bound) from 64 random bits, without the modulo's bias
// worth speaking of (bound is far below 2^64).
std::int64_t below(std::mt19937_64 &bits, std::int64_t bound) {
    unsigned __int128 wide =
        static_cast<unsigned __int128>(bits()) * static_cast<std::uint64_t>(bound);
    return static_cast<std::int64_t>(wide >> 64);
}

// Each slot's first element holds the index of its successor: Sattolo's
// shuffle of the identity, which only ever swaps with an earlier slot and
// so leaves one cycle through all of them.
void write_random_indices(std::int64_t *base, std::int64_t slots,
                          std::int64_t step, std::uint64_t seed) {
    for (std::int64_t i = 0; i < slots; ++i) base[i * step] = i;
    std::mt19937_64 bits(seed);
    for (std::int64_t i = slots - 1; i > 0; --i) {
        std::int64_t j = below(bits, i);
        std::int64_t t = base[i * step];
        base[i * step] = base[j * step];
        base[j * step] = t;
    }
}

}  // namespace

std::int64_t chain_slots(std::int64_t size_bytes, int stride) {
    return size_bytes / (static_cast<std::int64_t>(stride) * elem_bytes);
}

void chain_write(std::int64_t *base, std::int64_t size_bytes, int stride,
                 ChaseOrder order, std::uint64_t seed) {
    const std::int64_t slots = chain_slots(size_bytes, stride), step = stride;
    if (slots <= 0) return;
    if (order == ChaseOrder::random)
        write_random_indices(base, slots, step, seed);
    else
        for (std::int64_t i = 0; i < slots; ++i)
            base[i * step] = i + 1 < slots ? i + 1 : 0;
    for (std::int64_t i = 0; i < slots; ++i)
        base[i * step] = reinterpret_cast<std::intptr_t>(base + base[i * step] * step);
}

// noipa: one out-of-line copy, never inlined into a caller that could
// see through the chain.
__attribute__((noipa)) const std::int64_t *chase(const std::int64_t *p,
                                                 std::int64_t loads) {
    for (; loads >= chase_unroll; loads -= chase_unroll) {
#pragma GCC unroll 16
        for (int k = 0; k < chase_unroll; ++k) p = next_of(p);
    }
    for (; loads > 0; --loads) p = next_of(p);
    return p;
}
static_assert(chase_unroll == 16, "matches the unroll pragma above");

// A sample's two counter reads and fcyc2's bookkeeping cost well under a
// hundred counter cycles, and the counter here steps by about 27; the
// fastest sample, 2^16 loads of 4 core cycles in the L1, is over 10^5
// counter cycles, so both stay below 0.1 % of it. A small working set is
// chased round whole times over (2048 slots of 16 KiB: 32 times), so every
// slot counts alike; past 2^16 slots a sample is a stretch of the cycle,
// and each sample goes on where the last stopped, so samples never reread
// what the one before brought into the caches.
std::int64_t chase_loads_per_sample(std::int64_t slots) {
    if (slots <= 0) return 0;
    if (slots >= chase_min_loads) return chase_min_loads;
    return slots * ((chase_min_loads + slots - 1) / slots);
}

double ns_per_load(double counter_cycles, std::int64_t loads,
                   double counter_mhz) {
    return counter_cycles * 1000.0 / counter_mhz / static_cast<double>(loads);
}

double cycles_of_ns(double ns, double core_mhz) { return ns * core_mhz / 1000.0; }

double core_cycles_per_load(double counter_cycles, std::int64_t loads,
                            double counter_mhz, double core_mhz) {
    return cycles_of_ns(ns_per_load(counter_cycles, loads, counter_mhz), core_mhz);
}
