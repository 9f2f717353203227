// The clock unit: counter arithmetic, the cpuinfo parser, the sleep-based
// rate and the compensated counter's calibration.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <vector>

#include <chrono>
#include <cmath>
#include <regex>
#include <string>

#include "arch/arch.h"
#include "measure/measure.h"
#include "talvoren/clock.h"
#include "toolkit/internal.h"

namespace {

constexpr double two_to_32 = 4294967296.0;
constexpr double two_to_64 = 18446744073709551616.0;
const std::string cpuinfo_failure =
    "Can't open /proc/cpuinfo to get clock information\n";

TEST(CounterDiff, FromFourHalves) {
    struct {
        unsigned start_hi, start_lo, end_hi, end_lo;
        double want;
    } cases[] = {
        {0, 0, 0, 100, 100.0},
        {0, 4294967280u, 1, 16, 32.0},  // borrow from the upper half
        {1, 0, 2, 0, two_to_32},
        {3, 7, 10, 7, 7 * two_to_32},
        {5, 10, 5, 4, two_to_64},  // 2^64 - 6: a backwards counter wraps
        {7, 7, 7, 7, 0.0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(
            counter_diff_cycles(c.start_hi, c.start_lo, c.end_hi, c.end_lo),
            c.want)
            << c.start_hi << ":" << c.start_lo << " -> " << c.end_hi << ":"
            << c.end_lo;
}

TEST(Counter, AdvancesAgainstOneStart) {
    start_counter();
    double first = get_counter();
    volatile int spin = 0;
    for (int i = 0; i < 100000; ++i) spin = spin + 1;
    double second = get_counter();
    EXPECT_GT(second, first);
    EXPECT_LT(second, two_to_32);  // not a wrapped, negative difference
    double cost = ovhd();
    // A coarse counter (aarch64's generic timer) may not step between two
    // reads; a fine one always does.
    if (counter_is_coarse(measure_counter_resolution())) {
        EXPECT_GE(cost, 0.0);
    } else {
        EXPECT_GT(cost, 0.0);
    }
    EXPECT_LT(cost, second);
}

TEST(CoreMhz, ParsesTheFirstMatchingLine) {
    struct {
        const char *fixture;
        double mhz, ghz;
        bool fails;
    } cases[] = {
        {"cpuinfo-800", 800.0, 0.8, false},
        {"cpuinfo-two-cpus", 2400.0, 2.4, false},
        {"cpuinfo-no-mhz", 1000.0, 1.0, true},
        {"cpuinfo-leading-space", 1000.0, 1.0, true},
        {"no-such-file", 1000.0, 1.0, true},
    };
    for (const auto &c : cases) {
        std::string path = std::string(TALVOREN_FIXTURES "/") + c.fixture;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        double got = core_mhz_path(path.c_str(), 0);
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_DOUBLE_EQ(got, c.mhz) << c.fixture;
        EXPECT_DOUBLE_EQ(cpu_ghz, c.ghz) << c.fixture;
        EXPECT_EQ(err, c.fails ? cpuinfo_failure : "") << c.fixture;
        EXPECT_EQ(out, "") << c.fixture;
    }
}

TEST(CoreMhz, VerbosePrintsTheRateInGhz) {
    testing::internal::CaptureStdout();
    core_mhz_path(TALVOREN_FIXTURES "/cpuinfo-800", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Processor Clock Rate ~= 0.8000 GHz (extracted from file)\n");
    // The failure message does not depend on verbose, and nothing else shows.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    core_mhz_path(TALVOREN_FIXTURES "/cpuinfo-no-mhz", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), cpuinfo_failure);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Or, where the counter states its rate, takes that.
TEST(Mhz, ReadsThisMachinesCpuinfo) {
    testing::internal::CaptureStderr();
    double rate = mhz(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (counter_stated_mhz() > 0) {
        EXPECT_DOUBLE_EQ(rate, counter_stated_mhz());
    } else {
        EXPECT_GT(rate, 100.0);
    }
    EXPECT_DOUBLE_EQ(cpu_ghz * 1000.0, rate);
}

void ignore_signal(int) {}

TEST(MhzFull, SleepsTheWholeTimeThroughSignalsAndMatchesTheCounterRate) {
    // A handled signal a quarter of the way in wakes a plain sleep early.
    struct sigaction action = {}, saved;
    action.sa_handler = ignore_signal;
    sigaction(SIGALRM, &action, &saved);
    itimerval quarter = {{0, 0}, {0, 250000}}, off = {};
    setitimer(ITIMER_REAL, &quarter, nullptr);
    testing::internal::CaptureStdout();
    auto t0 = std::chrono::steady_clock::now();
    double slept = mhz_full(0, 1);
    double seconds = std::chrono::duration<double>(
                         std::chrono::steady_clock::now() - t0)
                         .count();
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 3.0);
    // Waking at the signal would give a quarter of the rate; a late wake-up
    // on a busy machine adds a little, so the margin is wide.
    double measured = tsc_mhz();
    EXPECT_NEAR(slept, measured, 0.05 * measured);
}

// Needs a process whose counter was never calibrated: a fresh copy of the
// test binary runs just this check.
TEST(CompCounterDeathTest, FirstStartCalibratesAndPrintsOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto first_start = [] {
        if (clock_cyc_per_tick() != 0.0) std::exit(2);
        const std::regex line("Setting cyc_per_tick to [0-9]+\\.[0-9]{6}\n");
        testing::internal::CaptureStdout();
        start_comp_counter();
        std::string first = testing::internal::GetCapturedStdout();
        if (!std::regex_match(first, line)) std::exit(3);
        double cpt = clock_cyc_per_tick();
        testing::internal::CaptureStdout();
        start_comp_counter();
        double count = get_comp_counter();
        std::string second = testing::internal::GetCapturedStdout();
        // No figure above the floor: the next start calibrates again.
        bool ok = cpt != 0.0 ? cpt > 3000.0 && second.empty()
                             : std::regex_match(second, line);
        std::exit(ok && std::isfinite(count) ? 0 : 4);
    };
    EXPECT_EXIT(first_start(), testing::ExitedWithCode(0), "");
}

TEST(CompensatedCycles, SubtractsTheTicksAtTheirRate) {
    struct {
        double count;
        long long ticks;
        double cyc_per_tick, want;
    } cases[] = {
        {100000.0, 0, 27000.0, 100000.0},
        {100000.0, 2, 27000.0, 46000.0},
        {5000.0, 1, 27000.0, -22000.0},  // more charged than counted
        {1e12, 1000, 2.7e7, 1e12 - 2.7e10},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(compensated_cycles(c.count, c.ticks, c.cyc_per_tick),
                         c.want)
            << c.count << " - " << c.ticks << " x " << c.cyc_per_tick;
}

// A counter and a tick source that replay chosen readings.
std::vector<double> fake_counts;
std::vector<long long> fake_ticks;
std::size_t count_at = 0, tick_at = 0;

void fake_start() {}
double fake_get() {
    return fake_counts[std::min(count_at++, fake_counts.size() - 1)];
}
long long fake_tick() {
    return fake_ticks[std::min(tick_at++, fake_ticks.size() - 1)];
}

// Readings for a calibration: before each advance of user CPU time a poll
// short of 1000 cycles (which must not look at the ticks), then a reading
// cpt cycles on for one tick; then 100 advances under the floor.
void script(const std::vector<double> &per_tick) {
    fake_counts = {0.0};
    fake_ticks = {0};
    double c = 0.0;
    long long t = 0;
    auto advance = [&](double cpt, long long by) {
        fake_counts.push_back(c + 999.0);
        c += cpt;
        fake_counts.push_back(c);
        fake_ticks.push_back(t += by);
    };
    for (double cpt : per_tick) advance(cpt, 1);
    for (int i = 0; i < 100; ++i) advance(2000.0, 1);
    count_at = tick_at = 0;
}

TEST(Calibration, KeepsTheSmallestFigureAboveTheFloor) {
    struct {
        std::vector<double> per_tick;
        double start, want;
    } cases[] = {
        {{9000.0, 4000.0, 2999.0, 6000.0, 3000.0}, 0.0, 4000.0},
        {{3001.0}, 0.0, 3001.0},
        {{2500.0, 1000.0}, 0.0, 0.0},  // nothing above the floor
        {{8000.0}, 5000.0, 5000.0},    // a smaller earlier figure stays
    };
    for (const auto &c : cases) {
        script(c.per_tick);
        double cpt = c.start;
        calibrate_cyc_per_tick(fake_start, fake_get, fake_tick, &cpt, 0);
        EXPECT_DOUBLE_EQ(cpt, c.want) << c.per_tick.front();
        // 100 advances end it: the start reading and one per advance.
        EXPECT_EQ(tick_at, 101u) << c.per_tick.front();
    }
}

TEST(Calibration, AReadingSpanningTwoTicksIsSplitBetweenThem) {
    fake_counts = {0.0, 14000.0};
    fake_ticks = {0, 2};
    for (int i = 0; i < 99; ++i) {
        fake_counts.push_back(fake_counts.back() + 2000.0);
        fake_ticks.push_back(fake_ticks.back() + 1);
    }
    count_at = tick_at = 0;
    double cpt = 0.0;
    testing::internal::CaptureStdout();
    calibrate_cyc_per_tick(fake_start, fake_get, fake_tick, &cpt, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Setting cyc_per_tick to 7000.000000\n");
    EXPECT_DOUBLE_EQ(cpt, 7000.0);
}

}  // namespace
