// The core-to-core pieces: the order of the pairs, the relation of a pair
// from fixture topologies, and the bounce of one line between two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "arch/arch.h"
#include "kernels/pingpong.h"
#include "sweep/pair/findings.h"
#include "sweep/pair/measure_pair.h"
#include "sweep/pair/relation.h"
#include "sweep/pair/schedule.h"
#include "sweep/machine/topology.h"
#include "sweep/report/formats.h"
#include "sweep/report/pair_formats.h"
#include "sweep/schedule/pair_run.h"
#include "sweep/text/wording.h"

namespace {

// Checks the core-to-core measurement from the schedule of pairs to the written report. Most tests
// feed hand-made rounds through round_at and pair_at, which end in summarize_pair; matrix and
// pair_record build on these, find_pairs judges the cells, and write_record prints them. Figures
// have to be summarized before findings are drawn, since the findings compare the cells'
// summaries. The ping-pong test bounces a line between two threads, and the last test measures two
// CPUs through run_pairs, or skips where only one is allowed.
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
            // For n = 4 this gives 1, 4, 7, 10: ascending and distinct, but with gaps and not
            // starting at zero.
            for (int c : cpus_upto(n)) cpus.push_back(3 * c + 1);
            std::vector<CpuPair> order = pair_schedule(cpus, round);
            std::set<CpuPair> seen(order.begin(), order.end());
            EXPECT_EQ(seen.size(), order.size()) << n;
            // Seven CPUs make 21 pairs. The set above rules out repeats, and first < second below
            // keeps {a, b} and {b, a} from counting as two pairs, so together the three checks
            // prove that each pair comes once.
            EXPECT_EQ(order.size(), std::size_t(n * (n - 1) / 2)) << n;
            for (const CpuPair &p : order) EXPECT_LT(p.first, p.second);
            // A stage is n / 2 pairs: in it, each CPU at most once.
            std::size_t stage = n / 2;
            // The stages divide the order without a rest: 16 CPUs give 120 pairs in 15 stages of
            // 8, and 7 CPUs give 21 pairs in 7 stages of 3, with one CPU idle in each.
            for (std::size_t s = 0; s + stage <= order.size(); s += stage) {
                std::set<int> in_stage;
                for (std::size_t i = s; i < s + stage; ++i) {
                    // The insert reports false when the CPU already stands in this stage, as the
                    // first or the second of another pair.
                    EXPECT_TRUE(in_stage.insert(order[i].first).second) << n;
                    EXPECT_TRUE(in_stage.insert(order[i].second).second) << n;
                }
            }
        }
    }
}

TEST(PairSchedule, RoundsMeetThePairsInOtherOrders) {
    std::vector<int> cpus = cpus_upto(8);
    // Vectors compare element by element, so the same pairs in another order count as different.
    EXPECT_NE(pair_schedule(cpus, 0), pair_schedule(cpus, 1));
    // One CPU or none has no partner: the result is an empty order.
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
        Topology topology;
        // An empty string means loaded. The assertion ends the test otherwise, since the lines
        // below read the topology.
        ASSERT_EQ(topology_load(path.c_str(), &topology), "") << c.fixture;
        std::map<int, Pu> by_cpu;
        for (const Pu &pu : topology_machine(topology).pus) by_cpu[pu.cpu] = pu;
        // Checked before the lookups below, because operator[] would quietly insert a default Pu
        // for a missing CPU and the relation would be judged on that.
        ASSERT_TRUE(by_cpu.count(c.a) && by_cpu.count(c.b)) << c.fixture;
        EXPECT_EQ(relation_of(by_cpu[c.a], by_cpu[c.b]), c.want)
            << c.fixture << " " << c.a << "," << c.b;
        // The relation must not depend on which CPU of the pair is named first.
        EXPECT_EQ(relation_of(by_cpu[c.b], by_cpu[c.a]), c.want);
    }
}

TEST(PingPong, EveryRoundTripIsAnsweredOnceAndTheAnswererStops) {
    PingLine line;
    // A value no count can have, so an answerer that never stored its result shows as -1.
    std::int64_t answered = -1;
    std::thread pong([&] { answered = pong_until_stopped(&line); });
    // The return value counts two steps a round trip and carries on across calls: 1000 trips end
    // at 2000, and 500 more at 3000.
    EXPECT_EQ(ping_round_trips(&line, 1000), 2000u);
    // A second sample goes on from where the first stopped.
    EXPECT_EQ(ping_round_trips(&line, 500), 3000u);
    // The stop has to come before the join, as the answerer's loop ends only when told. The join
    // in turn makes its write of answered visible to the check below.
    ping_stop(&line);
    pong.join();
    EXPECT_EQ(answered, 1500);
}

