// The clock unit: counter arithmetic, the cpuinfo parser, the sleep-based
// rate and the compensated counter's calibration.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <string>

#include "talvoren/clock.h"
#include "timing_internal.h"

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
    EXPECT_GT(cost, 0.0);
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

TEST(Mhz, ReadsThisMachinesCpuinfo) {
    testing::internal::CaptureStderr();
    double rate = mhz(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GT(rate, 100.0);
    EXPECT_DOUBLE_EQ(cpu_ghz * 1000.0, rate);
}

TEST(MhzFull, SleepsAndMatchesTheCounterRate) {
    testing::internal::CaptureStdout();
    auto t0 = std::chrono::steady_clock::now();
    double slept = mhz_full(0, 1);
    double seconds = std::chrono::duration<double>(
                         std::chrono::steady_clock::now() - t0)
                         .count();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 3.0);
    double measured = tsc_mhz();
    EXPECT_NEAR(slept, measured, 0.01 * measured);
}

TEST(CompCounter, FirstStartCalibratesAndPrintsOnce) {
    ASSERT_EQ(clock_cyc_per_tick(), 0.0)
        << "run before any other compensated interval in this process";
    testing::internal::CaptureStdout();
    start_comp_counter();
    std::string first = testing::internal::GetCapturedStdout();
    const std::regex line("Setting cyc_per_tick to [0-9]+\\.[0-9]{6}\n");
    EXPECT_TRUE(std::regex_match(first, line)) << first;
    double cpt = clock_cyc_per_tick();
    testing::internal::CaptureStdout();
    start_comp_counter();
    double count = get_comp_counter();
    std::string second = testing::internal::GetCapturedStdout();
    if (cpt != 0.0) {
        EXPECT_GT(cpt, 3000.0);
        EXPECT_EQ(second, "");
    } else {
        // No figure above the floor: the next start calibrates again.
        EXPECT_TRUE(std::regex_match(second, line)) << second;
    }
    EXPECT_TRUE(std::isfinite(count));
}

}  // namespace
