// The counters' agreement: the bound a ping-pong's exchanges give, which
// counters disagree, and a real ping-pong between two CPUs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sweep/machine/counter_skews.h"
#include "sweep/machine/topology.h"
#include "sweep/model/counter_skew.h"

namespace {

TEST(CounterSkew, TheTightestBoundOfTheExchanges) {
    // The other counter 500 ahead, one-way trips of 100 and more.
    struct {
        const char *what;
        std::vector<SkewExchange> exchanges;
        double low, high;
    } cases[] = {
        {"one exchange", {{1000, 1600, 1200}}, 400, 600},
        {"each end from the exchange that bounds it best",
         {{1000, 1650, 1300}, {2000, 2600, 2250}, {3000, 3550, 3100}},
         450, 550},
        {"a counter behind", {{5000, 4800, 5400}}, -600, -200},
        {"a counter the first's is far ahead of",
         {{1000000, 100, 1000300}}, -1000200, -999900},
    };
    for (const auto &c : cases) {
        CounterSkew s = skew_bound(7, c.exchanges);
        EXPECT_EQ(s.cpu, 7) << c.what;
        EXPECT_EQ(s.low_cycles, c.low) << c.what;
        EXPECT_EQ(s.high_cycles, c.high) << c.what;
    }
}

TEST(CounterSkew, ACounterDisagreesOnlyWhereItsWholeBoundIsBeyondTheTolerance) {
    const double t = skew_tolerance_cycles;
    struct {
        CounterSkew skew;
        bool disagrees;
    } cases[] = {
        {{1, -300, 250}, false},     {{2, t + 1, 400}, true},
        {{3, -400, -t - 1}, true},   {{4, t, 400}, false},
        {{5, 1e300, -1e300}, false},  // no exchanges: nothing known
    };
    std::vector<CounterSkew> skews;
    for (const auto &c : cases) {
        EXPECT_EQ(counter_disagrees(c.skew), c.disagrees) << c.skew.cpu;
        skews.push_back(c.skew);
    }
    EXPECT_EQ(disagreeing_counters_text(skews),
              "CPU 2 (21 to 400 counter cycles), CPU 3 (-400 to -21 counter "
              "cycles)");
    EXPECT_EQ(disagreeing_counters_text(std::vector<CounterSkew>{cases[0].skew}),
              "");
}

TEST(CounterSkew, APingPongBetweenTwoCpusBoundsTheirOffset) {
    Topology topology;
    ASSERT_EQ(topology_load(nullptr, &topology), "");
    std::vector<int> cpus;
    for (int cpu : topology_allowed_cpus(topology))
        if (cpus.size() < 2) cpus.push_back(cpu);
    if (cpus.size() < 2) GTEST_SKIP() << "needs two usable CPUs";
    std::vector<CounterSkew> skews = measure_counter_skews(topology, cpus);
    ASSERT_EQ(skews.size(), 1u);
    EXPECT_EQ(skews[0].cpu, cpus[1]);
    // Every answer was read after its question and before the reply came
    // back, so the bound is never empty, whatever the offset.
    EXPECT_LE(skews[0].low_cycles, skews[0].high_cycles);
    EXPECT_TRUE(measure_counter_skews(topology, {cpus[0]}).empty());
}

}  // namespace