TEST(PingPong, OneTransferIsHalfARoundTrip) {
    // 40000 cycles over 100 round trips are 400 a trip, and a trip is two transfers: 200.
    EXPECT_DOUBLE_EQ(cycles_per_transfer(40000, 100), 200);
    EXPECT_DOUBLE_EQ(cycles_per_transfer(300, 1), 150);
}

TEST(PingPong, ASampleLastsItsMinimumHoweverFastThePairRuns) {
    // At 100 counter cycles a round trip, the minimum at 2.6 GHz is 1300
    // round trips, and a sample that falls short goes on by an eighth.
    const SampleLength chosen = sample_length(100, 2600);
    EXPECT_DOUBLE_EQ(chosen.least_cycles, 130000);
    EXPECT_EQ(chosen.round_trips, 1300);
    EXPECT_EQ(chosen.more_round_trips, 1300 / pair_sample_steps);
    EXPECT_EQ(sample_length(1e9, 2600).round_trips, 1);
    EXPECT_EQ(sample_length(0, 2600).more_round_trips, 1);

    // A calibration that said one round trip lasts the whole minimum: the
    // pair runs far faster, and the sample still lasts it.
    PingLine line;
    std::thread pong([&] { pong_until_stopped(&line); });
    // The minimum: 64 times what one round trip takes here, once the
    // answering thread runs (both threads on one CPU, a scheduler's turn).
    // Far more than one: under qemu on a busy host one round trip now and
    // then lasts sixteen times the mean, and the sample needed no more.
    constexpr std::int64_t timed = 64;
    constexpr double least_round_trips = 64;
    ping_round_trips(&line, timed);
    const std::uint64_t start = counter_read();
    ping_round_trips(&line, timed);
    const double least_cycles = least_round_trips *
                                static_cast<double>(counter_read() - start) /
                                timed;
    for (std::int64_t more : {1, 7}) {
        const PingSample s = timed_sample(&line, {1, more, least_cycles});
        EXPECT_GE(s.cycles, least_cycles) << more;
        EXPECT_GT(s.round_trips, 1) << more;
        EXPECT_EQ((s.round_trips - 1) % more, 0) << more;
    }
    ping_stop(&line);
    pong.join();
}

namespace {

// A round at ns one way: its fastest sample of round_trips round trips,
// the counter at 2.6 GHz.
PairPass round_at(double ns, std::int64_t round_trips = 1000) {
    return {ns, ns * 4, ns * 2.6 * 2 * static_cast<double>(round_trips), 4000,
            20, true, round_trips};
}

PairCell pair_at(CpuPair cpus, std::vector<double> round_ns) {
    PairCell cell{cpus, Relation::same_l3, {}};
    for (double ns : round_ns) cell.passes.push_back(round_at(ns));
    summarize_pair(&cell);
    return cell;
}

// Pairs at ns, four rounds alike, same-L3 by hwloc.
std::vector<PairCell> matrix(const std::map<CpuPair, double> &ns) {
    std::vector<PairCell> pairs;
    // A map is walked in ascending key order, so the cell of {0, 1} comes first however the caller
    // lists the pairs. Tests that change pairs[0] or pairs[1] rely on that.
    for (const auto &[cpus, figure] : ns)
        pairs.push_back(
            pair_at(cpus, {figure, figure * 1.01, figure, figure * 0.99}));
    return pairs;
}

}  // namespace

