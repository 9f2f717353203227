// The fcyc2 unit: the sampler's ordering, convergence and bounds, and the
// measurement loop's calls and limits.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "arch/arch.h"
#include "talvoren/fcyc2.h"
#include "toolkit/internal.h"

namespace {

std::vector<double> retained() {
    const double *v = sampler_values();
    return std::vector<double>(v, v + std::min(samplecount,
                                               sampler_values_len()));
}

std::vector<double> recorded() {
    return std::vector<double>(samples, samples + samplecount);
}

// A process in which no measurement has run yet: a fresh copy of the test
// binary runs just this check, whatever ran before it here.
TEST(SamplerDeathTest, BeforeAnyMeasurementNothingBreaks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto untouched = [] {
        bool fresh = sampler_values() == nullptr;
        add_sample(5.0, 3);
        bool ok = fresh && samplecount == 0 && get_min() == 0.0 &&
                  err(3) == 1000.0 && has_converged(3, 0.01, 500) == 0;
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(untouched(), testing::ExitedWithCode(0), "");
}

TEST(Sampler, KeepsTheSmallestInAscendingOrder) {
    init_sampler(3, 10);
    const std::vector<std::vector<double>> after = {
        {5}, {3, 5}, {3, 4, 5}, {1, 3, 4}};
    const double sequence[] = {5, 3, 4, 1};
    for (int i = 0; i < 4; ++i) {
        add_sample(sequence[i], 3);
        EXPECT_EQ(retained(), after[i]) << "after sample " << i;
    }
    EXPECT_EQ(recorded(), (std::vector<double>{5, 3, 4, 1}));
    EXPECT_EQ(samplecount, 4);
    EXPECT_EQ(get_min(), 1.0);
}

TEST(Sampler, EqualValuesAreNeitherInsertedNorSwapped) {
    init_sampler(3, 10);
    for (double v : {1.0, 2.0, 3.0}) add_sample(v, 3);
    add_sample(3.0, 3);
    EXPECT_EQ(retained(), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(samplecount, 4);

    // +0.0 and -0.0 compare equal; a swap would move the sign.
    init_sampler(2, 10);
    add_sample(0.0, 2);
    add_sample(-0.0, 2);
    EXPECT_FALSE(std::signbit(sampler_values()[0]));
    EXPECT_TRUE(std::signbit(sampler_values()[1]));

    // Full, and a sample equal to the largest kept: it must not replace it.
    init_sampler(2, 10);
    add_sample(-1.0, 2);
    add_sample(0.0, 2);
    add_sample(-0.0, 2);
    EXPECT_EQ(retained(), (std::vector<double>{-1, 0}));
    EXPECT_FALSE(std::signbit(sampler_values()[1]));
    EXPECT_EQ(recorded().size(), 3u);
}

TEST(Sampler, Convergence) {
    struct {
        std::vector<double> taken;
        int max_samples;
        int want;
        double spread;
    } cases[] = {
        {{100, 100.5, 100.9}, 500, 3, 0.009},
        // Exactly 1 % apart agrees: 1.01 * 100 rounds to 101 exactly.
        {{100, 101, 101}, 500, 3, 0.01},
        {{100, 101, 101.00001}, 500, 0, 0.0100001},
        {{100, 100.5, 101.5}, 500, 0, 0.015},
        {{101.5, 100, 100.5, 100.9}, 500, 4, 0.009},
        {{100, 100}, 500, 0, 1000.0},  // fewer than best_count
        {{100, 100}, 2, -1, 1000.0},   // ... and the limit reached
        {{100, 120, 140}, 3, -1, 0.4},
    };
    for (const auto &c : cases) {
        init_sampler(3, c.max_samples);
        for (double v : c.taken) add_sample(v, 3);
        EXPECT_EQ(has_converged(3, 0.01, c.max_samples), c.want)
            << c.taken.size() << " samples from " << c.taken[0];
        EXPECT_NEAR(err(3), c.spread, 1e-12);
    }
}

TEST(Sampler, StopsRecordingWhenFullButKeepsTheMinimum) {
    init_sampler(3, 2);  // room for 5 recorded samples
    for (double v : {9.0, 8.0, 7.0, 6.0, 5.0, 4.0, 3.0, 2.0}) add_sample(v, 3);
    EXPECT_EQ(samplecount, 5);
    EXPECT_EQ(recorded(), (std::vector<double>{9, 8, 7, 6, 5}));
    EXPECT_EQ(retained(), (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(get_min(), 2.0);
    // A larger best_count than the sampler was made for touches nothing more.
    add_sample(1.0, 50);
    EXPECT_EQ(get_min(), 1.0);
    EXPECT_EQ(has_converged(50, 0.01, 2), -1);
}

TEST(SamplerDeathTest, RunningOutOfMemoryEndsTheProcess) {
    auto huge = [] {
#ifndef __SANITIZE_ADDRESS__
        // Fail the allocation whatever the machine's overcommit policy.
        rlimit cap = {8ull << 30, 8ull << 30};
        setrlimit(RLIMIT_AS, &cap);
#endif
        init_sampler(INT_MAX, INT_MAX);
    };
    EXPECT_EXIT(huge(), testing::ExitedWithCode(1),
                "^fcyc2: out of memory for [0-9]+ samples\n$");
}

int calls = 0;
int last_first = 0, last_second = 0;

// Lasts until the counter has stepped once, so that a coarse counter
// (aarch64's generic timer) counts every timed call too.
int counted(int first, int second) {
    ++calls;
    last_first = first;
    last_second = second;
    const std::uint64_t start = counter_read();
    while (counter_read() == start) {
    }
    return first + second;
}

// Each call spins longer than the one before, so samples never agree; on
// a coarse counter, where 200 loop steps may be no step of it, each call
// also lasts as many of its steps as calls so far.
int slower_each_call(int, int) {
    ++calls;
    volatile int spin = 0;
    for (int i = 0; i < calls * 200; ++i) spin = spin + 1;
    std::uint64_t last = counter_read();
    for (int steps = 0; steps < calls;) {
        const std::uint64_t now = counter_read();
        steps += now != last;
        last = now;
    }
    return spin;
}

TEST(Fcyc2, TimesEverySampleOnceAfterAnUntimedCall) {
    for (int use_clear : {0, 1}) {
        calls = 0;
        double cycles = fcyc2(counted, 7, 11, use_clear);
        EXPECT_GE(samplecount, 3);
        EXPECT_LE(samplecount, 500);
        EXPECT_EQ(calls, 2 * samplecount);
        EXPECT_EQ(last_first, 7);
        EXPECT_EQ(last_second, 11);
        EXPECT_GT(cycles, 0.0);
        EXPECT_EQ(cycles, *std::min_element(samples, samples + samplecount));
    }
}

// Spins until the counter has advanced by the duration chosen for this
// call, so the sampler sees figures the test picked (or larger ones, when
// the machine interrupts a call).
const std::vector<unsigned long long> *spin_plan = nullptr;

int spin_as_planned(int, int) {
    // Both calls of a sample (untimed, timed) take the same time.
    std::size_t k = static_cast<std::size_t>(calls++) / 2;
    unsigned long long want =
        (*spin_plan)[std::min(k, spin_plan->size() - 1)];
    unsigned long long t0 = counter_read();
    while (counter_read() - t0 < want) {
    }
    return 0;
}

// The sample after which three best within 1 % (or 500 samples) end a
// measurement of these figures, taken in this order; -1 when none does.
// The documented figures are written out, not taken from the library's
// constants, so that a changed default shows.
int documented_stop(const std::vector<double> &figures) {
    std::vector<double> seen;
    for (double f : figures) {
        seen.push_back(f);
        std::sort(seen.begin(), seen.end());
        if ((seen.size() >= 3 && seen[2] <= 1.01 * seen[0]) ||
            seen.size() == 500)
            return static_cast<int>(seen.size());
    }
    return -1;
}

TEST(Fcyc2, DefaultsAreThreeBestWithinOnePercentAndAtMost500) {
    // A first sample, two 1.8 % above it, then samples 0.6 % above it:
    // within 1 % only once two of those have come, at the fifth sample. Two
    // kept would stop at the fourth, a 2 % tolerance at the third, and 0.5 %
    // never. The machine may lengthen any call, so the stop is judged
    // against the figures fcyc2 recorded, not against the plan.
    const std::vector<unsigned long long> plan = {200000, 203600, 203600,
                                                  201200};
    spin_plan = &plan;
    calls = 0;
    double cycles = fcyc2(spin_as_planned, 0, 0, 0);
    std::vector<double> figures = recorded();
    EXPECT_EQ(sampler_values_len(), 3);
    EXPECT_EQ(samplecount, documented_stop(figures));
    EXPECT_EQ(cycles, *std::min_element(figures.begin(), figures.end()));

    calls = 0;
    fcyc2(slower_each_call, 0, 0, 0);
    EXPECT_EQ(samplecount, 500);
    EXPECT_EQ(calls, 1000);
}

TEST(Fcyc2, WalksTheCacheOnlyWhenAsked) {
    for (int use_clear : {0, 1, 0}) {
        long long before = clear_walks();
        fcyc2(counted, 1, 1, use_clear);
        EXPECT_EQ(clear_walks() - before, use_clear ? samplecount : 0)
            << "use_clear " << use_clear;
    }
    long long before = clear_walks();
    fcyc2_full(counted, 1, 1, 7, 2, 0.5, 4, 0);  // any non-zero flag
    EXPECT_EQ(clear_walks() - before, samplecount);
}

TEST(Fcyc2, StopsAtTheSampleLimit) {
    struct {
        int best_count, max_samples;
    } cases[] = {{3, 500}, {5, 3}, {1, 1}};
    for (const auto &c : cases) {
        calls = 0;
        double cycles = fcyc2_full(slower_each_call, 0, 0, 0, c.best_count,
                                   0.01, c.max_samples, 0);
        EXPECT_EQ(samplecount, c.max_samples) << c.best_count;
        EXPECT_EQ(calls, 2 * c.max_samples);
        EXPECT_EQ(cycles, *std::min_element(samples, samples + samplecount));
    }
}

}  // namespace

namespace {

TEST(TodDiff, SecondsMakeUpANegativeMicrosecondDifference) {
    struct {
        long long start_s, start_us, end_s, end_us;
        double want_us;
    } cases[] = {
        {10, 999990, 11, 5, 15.0},          // across a second boundary
        {10, 500000, 10, 500250, 250.0},    // within one second
        {10, 999999, 12, 0, 1000001.0},     // across two
        {1700000000, 0, 1700000000, 0, 0.0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(tod_diff_us(c.start_s, c.start_us, c.end_s, c.end_us),
                         c.want_us)
            << c.start_s << "." << c.start_us << " -> " << c.end_s << "."
            << c.end_us;
}

}  // namespace
