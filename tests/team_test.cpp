// The thread team for real (two pinned threads): every thread reads its
// share and the sum says so, a stop discards the measurement it cuts, a
// thread that cannot be started is a message and no thread left behind;
// the grid loop keeps only whole measurements; every load is credited.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "measure/measure.h"
#include "sweep/passes.h"
#include "sweep/team.h"
#include "sweep/topology.h"

namespace {

constexpr std::int64_t kib = 1024;

struct Machine : testing::Environment {
    void SetUp() override { ASSERT_EQ(topology_load(nullptr), ""); }
};
const auto *machine = testing::AddGlobalTestEnvironment(new Machine);

// Two CPUs this process may use, or none.
std::vector<int> two_cpus() {
    std::vector<int> cpus;
    for (int cpu : topology_allowed_cpus())
        if (cpus.size() < 2) cpus.push_back(cpu);
    return cpus.size() == 2 ? cpus : std::vector<int>{};
}

long threads_running() {
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
}

// Element i of every working set is i, and these cells read all of them:
// reads per thread of 0 + 1 + ... + (elems - 1), modulo 2^32.
std::uint32_t whole_set_sum(int threads, int reads, std::int64_t elems) {
    std::uint64_t one = static_cast<std::uint64_t>(elems) * (elems - 1) / 2;
    return static_cast<std::uint32_t>(one * threads * reads);
}

TEST(TeamOfTwo, EveryThreadReadsItsShareAndTheSumWraps) {
    std::vector<int> cpus = two_cpus();
    if (cpus.empty()) GTEST_SKIP() << "needs two usable CPUs";
    struct {
        std::int64_t size;
        int stride;
    } cells[] = {
        {512 * kib, 1},  // two reads a thread, each just below INT_MAX
        {256 * kib, 1},
        {16 * kib, 4096},  // past a quarter of the set: all one by one
    };
    // Two threads, then one: nothing of the larger team's sums stays.
    for (int threads : {2, 1}) {
        ASSERT_EQ(team_start({cpus.begin(), cpus.begin() + threads},
                             512 * kib),
                  "");
        for (const auto &c : cells) {
            int reads = reads_per_sample(c.size, threads);
            std::int64_t elems = c.size / elem_bytes;
            team_set_cell(elems, c.stride, reads);
            for (int sample = 0; sample < 3; ++sample)
                EXPECT_EQ(static_cast<std::uint32_t>(team_sample(0, 0)),
                          whole_set_sum(threads, reads, elems))
                    << threads << " threads, " << c.size << " at stride "
                    << c.stride;
        }
        team_stop();
    }
}

TEST(TeamOfTwo, AStopDiscardsTheMeasurementAndAStartClearsIt) {
    std::vector<int> cpus = two_cpus();
    if (cpus.empty()) GTEST_SKIP() << "needs two usable CPUs";
    ASSERT_EQ(team_start(cpus, 64 * kib), "");
    team_set_cell(64 * kib / elem_bytes, 1, reads_per_sample(64 * kib, 2));
    Measurement whole = measure(team_sample, 0, 0, team_cancelled);
    EXPECT_FALSE(whole.cut_short);
    EXPECT_GE(whole.samples, 3);
    team_cancel();
    EXPECT_EQ(team_sample(0, 0), 0);
    EXPECT_TRUE(measure(team_sample, 0, 0, team_cancelled).cut_short);
    team_stop();

    ASSERT_EQ(team_start(cpus, 64 * kib), "");
    EXPECT_FALSE(team_cancelled());
    team_set_cell(64 * kib / elem_bytes, 1, 1);
    EXPECT_EQ(static_cast<std::uint32_t>(team_sample(0, 0)),
              whole_set_sum(2, 1, 64 * kib / elem_bytes));
    team_stop();
}

TEST(TeamOfTwo, AThreadThatCannotStartIsAProblemAndLeavesNoThread) {
    std::vector<int> cpus = two_cpus();
    if (cpus.empty()) GTEST_SKIP() << "needs two usable CPUs";
    pthread_attr_t saved, impossible;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    ASSERT_EQ(pthread_attr_init(&impossible), 0);
    // A stack larger than the address space: no new thread can have one.
    ASSERT_EQ(pthread_attr_setstacksize(&impossible, std::size_t{1} << 50), 0);
    ASSERT_EQ(pthread_setattr_default_np(&impossible), 0);
    long before = threads_running();
    std::string problem = team_start(cpus, 16 * kib);
    long after = threads_running();
    ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
    pthread_attr_destroy(&impossible);
    pthread_attr_destroy(&saved);

    EXPECT_EQ(problem, "cannot start a thread for CPU " +
                           std::to_string(cpus[1]) + ": " +
                           std::strerror(EAGAIN));
    EXPECT_EQ(after, before);
    // Nothing of the failed team is left: a new one starts and reads.
    ASSERT_EQ(team_start(cpus, 16 * kib), "");
    team_set_cell(16 * kib / elem_bytes, 1, 1);
    EXPECT_EQ(static_cast<std::uint32_t>(team_sample(0, 0)),
              whole_set_sum(2, 1, 16 * kib / elem_bytes));
    team_stop();
}

TEST(TeamCredit, EveryLoadOfTheKernel) {
    struct {
        std::int64_t size;
        int threads, stride;
        double bytes;
    } cases[] = {
        {16 * kib, 1, 4096, 16384},  // all 2048 elements one by one
        {4 * kib, 1, 129, 4096},     // 512 elements, less than one step
        {4 * kib, 1, 127, 8 * 8},    // one step of four, the last 4 alone
        {4 * kib, 1, 1, 4096},
        {16 * kib, 1, 2, 8 * (4 * 255 + 8)},  // 255 steps, the last 8 alone
        {16 * kib, 2, 682, 2 * 64 * 16384},   // 64 reads a thread, all loads
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(
            team_credited_bytes(default_kernel(), c.threads,
                                reads_per_sample(c.size, c.threads), c.size,
                                c.stride),
            c.bytes)
            << c.size << " x " << c.threads << " at stride " << c.stride;
}

// A grid loop whose measurement is cut short at one call: whatever was
// measured before stays, the cut one is not kept, nothing comes after.
struct Cut {
    int at = 0, calls = 0;

    SweepHooks hooks() {
        SweepHooks h;
        h.measure = [this](std::int64_t, int) -> std::optional<Pass> {
            if (++calls == at) return std::nullopt;
            Pass p;
            p.mb_s = 1000.0 * calls;
            p.min_cycles = 100.0;
            p.samples = 3;
            p.converged = true;
            return p;
        };
        return h;
    }
};

TEST(Passes, AMeasurementCutShortIsNotKept) {
    struct {
        int repeat, cut_at;
        std::vector<std::size_t> passes;  // kept per cell
        std::vector<double> medians;
    } cases[] = {
        {1, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},        // the first cell: nothing
        {1, 3, {1, 1, 0, 0}, {1000, 2000, 0, 0}},  // cells before it stay
        // The second pass's third cell: its first pass stays.
        {2, 7, {2, 2, 1, 1}, {3000, 4000, 3000, 4000}},
    };
    for (const auto &c : cases) {
        Surface s = make_surface(1, {8 * kib, 4 * kib}, {1, 2});
        Cut cut;
        cut.at = c.cut_at;
        EXPECT_FALSE(run_surface(&s, PassPlan{c.repeat, 3, 0.05, false},
                                 cut.hooks()));
        EXPECT_EQ(cut.calls, c.cut_at);
        for (std::size_t k = 0; k < s.cells.size(); ++k) {
            EXPECT_EQ(s.cells[k].passes.size(), c.passes[k])
                << "cut at " << c.cut_at << ", cell " << k;
            EXPECT_DOUBLE_EQ(s.cells[k].median_mb_s, c.medians[k])
                << "cut at " << c.cut_at << ", cell " << k;
        }
    }
}

}  // namespace