TEST(PairFigure, TheSpeedMostRoundsReadAtInNsAndCoreCycles) {
    // The expected figure is one of the rounds read. The fast group 56, 57, 58 has its middle at
    // 57, the slow group 227, 229, 230 at 229. Of ten rounds a fifth is two, 50 and 51, so 51 is
    // the figure.
    struct {
        std::vector<double> rounds;
        double ns;
        bool two_speeds;
    } cases[] = {
        {{60, 61, 59, 60}, 60, false},
        // Two speeds: the one most rounds read at, never between.
        {{57, 58, 56, 227, 229}, 57, true},
        {{227, 230, 57, 229, 58}, 229, true},
        // Ten rounds and more: the figure a fifth of them reach or beat,
        // from the fast end.
        {{50, 51, 52, 53, 54, 55, 56, 57, 58, 59}, 51, false},
    };
    for (const auto &c : cases) {
        PairCell cell = pair_at({0, 1}, c.rounds);
        EXPECT_NEAR(cell.ns, c.ns, 1e-9) << c.rounds.size();
        EXPECT_NEAR(cell.core_cycles, 4 * c.ns, 1e-9);
        EXPECT_EQ(cell.two_speeds, c.two_speeds) << c.ns;
    }
}

TEST(PairFigure, ConvergedWhenAtLeastHalfItsRoundsConverged) {
    struct {
        std::vector<bool> rounds;
        bool converged;
    } cases[] = {
        {{true, true, true, true, true}, true},
        {{true, false, true, false, true}, true},
        {{false, true, false, false, true}, false},
        {{true, false, true, false, true, false}, true},
        {{false, false, false, true, true, false}, false},
        {{false, false, false, false, false}, false},
    };
    for (const auto &c : cases) {
        PairCell cell{{0, 1}, Relation::same_l3, {}};
        for (bool converged : c.rounds) {
            cell.passes.push_back(round_at(60));
            cell.passes.back().converged = converged;
        }
        summarize_pair(&cell);
        EXPECT_EQ(cell.converged, c.converged) << cell.passes.size();
    }
}

TEST(PairFindings, TwoGroupsThatHoldTogetherAreNoContradiction) {
    std::vector<PairCell> pairs = matrix({{{0, 1}, 50}, {{2, 3}, 52},
                                            {{0, 2}, 200}, {{0, 3}, 210},
                                            {{1, 2}, 205}, {{1, 3}, 190}});
    PairFindings f = find_pairs(pairs);
    EXPECT_EQ(f.contradictions, 0);
    EXPECT_TRUE(f.two_speeds.empty());
    EXPECT_FALSE(f.cpus_move());
    // The limit is optional; it is asserted before it is dereferenced. It must fall in the gap
    // between the slowest near pair, 52, and the fastest far one, 190, which itself counts as far.
    ASSERT_TRUE(f.far_from_ns);
    EXPECT_GT(*f.far_from_ns, 52);
    EXPECT_LE(*f.far_from_ns, 190);
    // hwloc says one L3: the four far pairs are unlike it.
    EXPECT_EQ(f.unlike_topology.size(), 4u);
    // pair_at marks every cell same-L3, so all six pairs fall under one relation.
    ASSERT_EQ(f.relations.size(), 1u);
    EXPECT_EQ(f.relations[0].pairs, 6);
    EXPECT_EQ(f.relations[0].fastest.cpus, CpuPair(0, 1));
    EXPECT_EQ(f.relations[0].slowest.cpus, CpuPair(0, 3));
}

TEST(PairFindings, MovingCpusShowAsContradictionsAndPairsAtTwoSpeeds) {
    // 0 close to 1 and 1 close to 2, yet 0 far from 2.
    std::vector<PairCell> pairs = matrix({{{0, 1}, 50}, {{1, 2}, 55},
                                          {{0, 2}, 220}, {{0, 3}, 210},
                                          {{1, 3}, 230}, {{2, 3}, 215}});
    // Three of the five rounds are fast, so the figure is 57 and the pair still counts as near
    // while it also shows two speeds.
    pairs[0] = pair_at({0, 1}, {57, 58, 56, 227, 230});
    PairFindings f = find_pairs(pairs);
    // Only the CPUs 0, 1, 2 have two near pairs and one far. Each other trio has at most one near
    // pair, which contradicts nothing.
    EXPECT_EQ(f.contradictions, 1);
    EXPECT_EQ(f.two_speeds, std::vector<CpuPair>({{0, 1}}));
    EXPECT_TRUE(f.cpus_move());
}

