// The read kernel on the filled working set, the loads it makes, and the
// choice of clock rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "measure/measure.h"
#include "table/driver.h"
#include "talvoren/clock.h"
#include "toolkit/internal.h"

namespace {

struct Filled : testing::Environment {
    void SetUp() override { init_data(data, max_elems); }
};
const auto *filled = testing::AddGlobalTestEnvironment(new Filled);

struct KernelCase {
    int elems, stride, sum;
};

class Kernel : public testing::TestWithParam<KernelCase> {};

TEST_P(Kernel, SumsTheElementsItReads) {
    EXPECT_EQ(test(GetParam().elems, GetParam().stride), GetParam().sum);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Kernel,
    testing::Values(
        // 0+15+30+45 unrolled, then 60..63 one by one.
        KernelCase{64, 15, 336},
        // 0..3 in one pass, 4..7 one by one.
        KernelCase{8, 1, 28},
        // No full pass fits: every element read one by one.
        KernelCase{5, 2, 10}, KernelCase{4, 1, 6}, KernelCase{1, 1, 0},
        KernelCase{0, 3, 0},
        // Three passes (0..77 by 7), then 84..99: 462 + 1464.
        KernelCase{100, 7, 1926},
        // 2^47 - 2^23 over the whole array; its low 32 bits are negative.
        KernelCase{max_elems, 1, -8388608},
        // Where the unrolled loop hands over at stride s: up to 4s elements
        // it never runs (0 .. elems-1 one by one); at 4s + 1 it reads 0, s,
        // 2s, 3s and the remainder 4s alone; at 8s + 1 two passes and 8s.
        KernelCase{11, 3, 55}, KernelCase{12, 3, 66}, KernelCase{13, 3, 30},
        KernelCase{27, 7, 351}, KernelCase{28, 7, 378}, KernelCase{29, 7, 70},
        KernelCase{59, 15, 1711}, KernelCase{60, 15, 1770},
        KernelCase{61, 15, 150}, KernelCase{25, 3, 108},
        KernelCase{57, 7, 252}),
    [](const testing::TestParamInfo<KernelCase> &info) {
        return "elems" + std::to_string(info.param.elems) + "_stride" +
               std::to_string(info.param.stride);
    });

TEST(Kernel, NeverReadsAtOrPastElems) {
    // A poisoned element just past the covered range would change the sum.
    std::int64_t saved = data[64];
    data[64] = 1'000'000;
    EXPECT_EQ(test(64, 15), 336);
    EXPECT_EQ(test(64, 1), 2016);
    data[64] = saved;
}

TEST(Kernel, LoadsCountedAsTheKernelMakesThem) {
    // Over a working set of ones the kernel's sum is its number of loads.
    static std::int64_t ones[1 << 17];
    std::fill(std::begin(ones), std::end(ones), 1);
    // Elements of 4k, 16k, 64k and 1m working sets and a few below one
    // step; strides that divide them, that do not, and near or past a
    // quarter of them, where the one-by-one remainder is most of the reads.
    const std::int64_t elems[] = {0, 1, 5, 512, 2048, 8192, 1 << 17};
    const std::int64_t strides[] = {1,   2,   3,   7,   15,  16,   127, 128,
                                    129, 511, 512, 513, 682, 4096};
    for (std::int64_t e : elems)
        for (std::int64_t s : strides)
            EXPECT_EQ(kernel_loads(e, s), read_kernel(ones, e, s))
                << e << " elements at stride " << s;
}

TEST(Cell, CreditsWholeBytesPerCall) {
    struct {
        int size, stride;
        double cycles, rate_mhz, want;
    } cases[] = {
        {1000, 3, 333.0, 1.0, 1.0},          // 333 bytes, not 333.33
        {16384, 15, 1092.0, 1.0, 1.0},       // 1092 bytes credited
        {16384, 1, 1024.0, 2000.0, 32000.0}, // 16 bytes a cycle at 2 GHz
        {1 << 27, 7, 19173961.0, 1000.0, 1000.0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(cell_mb_s(c.size, c.stride, c.cycles, c.rate_mhz),
                         c.want)
            << c.size << " at stride " << c.stride;
}

TEST(TableRate, CounterRateReplacesAReadRateThatDisagrees) {
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    struct {
        double read, counter, want;
    } cases[] = {
        {2020.0, 2000.0, 2020.0},     // exactly 1 % above: agrees
        {1980.0, 2000.0, 1980.0},     // exactly 1 % below
        {2020.01, 2000.0, 2000.0},    // just above
        {1979.99, 2000.0, 2000.0},    // just below
        {2019.99, 2000.0, 2019.99},   // just within
        {nan, 2000.0, 2000.0},        // not a number
        {inf, 2000.0, 2000.0},
        {-2000.0, 2000.0, 2000.0},
        {0.0, 2000.0, 2000.0},
        {2000.0, nan, 2000.0},        // no usable counter rate
        {2000.0, inf, 2000.0},
        {2695.95, 2695.94, 2695.95},  // agree: the read rate stands
        {2700.0, 2680.0, 2700.0},     // within 1 %
        {800.0, 2695.9, 2695.9},      // power-managed core rate
        {3600.0, 2400.0, 2400.0},     // turbo core rate
        {1000.0, 3000.0, 3000.0},     // the fallback
        {2500.0, 0.0, 2500.0},        // no counter rate: keep the read one
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(table_rate_mhz(c.read, c.counter), c.want)
            << c.read << " vs " << c.counter;
}

// x86-64's table is one read a sample, as it has always been; a coarse
// counter's sample lasts a hundred of its resolutions.
TEST(TableSample, LengthenedOnlyWhereTheCounterIsCoarse) {
    struct {
        CounterResolution counter;
        double min_sample_cycles;
    } cases[] = {
        {{27, 27}, 0},     // x86-64's time-stamp counter
        {{62, 0}, 6200},   // qemu's: 62.5 a microsecond
        {{1, 0}, 100},     // a 25 MHz generic timer
        {{1, 12}, 0},      // a 1 GHz one, moving at every reading
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(table_min_sample_cycles(c.counter), c.min_sample_cycles)
            << c.counter.step_cycles << " " << c.counter.pair_cycles;
}

TEST(TableRate, MeasuredRateWinsOverASlowCpuinfo) {
    testing::internal::CaptureStderr();
    double read = core_mhz_path(TALVOREN_FIXTURES "/cpuinfo-800", 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_DOUBLE_EQ(read, 800.0);
    double counter = tsc_mhz();
    // Faster (x86-64's time-stamp counter) or slower (aarch64's generic
    // timer), it disagrees with the file.
    ASSERT_GT(std::fabs(counter - read), 0.01 * read)
        << "this machine's counter runs at the fixture's rate";
    EXPECT_DOUBLE_EQ(table_rate_mhz(read, counter), counter);
}

}  // namespace
