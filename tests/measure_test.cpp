// The one measurement path as a value: the samples and the convergence of
// this measurement, a stop at any point discarding it whole, and the
// count of an operation that times itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "arch/arch.h"
#include "measure/measure.h"
#include "talvoren/clock.h"
#include "toolkit/internal.h"

namespace {

// Calls of the fake operation so far, and the call after which a stop
// comes (0: none).
int calls = 0;
int stop_after = 0;
bool stop_came = false;

bool stopped() { return stop_came; }

// Lasts until the counter has stepped once, so that a coarse counter
// (aarch64's generic timer) counts every timed call too.
int counted(int, int) {
    ++calls;
    if (calls == stop_after) stop_came = true;
    const std::uint64_t start = counter_read();
    while (counter_read() == start) {
    }
    return calls;
}

// Each call a hundred loop steps longer than the last, many counter steps
// and, over the first hundred samples, more than 1 %: the smallest three
// never agree, so the measurement runs out of samples. On a coarse counter
// a hundred loop steps may be no step at all: there each call lasts at
// least as many counter steps as calls so far (a step may be many cycles).
__attribute__((noipa)) int growing(int, int) {
    ++calls;
    long long n = 100LL * calls;
    for (long long i = 0; i < n; ++i) asm volatile("");
    std::uint64_t last = counter_read();
    for (int steps = 0; steps < calls;) {
        const std::uint64_t now = counter_read();
        steps += now != last;
        last = now;
    }
    return calls;
}

// A fake clock that the operation moves: half a second per call, so one
// sample (a warm-up and a timed call) is one second, and the untimed call
// before the samples half a second.
double fake_now = 0;
constexpr double seconds_per_call = 0.5;

double fake_seconds() { return fake_now; }

__attribute__((noipa)) int growing_slowly(int first, int second) {
    fake_now += seconds_per_call;
    return growing(first, second);
}

void fresh(int after) {
    calls = 0;
    stop_after = after;
    stop_came = false;
}

TEST(Measure, ASampleIsOneWarmUpAndOneTimedCallAfterOneUntimedCall) {
    fresh(0);
    Measurement m = measure(counted, 0, 0);
    EXPECT_FALSE(m.cut_short);
    EXPECT_GE(m.samples, fcyc2_best_count);
    EXPECT_EQ(calls, 1 + 2 * m.samples);
    EXPECT_GT(m.min_cycles, 0);
    // fcyc2 stops before its sample limit only once the best agree.
    if (m.samples < fcyc2_max_samples) {
        EXPECT_TRUE(m.converged);
    }

    fresh(0);
    Measurement never = measure(growing, 0, 0, stopped);
    EXPECT_FALSE(never.cut_short);
    EXPECT_EQ(never.samples, fcyc2_max_samples);
    EXPECT_FALSE(never.converged);
}

TEST(Measure, AStopAtAnyPointCutsItShort) {
    // Calls before the stop comes; 0: before the measurement begins.
    const int stops[] = {0, 1, 2, 7};  // untimed, warm-up, three samples
    for (int after : stops) {
        fresh(after);
        stop_came = after == 0;
        Measurement m = measure(counted, 0, 0, stopped);
        EXPECT_TRUE(m.cut_short) << "stop after " << after << " calls";
        EXPECT_EQ(m.min_cycles, 0) << "stop after " << after << " calls";
        EXPECT_EQ(m.samples, 0) << "stop after " << after << " calls";
        // Stopped before it began, it never calls the operation.
        EXPECT_EQ(calls == 0, after == 0) << calls << " calls";
    }
}

TEST(Measure, ALimitStopsTheFirstSampleThatEndsPastItOnceBestCountAreTaken) {
    struct Case {
        double limit_seconds;
        int samples;  // the untimed call is half a second, a sample one
    };
    const Case cases[] = {
        {0, fcyc2_best_count},  // never fewer than the best count
        {2, fcyc2_best_count},
        {5, 5},        // 4.5 s after four samples, 5.5 s after five
        {10.25, 10},
        {40.5, 40},    // at the limit exactly
    };
    for (const Case &c : cases) {
        fresh(0);
        fake_now = 100;
        const CellLimit limit{c.limit_seconds, fake_seconds};
        Measurement m = measure(growing_slowly, 0, 0, nullptr, &limit);
        EXPECT_EQ(m.samples, c.samples) << "limit " << c.limit_seconds;
        EXPECT_EQ(calls, 1 + 2 * m.samples) << "limit " << c.limit_seconds;
        EXPECT_FALSE(m.converged) << "limit " << c.limit_seconds;
        EXPECT_FALSE(m.cut_short) << "limit " << c.limit_seconds;
        EXPECT_GT(m.min_cycles, 0) << "limit " << c.limit_seconds;
    }
}

TEST(Measure, AMeasurementThatConvergesBeforeItsLimitIsUntouchedByIt) {
    fresh(0);
    fake_now = 0;
    const CellLimit far{1e9, fake_seconds};
    Measurement m = measure(counted, 0, 0, nullptr, &far);
    EXPECT_EQ(calls, 1 + 2 * m.samples);
    if (m.samples < fcyc2_max_samples) {
        EXPECT_TRUE(m.converged);
    }
    // Without a limit a measurement that never converges takes every
    // sample, as the table's cells always have.
    fresh(0);
    Measurement never = measure(growing_slowly, 0, 0);
    EXPECT_EQ(never.samples, fcyc2_max_samples);
}

// A count a thousand plus the calls so far: what an operation that timed
// itself would leave after its call.
double own_count() { return 1000.0 + calls; }

TEST(Measure, AnOperationThatTimesItselfGivesEachSamplesCount) {
    fresh(0);
    Measurement m = measure(counted, 0, 0, nullptr, nullptr, own_count);
    // The first timed call is the third (untimed, warm-up, timed); its
    // count is the smallest, and the next two lie within 1 % of it.
    EXPECT_EQ(m.samples, fcyc2_best_count);
    EXPECT_TRUE(m.converged);
    EXPECT_DOUBLE_EQ(m.min_cycles, 1003.0);
}

// A call that lasts spin_steps counter steps, and at most one more.
std::uint64_t spin_steps = 0;

__attribute__((noipa)) int spinning(int, int) {
    ++calls;
    const std::uint64_t start = counter_read();
    while (counter_read() - start < spin_steps) {
    }
    return calls;
}

TEST(Measure, ASampleTooShortToTimeMakesAsManyCallsAsLastLongEnough) {
    struct {
        std::uint64_t spin_steps;
        double min_sample_cycles;
        int calls_per_sample;
    } cases[] = {
        {300, 1000, 4},   // 300, 600: short; 1200: long enough
        {600, 1000, 2},
        {300, 0, 1},      // nothing asked: one call a sample, as the table
        {2000, 1000, 1},  // one call is long enough already
    };
    for (const auto &c : cases) {
        fresh(0);
        spin_steps = c.spin_steps;
        Measurement m = measure(spinning, 0, 0, nullptr, nullptr, nullptr,
                                c.min_sample_cycles);
        EXPECT_EQ(m.calls_per_sample, c.calls_per_sample) << c.spin_steps;
        // One call's count, not the sample's.
        const double steps = static_cast<double>(c.spin_steps);
        EXPECT_GE(m.min_cycles, steps) << c.spin_steps;
        if (c.calls_per_sample > 1) {
            EXPECT_LT(m.min_cycles, steps * c.calls_per_sample) << c.spin_steps;
        }
        // The untimed call, two tries each of 1, 2, ... calls until a
        // sample was long enough, then each sample's two rounds of calls.
        const int probes =
            c.min_sample_cycles > 0 ? 2 * (2 * c.calls_per_sample - 1) : 0;
        EXPECT_EQ(calls, 1 + probes + 2 * c.calls_per_sample * m.samples)
            << c.spin_steps;
    }
    // An operation that times itself is never repeated.
    fresh(0);
    spin_steps = 300;
    Measurement own = measure(spinning, 0, 0, nullptr, nullptr, own_count, 1000);
    EXPECT_EQ(own.calls_per_sample, 1);
}

// Coarse where a pair of readings back to back mostly sees no step: the
// counter steps less often than it can be read.
TEST(CounterResolution, CoarseWhereAPairOfReadingsMostlySeesNoStep) {
    struct {
        CounterResolution r;
        bool coarse;
    } cases[] = {
        {{27, 27}, false},  // x86-64: every reading sees the counter move
        {{62, 0}, true},    // qemu's: 62.5 a microsecond
        {{1, 0}, true},     // a 25 MHz generic timer, read every 10 ns
        {{20, 0}, true},    // ARMv8.6's 1 GHz, adding 20 at 50 MHz
        {{1, 12}, false},   // ARMv8.6's 1 GHz, stepping every nanosecond
    };
    for (const auto &c : cases)
        EXPECT_EQ(counter_is_coarse(c.r), c.coarse)
            << c.r.step_cycles << " " << c.r.pair_cycles;
}

// The counter's step is a difference it shows between successive readings
// (none smaller among many more), and the pair's cost no more than what
// most pairs of readings take; the resolution is the larger of the two.
TEST(CounterResolution, TheLeastStepItShowsAndWhatAPairOfReadingsCosts) {
    const CounterResolution r = measure_counter_resolution();
    ASSERT_GT(r.step_cycles, 0);
    ASSERT_GE(r.pair_cycles, 0);
    std::vector<double> pairs, steps;
    for (int k = 0; k < 20000; ++k) {
        unsigned hi0, lo0, hi1, lo1;
        access_counter(&hi0, &lo0);
        access_counter(&hi1, &lo1);
        double d = counter_diff_cycles(hi0, lo0, hi1, lo1);
        pairs.push_back(d);
        if (d > 0) steps.push_back(d);
    }
    std::sort(pairs.begin(), pairs.end());
    std::sort(steps.begin(), steps.end());
    // A step found among a thousand readings is one that many more show
    // again: within a few cycles of what one in a hundred of theirs shows.
    // Not one in a thousand: in a KVM guest whose host moves its vCPUs a
    // step of 5 cycles turns up about once in a thousand readings (21 of
    // 20000 once) where the usual step is 26, so a thousand readings of
    // the measurement may miss it while 20000 here catch it.
    if (!steps.empty()) {
        EXPECT_LE(r.step_cycles, steps[steps.size() / 100] + 4);
    }
    EXPECT_LE(r.pair_cycles, pairs[pairs.size() * 9 / 10] + 4);
    EXPECT_DOUBLE_EQ(resolution_cycles({3, 40}), 40);
    EXPECT_DOUBLE_EQ(resolution_cycles({50, 40}), 50);
}

}  // namespace
