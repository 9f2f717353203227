// The time-of-day flavour against the real clock. The first interval of a
// process measures the clock rate for ten seconds: the checks that need a
// process where that has not happened run in a fresh copy of this binary,
// the others share one measured rate.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "talvoren/clock.h"
#include "talvoren/fcyc2.h"
#include "toolkit/internal.h"

// The wall clock as an administrator or a time daemon might set it: every
// other reading is an hour behind. Counts must not follow it.
int wall_clock_reads = 0;

extern "C" int gettimeofday(struct timeval *__restrict tv,
                            void *__restrict) noexcept {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tv->tv_sec = ts.tv_sec - (wall_clock_reads++ % 2 ? 3600 : 0);
    tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
    return 0;
}

// User CPU time that, while fake_ticks is set, advances exactly one tick
// every few readings (the real ticks held where they were), and the tick
// costs the interval it falls in a few microseconds, as an interrupt would:
// a calibration then keeps one such interval, whole microseconds of its own
// counter. The extra ticks stay added: the count never runs backwards.
constexpr long readings_per_fake_tick = 16;
constexpr long fake_tick_cost_ns = 5000;
bool fake_ticks = false;
bool real_ticks_held = false;
clock_t held_utime = 0;
long fake_readings = 0;
long fake_extra_ticks = 0;

void spin_ns(long ns) {
    timespec t0, t;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    do clock_gettime(CLOCK_MONOTONIC, &t);
    while ((t.tv_sec - t0.tv_sec) * 1000000000L + (t.tv_nsec - t0.tv_nsec) <
           ns);
}

extern "C" clock_t times(struct tms *buf) noexcept {
    clock_t now = static_cast<clock_t>(syscall(SYS_times, buf));
    if (fake_ticks) {
        if (!real_ticks_held) held_utime = buf->tms_utime;
        real_ticks_held = true;
        buf->tms_utime = held_utime;
        long k = ++fake_readings % readings_per_fake_tick;
        // The cost falls between this reading and the next, the next one
        // sees the tick.
        if (k == readings_per_fake_tick - 1) spin_ns(fake_tick_cost_ns);
        if (k == 0) ++fake_extra_ticks;
    }
    buf->tms_utime += fake_extra_ticks;
    return now;
}

namespace {

double seconds_of(void (*f)()) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
        .count();
}

void ensure_rate() {
    if (tod_mhz() == 0.0) start_counter_tod();
}

int fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    return 1;
}

// A fresh process: the first start measures the rate once and quietly, the
// first compensated start calibrates quietly, and each unit's calibration
// leaves the other's alone.
int first_uses() {
    if (tod_mhz() != 0.0 || tod_cyc_per_tick() != 0.0)
        return fail("not a fresh process");
    testing::internal::CaptureStdout();
    double first = seconds_of(start_counter_tod);
    double later = seconds_of(start_counter_tod);
    fake_ticks = true;
    start_comp_counter_tod();
    fake_ticks = false;
    double count = get_comp_counter_tod();
    std::string out = testing::internal::GetCapturedStdout();
    if (!out.empty()) return fail("printed on standard output");
    if (first < 10.0 || first > 13.0) return fail("first start not ~10 s");
    if (later > 0.01) return fail("later start not immediate");
    if (!(tod_mhz() > 100.0)) return fail("no clock rate");
    if (!std::isfinite(count)) return fail("compensated count not finite");
    double tod_cpt = tod_cyc_per_tick();
    // Calibrated with its own counter, a tick costs whole microseconds
    // times the rate; the cycle counter's figure would be no such multiple.
    double us_per_tick = tod_cpt / tod_mhz();
    if (!(us_per_tick >= 1.0) ||
        std::fabs(us_per_tick - std::round(us_per_tick)) > 1e-6)
        return fail("calibrated with another counter than its own");
    if (clock_cyc_per_tick() != 0.0) return fail("calibrated the cycle counter");
    testing::internal::CaptureStdout();
    start_comp_counter();
    testing::internal::GetCapturedStdout();
    if (tod_cyc_per_tick() != tod_cpt) return fail("moved the tod calibration");
    return 0;
}

TEST(TodDeathTest, FirstUsesMeasureOnceQuietlyAndApart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(first_uses()), testing::ExitedWithCode(0), "");
}

TEST(Tod, CountsAreWholeMicrosecondsTimesTheRate) {
    ensure_rate();
    const double rate = tod_mhz();
    for (int i = 0; i < 200; ++i) {
        start_counter_tod();
        volatile int spin = 0;
        for (int k = 0; k < i * 50; ++k) spin = spin + 1;
        double us = get_counter_tod() / rate;
        EXPECT_NEAR(us, std::round(us), 1e-6) << us;
        EXPECT_GE(us, 0.0);
    }
}

TEST(Tod, CountsIgnoreAWallClockThatIsSetBack) {
    ensure_rate();
    const double rate = tod_mhz();
    for (int i = 0; i < 20; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        start_counter_tod();
        double us = get_counter_tod() / rate;
        double steady_us = std::chrono::duration<double, std::micro>(
                               std::chrono::steady_clock::now() - t0)
                               .count();
        EXPECT_GE(us, 0.0);
        EXPECT_LE(us, steady_us + 1.0);
    }
    double smallest = fcyc2_tod([](int, int) { return 0; }, 0, 0, 0);
    EXPECT_GE(smallest, 0.0);
    EXPECT_LT(smallest / rate, 1000.0);
}

TEST(Tod, LeavesTheCycleCounterRunning) {
    ensure_rate();
    start_counter();
    volatile int spin = 0;
    for (int k = 0; k < 1000000; ++k) spin = spin + 1;
    double before = get_counter();
    start_counter_tod();
    get_counter_tod();
    EXPECT_GE(get_counter(), before) << "start_counter_tod restarted it";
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
    ensure_rate();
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

    calls = 0;
    testing::internal::CaptureStdout();
    fcyc2_full_tod(quick, 0, 0, 0, 3, 0.01, 20, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(calls, samplecount);
}

}  // namespace
