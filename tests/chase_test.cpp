// The pointer chase: both orders are one cycle through every slot, the
// loop follows exactly the loads asked for, a sample's loads, and the
// time per load from fixed counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "kernels/chase.h"
#include "kernels/read_kernel.h"

namespace {

constexpr std::int64_t kib = 1024;

struct ChainCase {
    std::int64_t size_bytes;
    int stride;
};

// Power-of-two slot counts and others, the largest stride, and a slot
// count of one (a slot that points at itself).
const ChainCase chain_cases[] = {
    {16 * kib, 1},  {16 * kib, 8},  {16 * kib, 15}, {24 * kib, 3},
    {1000 * 8, 1},  {64 * kib, 4096}, {1024 * kib, 4096},
    {3 * 4096 * 8, 4096}, {32 * kib, 4096}, {16 * kib, 7},
};

// Follows the chain from the first slot until it comes back: the slots
// met on the way, or fewer when a pointer leaves the slots' starts.
std::int64_t cycle_length(const std::vector<std::int64_t> &ws, int stride,
                          std::int64_t slots) {
    const std::int64_t *base = ws.data(), *p = base;
    std::set<std::int64_t> seen;
    do {
        std::int64_t offset = p - base;
        if (offset < 0 || offset % stride || offset / stride >= slots ||
            !seen.insert(offset / stride).second)
            return -1;
        p = chase(p, 1);
    } while (p != base);
    return static_cast<std::int64_t>(seen.size());
}

TEST(Chain, EachOrderIsOneCycleThroughEverySlot) {
    for (ChaseOrder order : {ChaseOrder::random, ChaseOrder::sequential})
        for (const ChainCase &c : chain_cases) {
            std::vector<std::int64_t> ws(c.size_bytes / elem_bytes, -1);
            chain_write(ws.data(), c.size_bytes, c.stride, order, 7);
            std::int64_t slots = c.size_bytes / (c.stride * elem_bytes);
            EXPECT_EQ(cycle_length(ws, c.stride, slots), slots)
                << c.size_bytes << " bytes at stride " << c.stride
                << (order == ChaseOrder::random ? " random" : " sequential");
        }
}

// Offsets in slots of each slot's successor.
std::vector<std::int64_t> successors(std::int64_t size_bytes, int stride,
                                     ChaseOrder order, std::uint64_t seed) {
    std::vector<std::int64_t> ws(size_bytes / elem_bytes);
    chain_write(ws.data(), size_bytes, stride, order, seed);
    std::vector<std::int64_t> next;
    for (std::int64_t i = 0; i < chain_slots(size_bytes, stride); ++i)
        next.push_back((chase(&ws[i * stride], 1) - ws.data()) / stride);
    return next;
}

TEST(Chain, SequentialIsTheNextSlotRandomIsTheSeeds) {
    std::vector<std::int64_t> next =
        successors(8 * kib, 8, ChaseOrder::sequential, 0);
    ASSERT_EQ(next.size(), 128u);
    for (std::size_t i = 0; i < next.size(); ++i)
        EXPECT_EQ(next[i], static_cast<std::int64_t>((i + 1) % next.size()));
    std::vector<std::int64_t> a = successors(8 * kib, 8, ChaseOrder::random, 1),
                              b = successors(8 * kib, 8, ChaseOrder::random, 1),
                              c = successors(8 * kib, 8, ChaseOrder::random, 2);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, next);
}

TEST(Chase, MakesExactlyTheLoadsAskedForAcrossTheUnrolledSteps) {
    const int slots = 7, stride = 2;
    std::vector<std::int64_t> ws(slots * stride);
    chain_write(ws.data(), slots * stride * elem_bytes, stride,
                ChaseOrder::sequential, 0);
    for (std::int64_t loads : {0, 1, 15, 16, 17, 32, 40, 1000}) {
        const std::int64_t *end = chase(ws.data(), loads);
        EXPECT_EQ(end - ws.data(), (loads % slots) * stride) << loads;
    }
}

TEST(Chase, LoadsPerSampleAreWholeCyclesUpToTheMinimumThenAStretch) {
    const std::int64_t min = chase_min_loads;
    struct {
        std::int64_t slots, loads;
    } cases[] = {
        {1, min},         {2048, min},          {3000, 3000 * 22},
        {min - 1, 2 * (min - 1)}, {min, min},   {min + 1, min},
        {std::int64_t{1} << 31, min},           {0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chase_loads_per_sample(c.slots), c.loads) << c.slots;
}

TEST(Chase, TimeAndCoreCyclesPerLoad) {
    struct {
        double counter_cycles;
        std::int64_t loads;
        double counter_mhz, core_mhz, ns, cycles;
    } cases[] = {
        // 2700 counter cycles at 2700 MHz are 1 us; 1000 loads, 1 ns each,
        // 3 cycles of a 3000 MHz core.
        {2700, 1000, 2700, 3000, 1.0, 3.0},
        // 65536 loads of 4 core cycles at 3500 MHz on a 2450 MHz counter.
        {65536 * 4 * 2450.0 / 3500.0, 65536, 2450, 3500, 4000.0 / 3500.0, 4.0},
        // A load from memory: 1e6 counter cycles at 2000 MHz, 5000 loads.
        {1e6, 5000, 2000, 2500, 100.0, 250.0},
    };
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(ns_per_load(c.counter_cycles, c.loads, c.counter_mhz), c.ns);
        EXPECT_DOUBLE_EQ(core_cycles_per_load(c.counter_cycles, c.loads,
                                              c.counter_mhz, c.core_mhz),
                         c.cycles);
    }
}

}  // namespace