TEST(PairFindings, APairFarFromItsRelationIsNamed) {
    std::vector<PairCell> pairs = matrix({{{0, 1}, 50}, {{0, 2}, 51},
                                            {{0, 3}, 49}, {{1, 2}, 50},
                                            {{1, 3}, 52}, {{2, 3}, 90}});
    // Index 1 is {0, 2}. Relabelled, it forms a relation of its own, which is listed first below
    // although its cell comes second.
    pairs[1].relation = Relation::smt;
    PairFindings f = find_pairs(pairs);
    EXPECT_EQ(f.far_from_relation, std::vector<CpuPair>({{2, 3}}));
    ASSERT_EQ(f.relations.size(), 2u);
    EXPECT_EQ(f.relations[0].relation, Relation::smt);
}

namespace {

// A matrix of CPUs 0, 2 and 5 as a run would leave it, before its figures.
SweepRecord pair_record(Format format) {
    SweepRecord r;
    r.settings.format = format;
    r.used_mhz = 2600;
    r.pair_run = true;
    r.pair_cpus = {0, 2, 5};
    for (int cpu : r.pair_cpus) r.machine.pus.push_back({cpu, cpu, 0, 0, 0});
    r.pairs = {pair_at({0, 2}, {55, 56, 54, 55, 55}),
               pair_at({0, 5}, {230, 231, 229, 230, 230}),
               pair_at({2, 5}, {57, 58, 56, 227, 229})};
    // Three pairs of five rounds each.
    r.planned_pairs = 15;
    // Needs r.pairs complete, as the findings are computed from those cells.
    r.pair_findings = find_pairs(r.pairs);
    r.pair_ticks = {5, 100};
    return r;
}

std::string written(const SweepRecord &r) {
    std::ostringstream out;
    write_record(out, r);
    return out.str();
}

}  // namespace

TEST(PairFormats, TheTableIsTheLowerTriangle) {
    // Each row holds the figures against the CPUs before it, so CPU 0 has a label only. The pair
    // 2,5 prints 57.0, the middle of its three fast rounds.
    EXPECT_EQ(written(pair_record(Format::table)),
              "Clock frequency is approx. 2600.0 MHz\n"
              "Memory talvoren core to core (ns)\n"
              "\t0\t2\t5\t\n"
              "0\t\n"
              "2\t55.0\t\n"
              "5\t230.0\t57.0\t\n");
}

TEST(PairFormats, CsvAndJsonCarryEveryPairByColumnName) {
    std::istringstream csv(written(pair_record(Format::csv)));
    std::string header, line;
    std::getline(csv, header);
    std::vector<std::string> names = split(header, ',');
    std::map<std::string, std::vector<std::string>> rows;
    while (std::getline(csv, line)) {
        // Only a # at the very start marks a comment line; rfind with position 0 looks nowhere
        // else.
        if (line.rfind("#", 0) == 0) continue;
        std::vector<std::string> fields = split(line, ',');
        ASSERT_EQ(fields.size(), names.size()) << line;
        // Collected by header name, so the checks below hold wherever a column stands.
        for (std::size_t i = 0; i < names.size(); ++i) rows[names[i]].push_back(fields[i]);
    }
    EXPECT_EQ(rows["cpu_a"], std::vector<std::string>({"0", "0", "2"}));
    EXPECT_EQ(rows["cpu_b"], std::vector<std::string>({"2", "5", "5"}));
    EXPECT_EQ(rows["ns"], std::vector<std::string>({"55.00", "230.00", "57.00"}));
    EXPECT_EQ(rows["two_speeds"], std::vector<std::string>({"no", "no", "yes"}));
    EXPECT_EQ(rows["passes"], std::vector<std::string>({"5", "5", "5"}));
    EXPECT_EQ(rows["relation"][0], "same-l3");

    nlohmann::json doc = nlohmann::json::parse(written(pair_record(Format::json)));
    ASSERT_EQ(doc["pairs"].size(), 3u);
    EXPECT_EQ(doc["pairs"][2]["cpu_a"], 2);
    EXPECT_DOUBLE_EQ(doc["pairs"][2]["ns"].get<double>(), 57);
    EXPECT_EQ(doc["pairs"][2]["pass_figures"].size(), 5u);
    EXPECT_EQ(doc["pair_cpus"][1]["cpu"], 2);
    EXPECT_EQ(doc["pair_findings"]["two_speeds"][0], nlohmann::json({2, 5}));
    EXPECT_TRUE(doc["pair_findings"]["cpus_move"].get<bool>());
    EXPECT_TRUE(doc["surfaces"].empty());
    // The pair run's stolen time, as a surface's.
    EXPECT_DOUBLE_EQ(doc["conditions"]["steal_share"].get<double>(), 0.05);
}

