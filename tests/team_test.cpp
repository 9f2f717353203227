// The thread team for real (two pinned threads): every thread reads its
// pieces and the sum says so, a team's samples are its own window's count,
// a stop discards the measurement it cuts, a thread that cannot be started
// is a message and no thread left behind; the window credits only pieces
// inside it; the grid loop keeps only whole measurements; every load is
// credited.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernels/chase.h"
#include "kernels/kernel_table.h"
#include "measure/measure.h"
#include "sweep/schedule/passes.h"
#include "sweep/team/team.h"
#include "sweep/machine/topology.h"
#include "sweep/team/window.h"
#include "talvoren/fcyc2.h"

namespace {

constexpr std::int64_t kib = 1024;

// Two CPUs this process may use, or none, with this machine loaded into
// *topology.
std::vector<int> two_cpus(Topology *topology) {
    EXPECT_EQ(topology_load(nullptr, topology), "");
    std::vector<int> cpus;
    for (int cpu : topology_allowed_cpus(*topology))
        if (cpus.size() < 2) cpus.push_back(cpu);
    return cpus.size() == 2 ? cpus : std::vector<int>{};
}

long threads_running() {
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
}

// Element i of every working set is i, and these cells read all of them:
// reads of 0 + 1 + ... + (elems - 1), modulo 2^32.
std::uint32_t whole_set_sum(int threads, int reads, std::int64_t elems) {
    std::uint64_t one = static_cast<std::uint64_t>(elems) * (elems - 1) / 2;
    return static_cast<std::uint32_t>(one * threads * reads);
}

// What a thread's pieces of the layout sum to, modulo 2^32, when the cell
// reads every element: piece k reads part k % parts, whose elements are
// part * n to part * n + n - 1 for parts of n elements.
std::uint32_t pieces_sum(const WindowLayout &l, std::int64_t elems,
                         std::int64_t pieces) {
    const std::uint64_t n = static_cast<std::uint64_t>(elems / l.parts);
    std::uint64_t sum = 0;
    for (std::int64_t k = 0; k < pieces; ++k) {
        std::uint64_t first = static_cast<std::uint64_t>(k % l.parts) * n;
        sum += static_cast<std::uint64_t>(l.passes) *
               (n * first + n * (n - 1) / 2);
    }
    return static_cast<std::uint32_t>(sum);
}

// The layout of the scalar read's cell, one pass a sample for one thread.
WindowLayout read_layout(int threads, std::int64_t size, int stride) {
    return window_layout(
        threads, size, pass_bytes(default_kernel(), size / elem_bytes, stride),
        1);
}

double read_piece_bytes(const WindowLayout &l, std::int64_t size, int stride) {
    return team_piece_bytes(default_kernel(), l, size / elem_bytes / l.parts,
                            stride);
}

TEST(TeamOfTwo, EveryThreadReadsItsPiecesAndTheSumWraps) {
    Topology topology;
    std::vector<int> cpus = two_cpus(&topology);
    if (cpus.empty()) GTEST_SKIP() << "needs two usable CPUs";
    struct {
        std::int64_t size;
        int stride;
    } cells[] = {
        {4096 * kib, 1},  // 16 parts, each summing past INT_MAX
        {256 * kib, 1},
        {16 * kib, 4096},  // past a quarter of the set: all one by one
    };
    // Two threads, then one: nothing of the larger team's sums stays, and
    // one thread makes one read of the whole set, as the table does.
    for (int threads : {2, 1}) {
        Team team;
        ASSERT_EQ(team_start(team, topology,
                             {cpus.begin(), cpus.begin() + threads}, 4096 * kib),
                  "");
        for (const auto &c : cells) {
            std::int64_t elems = c.size / elem_bytes;
            WindowLayout l = read_layout(threads, c.size, c.stride);
            team_set_cell(team, elems, c.stride, 1);
            for (int sample = 0; sample < 3; ++sample) {
                std::uint32_t sum = static_cast<std::uint32_t>(team_sample(team));
                if (threads == 1) {
                    EXPECT_EQ(sum, whole_set_sum(1, 1, elems));
                    continue;
                }
                std::vector<std::int64_t> read = team_pieces_read(team);
                ASSERT_EQ(read.size(), 2u);
                EXPECT_EQ(sum, static_cast<std::uint32_t>(
                                   pieces_sum(l, elems, read[0]) +
                                   pieces_sum(l, elems, read[1])))
                    << c.size << " at stride " << c.stride;
                // The window closes when a thread has read all its pieces.
                EXPECT_EQ(std::max(read[0], read[1]), l.pieces);
                // It never credits a piece that was not read.
                WindowCredit w = team_last_window(team);
                EXPECT_LE(w.bytes, (read[0] + read[1]) *
                                       read_piece_bytes(l, c.size, c.stride));
            }
        }
        team_stop(team);
    }
}

// Every kernel this CPU runs, on a team of two fresh working sets (element
// i is i): a piece is the kernel's passes over a part, so the sample's sum
// is each thread's pieces times what the kernel returns for those passes
// over a copy of the set, and the window credits no more than was run.
TEST(TeamOfTwo, RunsEveryKernelInItsPieces) {
    Topology topology;
    std::vector<int> cpus = two_cpus(&topology);
    if (cpus.empty()) GTEST_SKIP() << "needs two usable CPUs";
    const std::int64_t elems = 16 * kib / elem_bytes;
    const int stride = 3;
    alignas(cache_line_bytes) static std::int64_t copy[16 * kib / elem_bytes];
    for (const Kernel &k : kernel_list()) {
        // A chase needs its chain and is never cut into pieces.
        if (!cpu_has(k.feature) || k.measures == Measures::latency) continue;
        Team team;
        ASSERT_EQ(team_start(team, topology, cpus, 16 * kib), "");
        team_set_kernel(team, &k);
        team_set_cell(team, elems, stride, kernel_passes_per_sample(k, elems, stride));
        std::uint32_t sum = static_cast<std::uint32_t>(team_sample(team));
        std::vector<std::int64_t> read = team_pieces_read(team);
        WindowCredit w = team_last_window(team);
        team_set_kernel(team, &default_kernel());
        team_stop(team);

        WindowLayout l = window_layout(2, elems * elem_bytes,
                                       pass_bytes(k, elems, stride), 1);
        for (std::int64_t i = 0; i < elems; ++i) copy[i] = i;
        std::uint32_t piece = static_cast<std::uint32_t>(
            k.run(copy, elems, stride, l.passes));
        EXPECT_EQ(sum, static_cast<std::uint32_t>((read[0] + read[1]) * piece))
            << k.name;
        EXPECT_GT(w.bytes, 0) << k.name;
        EXPECT_LE(w.bytes, (read[0] + read[1]) *
                               team_piece_bytes(k, l, elems, stride))
            << k.name;
    }
}

TEST(TeamOfTwo, ATeamCountsItsOwnWindowAndAStopDiscardsIt) {
    Topology topology;
    std::vector<int> cpus = two_cpus(&topology);
    if (cpus.empty()) GTEST_SKIP() << "needs two usable CPUs";
    Team team;
    ASSERT_EQ(team_start(team, topology, cpus, 64 * kib), "");
    team_set_cell(team, 64 * kib / elem_bytes, 1, 1);
    Measurement whole = team_measure(team);
    EXPECT_FALSE(whole.cut_short);
    EXPECT_GE(whole.samples, 3);
    // Each sample's count is the team's own, not the counter around it.
    ASSERT_GT(samplecount, 0);
    EXPECT_EQ(samples[samplecount - 1], team_window_cycles(team));
    EXPECT_EQ(team_window_cycles(team),
              window_sample_cycles(team_last_window(team),
                                   team_credited_bytes(default_kernel(), 2, 1,
                                                       64 * kib, 1)));
    team_cancel(team);
    EXPECT_EQ(team_sample(team), 0);
    EXPECT_TRUE(team_measure(team).cut_short);
    team_stop(team);

    ASSERT_EQ(team_start(team, topology, cpus, 64 * kib), "");
    EXPECT_FALSE(team_cancelled(team));
    team_set_cell(team, 64 * kib / elem_bytes, 1, 1);
    EXPECT_NE(team_sample(team), 0);
    team_stop(team);
}

TEST(TeamOfTwo, AThreadThatCannotStartIsAProblemAndLeavesNoThread) {
    Topology topology;
    std::vector<int> cpus = two_cpus(&topology);
    if (cpus.empty()) GTEST_SKIP() << "needs two usable CPUs";
    pthread_attr_t saved, impossible;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    ASSERT_EQ(pthread_attr_init(&impossible), 0);
    // A stack larger than the address space: no new thread can have one.
    ASSERT_EQ(pthread_attr_setstacksize(&impossible, std::size_t{1} << 50), 0);
    ASSERT_EQ(pthread_setattr_default_np(&impossible), 0);
    long before = threads_running();
    Team team;
    std::string problem = team_start(team, topology, cpus, 16 * kib);
    long after = threads_running();
    ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
    pthread_attr_destroy(&impossible);
    pthread_attr_destroy(&saved);

    EXPECT_EQ(problem, "cannot start a thread for CPU " +
                           std::to_string(cpus[1]) + ": " +
                           std::strerror(EAGAIN));
    EXPECT_EQ(after, before);
    // Nothing of the failed team is left: a new one starts and reads.
    ASSERT_EQ(team_start(team, topology, cpus, 16 * kib), "");
    team_set_cell(team, 16 * kib / elem_bytes, 1, 1);
    std::uint32_t sum = static_cast<std::uint32_t>(team_sample(team));
    std::vector<std::int64_t> read = team_pieces_read(team);
    WindowLayout l = read_layout(2, 16 * kib, 1);
    EXPECT_EQ(sum, static_cast<std::uint32_t>(
                       pieces_sum(l, 16 * kib / elem_bytes, read[0]) +
                       pieces_sum(l, 16 * kib / elem_bytes, read[1])));
    team_stop(team);
}

// The slots' links as offsets from the working set's start, slot by slot:
// what a chain of the cell's size, order and seed holds.
std::vector<std::int64_t> chain_offsets(const std::int64_t *base,
                                        std::int64_t bytes, int stride) {
    std::vector<std::int64_t> offsets;
    const auto start = reinterpret_cast<std::intptr_t>(base);
    for (std::int64_t s = 0; s < chain_slots(bytes, stride); ++s)
        offsets.push_back(base[s * stride] - start);
    return offsets;
}

TEST(TeamChase, EveryCellChasesAChainOfItsOwnSizeOrderAndSeed) {
    Topology topology;
    ASSERT_EQ(topology_load(nullptr, &topology), "");
    Team team;
    ASSERT_EQ(team_start(team, topology,
                         {*topology_thread_cpus(topology).begin()}, 64 * kib),
              "");
    team_set_kernel(team, kernel_named("chase"));
    const std::int64_t *set = team_working_set(team, 0);
    const int stride = 8;
    struct {
        ChaseOrder order;
        std::uint64_t seed;
        std::int64_t bytes;
    } cells[] = {{ChaseOrder::random, 1, 64 * kib},
                 {ChaseOrder::random, 7, 64 * kib},
                 {ChaseOrder::sequential, 7, 16 * kib},
                 {ChaseOrder::random, 7, 4 * kib}};
    for (const auto &c : cells) {
        team_set_chain(team, c.order, c.seed);
        team_set_cell(team, c.bytes / elem_bytes, stride, 1);
        team_sample(team);  // builds the cell's chain, then chases it
        std::vector<std::int64_t> fresh(static_cast<std::size_t>(c.bytes / elem_bytes));
        chain_write(fresh.data(), c.bytes, stride, c.order, c.seed);
        EXPECT_EQ(chain_offsets(set, c.bytes, stride),
                  chain_offsets(fresh.data(), c.bytes, stride))
            << c.bytes << " bytes, seed " << c.seed;
    }
    team_stop(team);
}

TEST(TeamCredit, EveryLoadOfEveryPiece) {
    struct {
        std::int64_t size;
        int threads, stride;
        double bytes;
    } cases[] = {
        // One thread: every load of one read of the whole set.
        {16 * kib, 1, 4096, 16384},  // all 2048 elements one by one
        {4 * kib, 1, 129, 4096},     // 512 elements, less than one step
        {4 * kib, 1, 127, 8 * 8},    // one step of four, the last 4 alone
        {4 * kib, 1, 1, 4096},
        {16 * kib, 1, 2, 8 * (4 * 255 + 8)},  // 255 steps, the last 8 alone
        // Teams: 64 pieces a thread, each loading 1 MiB or just more.
        {16 * kib, 2, 1, 2 * 64 * 64 * 16384.0},  // 64 reads a piece
        // 8224 bytes a read (255 steps, the last 8): 128 reads reach 1 MiB.
        {16 * kib, 2, 2, 2 * 64 * 128 * 8224.0},
        // 349568 bytes a read (10922 steps of 12, the last 8): three reads
        // of the one part.
        {1024 * kib, 3, 3, 3 * 64 * 3 * 349568.0},
        // Past a core's own caches: 512 parts of 256 KiB, one piece each.
        {128 * 1024 * kib, 2, 1, 2 * 512 * 256 * 1024.0},
        {2048 * kib, 2, 1, 2 * 64 * 256 * 1024.0},  // 8 parts, each 8 times
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(
            team_credited_bytes(default_kernel(), c.threads, 1, c.size,
                                c.stride),
            c.bytes)
            << c.size << " x " << c.threads << " at stride " << c.stride;
}

TEST(WindowLayout, OnePieceForOneThreadAndTheWholeSetForATeam) {
    constexpr std::int64_t mib = 1024 * kib;
    struct {
        int threads;
        std::int64_t set_bytes, pass_bytes;
        int reads;  // one thread's
        WindowLayout layout;
    } cases[] = {
        {1, 16 * kib, 16 * kib, 1, {1, 1, 1}},  // the table's measurement
        {1, 16 * kib, 16 * kib, 64, {64, 1, 1}},
        {1, 1024 * mib, 1024 * mib, 1, {1, 1, 1}},
        // A team in a core's own caches: passes until a piece moves 1 MiB.
        {2, 16 * kib, 16 * kib, 64, {64, 1, 64}},  // a team's own reads
        {15, 16 * kib, 1000, 1, {1049, 1, 64}},  // a long stride, rounded up
        {15, 256 * kib, 256 * kib, 1, {4, 1, 64}},
        {2, mib, 1023 * kib, 1, {2, 1, 64}},
        {2, mib, mib, 1, {1, 1, 64}},
        // Past them: parts of 256 KiB, or passes until a piece moves it.
        {2, 2 * mib, 2 * mib, 1, {1, 8, 64}},
        {2, 4 * mib, 255 * kib, 1, {2, 1, 64}},
        {2, 64 * mib, 64 * mib, 1, {1, 256, 256}},  // every part once
    };
    for (const auto &c : cases) {
        WindowLayout l =
            window_layout(c.threads, c.set_bytes, c.pass_bytes, c.reads);
        EXPECT_EQ(l.passes, c.layout.passes) << c.threads << " x " << c.pass_bytes;
        EXPECT_EQ(l.parts, c.layout.parts) << c.threads << " x " << c.pass_bytes;
        EXPECT_EQ(l.pieces, c.layout.pieces)
            << c.threads << " x " << c.pass_bytes;
    }
}

// Counter readings of a thread: where its first piece began, then where
// each ended.
using Marks = std::vector<std::uint64_t>;

WindowCredit credit_of(std::uint64_t start, const std::vector<Marks> &runs) {
    std::vector<std::span<const std::uint64_t>> marks(runs.begin(), runs.end());
    return window_credit(start, marks, 100.0);
}

TEST(Window, CreditsOnlyPiecesInsideTheWindowAllThreadsReadIn) {
    // Pieces of 100 bytes, the window opening at 1000.
    struct {
        const char *what;
        std::vector<Marks> runs;
        double cycles, bytes;
    } cases[] = {
        {"together", {{1000, 1100, 1200, 1300}, {1000, 1100, 1200, 1300}},
         300, 600},
        // Reading alone after the other stopped is not credited: 6 + 2
        // pieces in 600 cycles, where each thread's own rate would add up
        // to two pieces per 100 cycles.
        {"a late starter",
         {{1000, 1100, 1200, 1300, 1400, 1500, 1600},
          {1350, 1450, 1550, 1650, 1750}},
         600, 800},
        // The window ends with the first thread to stop: 2 + 4 pieces.
        {"an early finisher",
         {{1000, 1100, 1200}, {1000, 1050, 1100, 1150, 1200, 1250, 1300}},
         200, 600},
        // A piece that stalled past the window's end is not credited.
        {"a stalled thread",
         {{1000, 1100, 1200, 1300, 1400, 1500, 1600}, {1000, 1100, 1900}},
         600, 700},
        // Nor one that began before the window opened.
        {"an early start", {{900, 1100, 1200}, {1000, 1100, 1200}}, 200, 300},
        // A thread that read nothing neither closes the window nor adds.
        {"a thread with no piece", {{1000, 1100, 1200}, {1150}}, 200, 200},
        {"no piece at all", {{1000}, {}}, 0, 0},
        {"every piece before the start", {{500, 600, 700}, {800, 900}}, 0, 0},
    };
    for (const auto &c : cases) {
        WindowCredit w = credit_of(1000, c.runs);
        EXPECT_EQ(w.cycles, c.cycles) << c.what;
        EXPECT_EQ(w.bytes, c.bytes) << c.what;
    }
}

TEST(Window, ByOwnCountersEachThreadsRateOverItsOwnTime) {
    // Pieces of 100 bytes; counters that disagree, so no reading is set
    // against another thread's: a thread 10^6 cycles ahead counts alike.
    struct {
        const char *what;
        std::vector<Marks> runs;
        double cycles, bytes;
    } cases[] = {
        {"together", {{1000, 1100, 1200, 1300}, {1000, 1100, 1200, 1300}},
         300, 600},
        {"a counter far ahead",
         {{1000, 1100, 1200, 1300}, {1001000, 1001050, 1001100, 1001150}},
         150, 450},
        {"a thread with no piece", {{1000, 1100, 1200}, {1150}}, 200, 200},
        {"no piece at all", {{1000}, {}}, 0, 0},
    };
    for (const auto &c : cases) {
        std::vector<std::span<const std::uint64_t>> marks(c.runs.begin(),
                                                          c.runs.end());
        WindowCredit w = own_counter_credit(marks, 100.0);
        EXPECT_EQ(w.cycles, c.cycles) << c.what;
        EXPECT_EQ(w.bytes, c.bytes) << c.what;
    }
}

TEST(TeamOfTwo, ByOwnCountersATeamStillCountsItsPieces) {
    Topology topology;
    std::vector<int> cpus = two_cpus(&topology);
    if (cpus.empty()) GTEST_SKIP() << "needs two usable CPUs";
    Team team;
    ASSERT_EQ(team_start(team, topology, cpus, 64 * kib), "");
    team_use_own_counters(team, true);
    team_set_cell(team, 64 * kib / elem_bytes, 1, 1);
    Measurement m = team_measure(team);
    team_use_own_counters(team, false);
    team_stop(team);
    EXPECT_FALSE(m.cut_short);
    EXPECT_TRUE(std::isfinite(m.min_cycles));
    EXPECT_GT(m.min_cycles, 0);
    // The threads read pieces from their common start, and the credit is
    // their own rates' sum.
    std::int64_t pieces = 0;
    for (std::int64_t p : team_pieces_read(team)) pieces += p;
    EXPECT_GT(pieces, 0);
    EXPECT_GT(team_last_window(team).bytes, 0);
}

TEST(Window, ASamplesCountIsTheNominalBytesAtTheWindowsRate) {
    EXPECT_DOUBLE_EQ(window_sample_cycles({600, 800}, 1200), 900);
    EXPECT_DOUBLE_EQ(window_sample_cycles({600, 1200}, 1200), 600);
    // Nothing credited: never the fastest sample.
    EXPECT_TRUE(std::isinf(window_sample_cycles({600, 0}, 1200)));
    EXPECT_TRUE(std::isinf(window_sample_cycles({}, 1200)));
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
            EXPECT_DOUBLE_EQ(s.cells[k].mb_s, c.medians[k])
                << "cut at " << c.cut_at << ", cell " << k;
        }
    }
}

}  // namespace
