// The core-to-core pieces: the order of the pairs, the relation of a pair
// from fixture topologies, and the bounce of one line between two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <thread>

#include "kernels/pingpong.h"
#include "sweep/pair/relation.h"
#include "sweep/pair/schedule.h"

namespace {

std::vector<int> cpus_upto(int n) {
    std::vector<int> cpus(n);
    std::iota(cpus.begin(), cpus.end(), 0);
    return cpus;
}

}  // namespace

TEST(PairSchedule, EveryPairOnceAndNoCpuTwiceWithinAStage) {
    for (int n : {2, 3, 4, 7, 15, 16}) {
        for (int round : {0, 1, 5}) {
            // Not 0..n-1: CPU numbers as a --cpus list gives them.
            std::vector<int> cpus;
            for (int c : cpus_upto(n)) cpus.push_back(3 * c + 1);
            std::vector<CpuPair> order = pair_schedule(cpus, round);
            std::set<CpuPair> seen(order.begin(), order.end());
            EXPECT_EQ(seen.size(), order.size()) << n;
            EXPECT_EQ(order.size(), std::size_t(n * (n - 1) / 2)) << n;
            for (const CpuPair &p : order) EXPECT_LT(p.first, p.second);
            // A stage is n / 2 pairs: in it, each CPU at most once.
            std::size_t stage = n / 2;
            for (std::size_t s = 0; s + stage <= order.size(); s += stage) {
                std::set<int> in_stage;
                for (std::size_t i = s; i < s + stage; ++i) {
                    EXPECT_TRUE(in_stage.insert(order[i].first).second) << n;
                    EXPECT_TRUE(in_stage.insert(order[i].second).second) << n;
                }
            }
        }
    }
}

TEST(PairSchedule, RoundsMeetThePairsInOtherOrders) {
    std::vector<int> cpus = cpus_upto(8);
    EXPECT_NE(pair_schedule(cpus, 0), pair_schedule(cpus, 1));
    EXPECT_TRUE(pair_schedule({5}, 0).empty());
    EXPECT_TRUE(pair_schedule({}, 0).empty());
}

TEST(PairRelation, FromFixtureTopologies) {
    struct {
        const char *fixture;
        int a, b;
        Relation want;
    } cases[] = {
        {"one-socket.xml", 0, 3, Relation::same_l3},
        // Siblings i and i + 8, two packages of four cores.
        {"two-sockets-smt.xml", 0, 8, Relation::smt},
        {"two-sockets-smt.xml", 0, 1, Relation::same_l3},
        {"two-sockets-smt.xml", 0, 4, Relation::other_package},
        // Siblings i and i + 16; two L3s of four cores in each package.
        {"two-sockets-two-l3-smt.xml", 0, 16, Relation::smt},
        {"two-sockets-two-l3-smt.xml", 0, 19, Relation::same_l3},
        {"two-sockets-two-l3-smt.xml", 3, 4, Relation::other_l3},
        {"two-sockets-two-l3-smt.xml", 20, 1, Relation::other_l3},
        {"two-sockets-two-l3-smt.xml", 7, 8, Relation::other_package},
    };
    for (const auto &c : cases) {
        std::string path = std::string(TALVOREN_FIXTURES "/topology/") + c.fixture;
        ASSERT_EQ(topology_load(path.c_str()), "") << c.fixture;
        std::map<int, Pu> by_cpu;
        for (const Pu &pu : topology_machine().pus) by_cpu[pu.cpu] = pu;
        ASSERT_TRUE(by_cpu.count(c.a) && by_cpu.count(c.b)) << c.fixture;
        EXPECT_EQ(relation_of(by_cpu[c.a], by_cpu[c.b]), c.want)
            << c.fixture << " " << c.a << "," << c.b;
        EXPECT_EQ(relation_of(by_cpu[c.b], by_cpu[c.a]), c.want);
    }
    ASSERT_EQ(topology_load(nullptr), "");
}

TEST(PingPong, EveryRoundTripIsAnsweredOnceAndTheAnswererStops) {
    PingLine line;
    std::int64_t answered = -1;
    std::thread pong([&] { answered = pong_until_stopped(&line); });
    EXPECT_EQ(ping_round_trips(&line, 1000), 2000u);
    // A second sample goes on from where the first stopped.
    EXPECT_EQ(ping_round_trips(&line, 500), 3000u);
    ping_stop(&line);
    pong.join();
    EXPECT_EQ(answered, 1500);
}

TEST(PingPong, OneTransferIsHalfARoundTrip) {
    EXPECT_DOUBLE_EQ(cycles_per_transfer(40000, 100), 200);
    EXPECT_DOUBLE_EQ(cycles_per_transfer(300, 1), 150);
}