TEST(PairFormats, MinCyclesAndRoundTripsGiveTheFastestRoundsFigure) {
    // Rounds whose samples made other round trips: the fastest round has
    // neither the least cycles nor the round trips of the others.
    SweepRecord r = pair_record(Format::csv);
    r.pairs[0].passes = {round_at(58, 1000), round_at(55, 1100),
                         round_at(60, 900), round_at(56, 1000),
                         round_at(57, 950)};
    summarize_pair(&r.pairs[0]);
    std::istringstream csv(written(r));
    std::string header, line;
    std::getline(csv, header);
    std::vector<std::string> names = split(header, ',');
    while (std::getline(csv, line) && line.rfind("#", 0) == 0) {
    }
    std::map<std::string, std::string> first;
    std::vector<std::string> fields = split(line, ',');
    for (std::size_t i = 0; i < names.size(); ++i) first[names[i]] = fields[i];
    r.settings.format = Format::json;
    const nlohmann::json pair = nlohmann::json::parse(written(r))["pairs"][0];
    const double seen[][2] = {
        {std::stod(first["min_cycles"]), std::stod(first["round_trips_per_sample"])},
        {pair["min_cycles"].get<double>(), pair["round_trips_per_sample"].get<double>()}};
    for (const auto &[cycles, round_trips] : seen) {
        EXPECT_EQ(round_trips, 1100);
        // One way: half a round trip, at the record's 2600 MHz.
        EXPECT_NEAR(cycles / (2 * round_trips) / 2.6, 55, 1e-3);
    }
}

TEST(PairWarning, NamesThePairsThatDidNotConvergeInOneLine) {
    SweepRecord r = pair_record(Format::csv);
    EXPECT_EQ(pair_trust_warning(r), "");
    // Three of five rounds unconverged, and two: only the first is named.
    for (int k : {0, 1, 2}) r.pairs[1].passes[k].converged = false;
    for (int k : {0, 1}) r.pairs[2].passes[k].converged = false;
    for (PairCell &c : r.pairs) summarize_pair(&c);
    EXPECT_EQ(pair_trust_warning(r),
              "1 of 3 pairs did not converge (0,5); quiet the machine, or "
              "take more rounds (--repeat)");
    // Twelve CPUs: the first eight of 66 named, the rest counted.
    r.pairs.clear();
    for (int a = 0; a < 12; ++a)
        for (int b = a + 1; b < 12; ++b) {
            r.pairs.push_back(pair_at({a, b}, {60, 60, 60, 60, 60}));
            for (PairPass &p : r.pairs.back().passes) p.converged = false;
            summarize_pair(&r.pairs.back());
        }
    EXPECT_EQ(pair_trust_warning(r),
              "66 of 66 pairs did not converge (0,1 0,2 0,3 0,4 0,5 0,6 0,7 "
              "0,8 and 58 more); quiet the machine, or take more rounds "
              "(--repeat)");
}

TEST(PairRun, EveryPairOfTwoCpusMeasuredInRounds) {
    Topology topology;
    ASSERT_EQ(topology_load(nullptr, &topology), "");
    std::set<int> allowed = topology_allowed_cpus(topology);
    if (allowed.size() < 2) GTEST_SKIP() << "one CPU";
    SweepOptions o;
    o.cpus = std::set<int>{*allowed.begin(), *std::next(allowed.begin())};
    o.quiet = true;
    SweepRecord r;
    r.machine = topology_machine(topology);
    r.counter_mhz = r.used_mhz = 2600;  // the figures' scale is not judged
    ASSERT_EQ(run_pairs(topology, o, &r), "");
    ASSERT_EQ(r.pairs.size(), 1u);
    EXPECT_EQ(r.pairs[0].passes.size(), std::size_t(least_pair_rounds));
    EXPECT_GT(r.pairs[0].ns, 0);
    for (const PairPass &p : r.pairs[0].passes) {
        EXPECT_GT(p.round_trips_per_sample, 0);
        // Every round's fastest sample lasted the minimum.
        EXPECT_GE(p.min_cycles, pair_sample_min_seconds * r.counter_mhz * 1e6);
    }
    EXPECT_EQ(r.planned_pairs, std::size_t(least_pair_rounds));
}
