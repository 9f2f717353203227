// Latency under load in rounds, without a measurement: the order each
// round reads its points in, a point's figures from its rounds, where the
// curve falls beyond the rounds' range, and the rounds --repeat sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_options.h"
#include "sweep/model/load_rounds.h"
#include "sweep/report/warning.h"

namespace {

// A point whose rounds read these ns.
LoadPoint point(int loaders, int pause, std::vector<double> ns) {
    LoadPoint p;
    p.loaders = loaders;
    p.pause_cycles = pause;
    for (double v : ns) {
        LoadReading r;
        r.ns_per_load = v;
        // Cycles are three times the ns, so a test can tell the two figures apart: a median of 110
        // ns has to come with 330 cycles.
        r.cycles_per_load = 3 * v;
        r.load_mb_s = 1000 * loaders;
        r.samples = 4;
        r.converged = true;
        p.readings.push_back(r);
    }
    // With no ns given the point has no readings, and the summary still has to accept it; the
    // falls test builds such a point.
    summarize_load_point(&p);
    return p;
}

TEST(LoadRounds, EveryRoundReadsTheChaserAloneFirstAndTurnsTheRestAround) {
    const std::vector<int> counts = {1, 2}, pauses = {0, 400};
    // The chaser alone is planned once, at pause 0, however many pauses there are; after it the
    // pause varies faster than the loader count.
    std::vector<LoadPoint> planned = load_points_planned(counts, pauses);
    std::vector<std::pair<int, int>> points;
    for (const LoadPoint &p : planned) points.emplace_back(p.loaders, p.pause_cycles);
    EXPECT_EQ(points, (std::vector<std::pair<int, int>>{
                          {0, 0}, {1, 0}, {1, 400}, {2, 0}, {2, 400}}));
    // Each order holds indices into the planned points. Index 0 stays in front, and odd rounds
    // reverse the rest: 1, 2, 3, 4 becomes 4, 3, 2, 1.
    struct {
        int round;
        std::vector<std::size_t> order;
    } cases[] = {{0, {0, 1, 2, 3, 4}}, {1, {0, 4, 3, 2, 1}}, {2, {0, 1, 2, 3, 4}}};
    for (const auto &c : cases)
        EXPECT_EQ(load_round_order(counts, pauses, c.round), c.order) << c.round;
}

TEST(LoadRounds, APointReportsTheMedianOfItsRoundsAndTheirRange) {
    // The readings are deliberately unsorted: the second of the three is 100, while the median is
    // 110.
    LoadPoint p = point(2, 100, {110, 100, 130});
    // The point was already summarized when it was built, so a changed reading shows only after a
    // second summary. One round that did not converge is enough to clear the point's flag.
    p.readings[1].converged = false;
    summarize_load_point(&p);
    EXPECT_DOUBLE_EQ(p.ns_per_load, 110);
    EXPECT_DOUBLE_EQ(p.cycles_per_load, 330);
    EXPECT_DOUBLE_EQ(p.load_mb_s, 2000);
    EXPECT_DOUBLE_EQ(p.ns_min, 100);
    EXPECT_DOUBLE_EQ(p.ns_max, 130);
    EXPECT_DOUBLE_EQ(p.spread, 30.0 / 110);
    // Samples add up over the rounds, three times 4, where the ns, cycles and MB/s are medians.
    EXPECT_EQ(p.samples, 12);
    EXPECT_FALSE(p.converged);
    // The figures come back in round order, so summarizing must not sort the readings in place.
    EXPECT_EQ(load_round_figures(p, &LoadReading::ns_per_load),
              (std::vector<double>{110, 100, 130}));
}

// Load grows with more loaders or a shorter pause. A point falls when its slowest round is still
// quicker than the quickest round of a point with less load: 97 is under the lone chaser's 100, so
// pause 400 is named. A range of 99 to 103 overlaps 100 to 104 and is not, though its median is
// lower.
TEST(LoadRounds, ThePointsWhereTheCurveFallsBeyondTheRoundsRange) {
    const LoadPoint alone = point(0, 0, {100, 104, 102});
    struct {
        const char *what;
        std::vector<LoadPoint> points;
        std::string falls;
    } cases[] = {
        {"rising everywhere",
         {alone, point(1, 0, {120, 125, 122}), point(1, 400, {103, 108, 110}),
          point(2, 0, {150, 140, 145}), point(2, 400, {111, 115, 113})},
         ""},
        {"ranges that overlap are no fall",
         {alone, point(1, 0, {101, 99, 103})}, ""},
        {"the longest pause below the chaser alone",
         {alone, point(1, 0, {120, 125, 122}), point(1, 400, {90, 95, 97})},
         "1 loader at pause 400"},
        {"a shorter pause below a longer one",
         {alone, point(1, 0, {104, 106, 105}), point(1, 400, {120, 125, 122})},
         "1 loader at pause 0"},
        {"more loaders below fewer at the same pause",
         {alone, point(1, 0, {150, 155, 152}), point(2, 0, {130, 135, 140})},
         "2 loaders at pause 0"},
        {"a point never read is left alone",
         {alone, point(1, 0, {})}, ""},
    };
    // The reference is not const because marking writes into the case's own points, which the text
    // is then read from.
    for (auto &c : cases) {
        mark_load_falls(&c.points);
        EXPECT_EQ(load_falls_text(c.points), c.falls) << c.what;
    }
}

// The line --strict judges: points that did not converge in every round,
// named as the falls are, beside the falls or alone.
TEST(LoadRounds, TheEndOfRunLineNamesPointsThatDidNotConverge) {
    std::vector<LoadPoint> points = {point(0, 0, {100, 104, 102}),
                                     point(1, 0, {120, 125, 122}),
                                     point(1, 400, {103, 108, 110})};
    EXPECT_EQ(load_trust_warning(points), "");
    points[0].readings[2].converged = false;
    points[2].readings[0].converged = false;
    for (LoadPoint &p : points) summarize_load_point(&p);
    EXPECT_EQ(load_trust_warning(points),
              "latency under load: 2 of 3 points did not converge in every "
              "round (the chaser alone, 1 loader at pause 400); quiet the "
              "machine, or take more rounds (--repeat)");
    // The new point replaces the one with the unconverged round, so a round is flagged again to
    // keep the count at 2 of 3. Its slowest round, 97, lies under the lone chaser's 100, which
    // adds the fall to the line.
    points[2] = point(1, 400, {90, 95, 97});
    points[2].readings[1].converged = false;
    summarize_load_point(&points[2]);
    // Marking compares the points' ranges, so it comes after the replaced point is in place and
    // summarized.
    mark_load_falls(&points);
    EXPECT_EQ(load_trust_warning(points),
              "latency under load falls as the load grows, beyond the spread "
              "of its rounds, at 1 loader at pause 400 and 2 of 3 points did "
              "not converge in every round (the chaser alone, 1 loader at "
              "pause 400); the machine moved between rounds: quiet it, or "
              "take more rounds (--repeat)");
}

// The default number of rounds applies only with loaders; a plain chase without --repeat stays at
// 1, and an explicit 1 is kept under load too.
TEST(LoadRounds, RepeatCountsTheRoundsThreeWithoutIt) {
    struct {
        std::vector<const char *> args;
        int repeat;
    } cases[] = {{{"--load-threads", "1"}, default_load_rounds},
                 {{"--load-threads", "1", "--repeat", "5"}, 5},
                 {{"--load-threads", "1", "--repeat", "1"}, 1},
                 {{"--kernel", "chase"}, 1}};
    for (const auto &c : cases) {
        Parsed p = parse(c.args);
        ASSERT_EQ(p.status, -1) << p.err;
        EXPECT_EQ(p.options.repeat, c.repeat) << c.args.size();
    }
}

}  // namespace
