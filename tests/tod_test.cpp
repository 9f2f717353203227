// The time-of-day flavour against the real clock. The first interval of a
// process measures the clock rate for ten seconds, so these tests share one
// process and run in the order written.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "talvoren/fcyc2.h"
#include "timing_internal.h"

namespace {

double seconds_of(void (*f)()) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
        .count();
}

TEST(Tod, FirstStartMeasuresTheRateOnceAndQuietly) {
    ASSERT_EQ(tod_mhz(), 0.0) << "run first in its process";
    testing::internal::CaptureStdout();
    double first = seconds_of(start_counter_tod);
    double later = seconds_of(start_counter_tod);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_GE(first, 10.0);
    EXPECT_LT(first, 13.0);
    EXPECT_LT(later, 0.01);
    EXPECT_GT(tod_mhz(), 100.0);
}

TEST(Tod, CountsAreWholeMicrosecondsTimesTheRate) {
    const double rate = tod_mhz();
    ASSERT_GT(rate, 0.0);
    for (int i = 0; i < 200; ++i) {
        start_counter_tod();
        volatile int spin = 0;
        for (int k = 0; k < i * 50; ++k) spin = spin + 1;
        double us = get_counter_tod() / rate;
        EXPECT_NEAR(us, std::round(us), 1e-6) << us;
        EXPECT_GE(us, 0.0);
    }
}

int calls = 0;

// Each call spins longer than the one before, so samples never agree.
int slower_each_call(int, int) {
    ++calls;
    volatile int spin = 0;
    for (int i = 0; i < calls * 20000; ++i) spin = spin + 1;
    return spin;
}

int quick(int first, int second) {
    ++calls;
    return first + second;
}

TEST(Tod, CallsTheOperationOncePerSampleAndStopsByTwenty) {
    calls = 0;
    double slow = fcyc2_tod(slower_each_call, 0, 0, 0);
    EXPECT_EQ(samplecount, 20);
    EXPECT_EQ(calls, 20);
    EXPECT_GT(slow, 0.0);

    calls = 0;
    double fast = fcyc2_tod(quick, 1, 2, 1);
    EXPECT_GE(samplecount, 3);
    EXPECT_LE(samplecount, 20);
    EXPECT_EQ(calls, samplecount);
    EXPECT_GE(fast, 0.0);
    EXPECT_LT(fast, slow);
}

TEST(Tod, CompensatedCounterCalibratesQuietly) {
    ASSERT_EQ(tod_cyc_per_tick(), 0.0);
    testing::internal::CaptureStdout();
    start_comp_counter_tod();
    double count = get_comp_counter_tod();
    calls = 0;
    fcyc2_full_tod(quick, 0, 0, 0, 3, 0.01, 20, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(calls, samplecount);
    EXPECT_TRUE(std::isfinite(count));
}

}  // namespace
