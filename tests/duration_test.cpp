// Passes spread over time and a bounded time per cell, without a
// measurement: the rounds under a duration through a fake measurement and
// a fake clock, the figure reported from many passes, cells with two
// speeds, and the run's estimated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernels/read_kernel.h"
#include "sweep/schedule/estimate.h"
#include "sweep/report/formats.h"
#include "sweep/schedule/passes.h"
#include "sweep/schedule/plan.h"
#include "sweep/report/progress.h"
#include "sweep/schedule/rounds.h"
#include "sweep/team/solo.h"
#include "sweep/team/team.h"
#include "sweep/machine/topology.h"
#include "sweep/model/statistics.h"
#include "toolkit/internal.h"

namespace {

using Key = std::pair<std::int64_t, int>;

// A fake measurement on a fake clock: each measurement of a cell takes
// the seconds its cost says and reads the same figure.
struct Clocked {
    double now = 0;
    std::map<Key, double> cost_seconds;  // default one second
    std::vector<Key> order;
    std::vector<std::string> phases;
    bool disagree = false;  // each pass of a cell half again the last

    SweepHooks hooks() {
        SweepHooks h;
        h.measure = [this](std::int64_t size, int stride) {
            Key key{size, stride};
            int seen = static_cast<int>(std::count(order.begin(), order.end(), key));
            order.push_back(key);
            auto c = cost_seconds.find(key);
            now += c == cost_seconds.end() ? 1.0 : c->second;
            Pass p;
            p.mb_s = disagree ? 1000.0 * (1 + 0.5 * seen) : 1000.0;
            p.samples = 3;
            p.converged = true;
            return std::optional<Pass>(p);
        };
        h.now_seconds = [this] { return now; };
        h.progress = [this](long long, long long, const std::string &phase,
                            std::int64_t, int) { phases.push_back(phase); };
        return h;
    }
};

std::pair<std::size_t, std::size_t> passes_range(const Surface &s) {
    std::size_t lo = s.cells[0].passes.size(), hi = lo;
    for (const Cell &c : s.cells) {
        lo = std::min(lo, c.passes.size());
        hi = std::max(hi, c.passes.size());
    }
    return {lo, hi};
}

TEST(Rounds, PassesStopAtTheDurationAndNeverBeforeTheRepeat) {
    // Four cells of a second each: a round takes 4 s.
    struct Case {
        int repeat;
        double duration;
        std::size_t least, most;  // passes per cell
        double seconds;           // the passes took
    } cases[] = {
        {1, 10, 2, 3, 10},   // two rounds, then the first two cells again
        {1, 8, 2, 2, 8},     // two whole rounds end right at it
        {1, 8.5, 2, 3, 9},   // the cell begun before it is measured
        {3, 5, 3, 3, 12},    // never fewer than --repeat
        {1, 3, 1, 1, 4},     // a grid slower than the duration: --repeat
        {2, 3, 2, 2, 8},
        {2, 0, 2, 2, 8},     // no duration: --repeat alone
    };
    for (const Case &c : cases) {
        Surface s = make_surface(1, {8192, 4096}, {1, 2});
        Clocked fake;
        PassPlan plan{c.repeat, 3 * c.repeat, 0.05, false, c.duration};
        ASSERT_TRUE(run_surface(&s, plan, fake.hooks()));
        auto [least, most] = passes_range(s);
        EXPECT_EQ(least, c.least) << c.repeat << " " << c.duration;
        EXPECT_EQ(most, c.most) << c.repeat << " " << c.duration;
        EXPECT_DOUBLE_EQ(s.seconds, c.seconds) << c.repeat << " " << c.duration;
        EXPECT_EQ(s.rounds, static_cast<int>(c.most))
            << c.repeat << " " << c.duration;
        // Every round is the grid in its order, so the passes of every
        // cell are spread over the whole time.
        const std::vector<Key> grid = {
            {8192, 1}, {8192, 2}, {4096, 1}, {4096, 2}};
        for (std::size_t k = 0; k < fake.order.size(); ++k)
            EXPECT_EQ(fake.order[k], grid[k % grid.size()]) << k;
    }
}

TEST(Rounds, EveryCellGetsTheSamePassesWithinOneWhateverTheDuration) {
    for (double duration = 0.5; duration <= 40; duration += 0.75) {
        Surface s = make_surface(1, {1 << 20, 8192, 4096}, {1, 3, 8});
        Clocked fake;
        fake.cost_seconds[{1 << 20, 1}] = 2.5;  // a slow cell
        ASSERT_TRUE(run_surface(&s, PassPlan{2, 6, 0.05, false, duration},
                                fake.hooks()));
        auto [least, most] = passes_range(s);
        EXPECT_LE(most - least, 1u) << duration;
        EXPECT_GE(least, 2u) << duration;
        EXPECT_GE(fake.now, duration) << duration;
        // The last measurement began before the duration had passed, or
        // belonged to the passes --repeat asks for.
        if (most > 2) {
            EXPECT_LT(fake.now - 2.5, duration) << duration;
        }
    }
}

TEST(Rounds, TheProgressLineShowsTheRoundAndTheTimeLeft) {
    Surface s = make_surface(1, {8192, 4096}, {1, 2});
    Clocked fake;
    ASSERT_TRUE(run_surface(&s, PassPlan{1, 3, 0.05, false, 30},
                            fake.hooks()));
    ASSERT_GE(fake.phases.size(), 6u);
    EXPECT_EQ(fake.phases[0], "round 1");
    EXPECT_EQ(fake.phases[5], "round 2");
    EXPECT_EQ(fake.phases.back(), "round 8");
    EXPECT_EQ(round_phase(1, 3, 0), "pass 2/3");
    // Under a duration one time left, the run's, and a count of cells
    // that only grows, whatever the plan of the moment says.
    struct {
        long long done, planned;
        double elapsed;
        std::string line;
    } lines[] = {
        {28, 28, 2, "28 cells  x  0:02 elapsed  ~0:28 left"},
        {2366, 9338, 14, "2366 cells  x  0:14 elapsed  ~0:16 left"},
        {7826, 7826, 31, "7826 cells  x  0:31 elapsed  ~0:00 left"},
    };
    for (const auto &l : lines)
        EXPECT_EQ(progress_line(l.done, l.planned, "x", l.elapsed, 30), l.line);
    EXPECT_EQ(progress_line(10, 40, "x", 5), "10/40 cells  x  0:05 elapsed  ~0:15 left");
    // Rounds a run expects from those so far: at least the repeat.
    EXPECT_EQ(expected_rounds(3, 30, 4), 8);
    EXPECT_EQ(expected_rounds(3, 30, 15), 3);
    EXPECT_EQ(expected_rounds(3, 0, 4), 3);
}

TEST(Estimate, CountsTheGridLoopsMeasurementsAsItMakesThem) {
    struct Case {
        int repeat, max_repeat;
        double duration;
    } cases[] = {{1, 3, 0}, {3, 9, 0}, {2, 7, 0}, {1, 3, 10}, {1, 3, 8.6},
                 {2, 6, 3}, {3, 4, 30}, {1, 3, 100}};
    const std::vector<std::int64_t> sizes = {1 << 20, 8192, 4096};
    const std::vector<int> strides = {1, 8};
    for (const Case &c : cases)
        for (bool remeasured : {false, true}) {
            Clocked fake;
            fake.disagree = remeasured;
            fake.cost_seconds[{1 << 20, 1}] = 2.5;
            fake.cost_seconds[{4096, 8}] = 0.25;
            const PassPlan plan{c.repeat, c.max_repeat, 0.05, false,
                                c.duration};
            Surface s = make_surface(1, sizes, strides);
            ASSERT_TRUE(run_surface(&s, plan, fake.hooks()));
            const CellSeconds cost = [&fake](std::int64_t size, int stride) {
                auto found = fake.cost_seconds.find({size, stride});
                return found == fake.cost_seconds.end() ? 1.0 : found->second;
            };
            EXPECT_DOUBLE_EQ(
                surface_seconds(sizes, strides, plan, cost, remeasured),
                fake.now)
                << c.repeat << " " << c.max_repeat << " " << c.duration << " "
                << remeasured;
        }
}

TEST(Estimate, AModelledCellKeepsItsLimitAndTheBestCount) {
    MachineInfo machine;
    machine.caches = {{1, "data", 32 << 10, {{0}}},
                      {2, "unified", 512 << 10, {{0}}},
                      {3, "unified", 32 << 20, {{0, 1, 2, 3}}}};
    const std::int64_t gib = std::int64_t{1} << 30;
    const CellModel unlimited{&machine, 1, 0, true};
    const double whole = modelled_cell_seconds(unlimited, gib, 8);
    // Around the samples: the core clock's reading and the check of the
    // kernel's work, whatever the limit.
    const double around =
        core_clock_reading_seconds + untimed_cell_seconds(unlimited, gib);
    EXPECT_GT(untimed_cell_seconds(unlimited, gib), 0);
    // One 1 GiB sample is a tenth of a second and more, so a limit of a
    // second or more ends within the sample under way and the untimed read.
    for (double limit : {1.0, 4.0, 20.0}) {
        const double bounded =
            modelled_cell_seconds(CellModel{&machine, 1, limit, true}, gib, 8);
        EXPECT_GE(bounded, limit) << limit;
        EXPECT_LE(bounded, limit + 2 * whole / fcyc2_max_samples + around)
            << limit;
    }
    // A limit shorter than three samples still takes them: the untimed read
    // and three samples of two reads each, of the 1001 reads at worst.
    const double tiny =
        modelled_cell_seconds(CellModel{&machine, 1, 1e-6, true}, gib, 8);
    EXPECT_NEAR((tiny - around) / (whole - around),
                (1.0 + 2 * fcyc2_best_count) / (1.0 + 2 * fcyc2_max_samples),
                1e-6);
    // Memory is slower per line than any cache, and a larger working set
    // of the same level takes longer once a sample is one pass over it.
    CellModel typical{&machine, 1, 4, false};
    EXPECT_GT(modelled_cell_seconds(typical, 64 << 20, 8) / (64 << 20),
              modelled_cell_seconds(typical, 16 << 20, 8) / (16 << 20));
    EXPECT_GT(modelled_cell_seconds(typical, 8 << 20, 1),
              modelled_cell_seconds(typical, 4 << 20, 1));
}

// "At most" is rounded up: a run of 20.2 s under a bound of 20.3 s never
// reads as having taken longer than its bound.
TEST(Estimate, AtMostIsPrintedRoundedUp) {
    EXPECT_EQ(estimate_text({1, 20.2, 20.3, 0}), "about 0:20, at most 0:21");
    EXPECT_EQ(estimate_text({1, 59.6, 60.0, 0}), "about 1:00, at most 1:00");
}

// Each kernel is costed by its own figures: a chase by its loads at the
// level's latency, a wide or non-temporal kernel by its own bandwidth,
// not all as the scalar read.
TEST(Estimate, EachKernelIsCostedByItsOwnFigures) {
    MachineInfo machine;
    machine.caches = {{1, "data", 48 << 10, {{0}}},
                      {2, "unified", 1 << 20, {{0}}},
                      {3, "unified", 32 << 20, {{0, 1, 2, 3}}}};
    const auto seconds = [&machine](const char *kernel, std::int64_t size,
                                    int stride) {
        const CellModel m{&machine, 1, 4, false, kernel_named(kernel)};
        return modelled_cell_seconds(m, size, stride);
    };
    struct {
        const char *slower;
        const char *faster;
        std::int64_t size;
        int stride;
        double at_least;  // times slower
    } cases[] = {
        // 2^16 loads of 200 ns against a pass of 8-byte loads.
        {"chase", "read", 256 << 20, 8, 2},
        // Random loads in L3 wait 15 ns each; reads stream.
        {"chase", "read", 4 << 20, 8, 10},
        // A 256-bit read moves a mebibyte in a third of the scalar time.
        {"read", "read-avx2", 16 << 10, 1, 2},
        // Non-temporal stores go to memory whatever the working set.
        {"write-nt", "write-avx2", 16 << 10, 1, 3},
        // A kernel not measured here stands in as the one whose streams
        // do the same: its non-temporal stores as write-nt's.
        {"write-nt-avx512", "write-avx512", 16 << 10, 1, 3},
        {"triad-nt-avx512", "triad-avx512", 16 << 10, 1, 2},
        {"write-nt-neon", "write-neon", 16 << 10, 1, 3},  // on aarch64
        {"copy-nt-sve", "copy-sve", 16 << 10, 1, 2},
    };
    for (const auto &c : cases) {
        if (!kernel_named(c.slower) || !kernel_named(c.faster)) continue;
        EXPECT_GT(seconds(c.slower, c.size, c.stride),
                  c.at_least * seconds(c.faster, c.size, c.stride))
            << c.slower << " " << c.faster << " " << c.size << " s" << c.stride;
    }
}

// A machine of this project's 15 CPUs: private L1 and L2, one L3 shared
// by all.
MachineInfo fifteen_cpus() {
    MachineInfo machine;
    std::set<int> all;
    for (int cpu = 0; cpu < 15; ++cpu) {
        all.insert(cpu);
        machine.pus.push_back({cpu, cpu, 0, 0});
    }
    machine.caches = {{1, "data", 48 << 10, {{0}}},
                      {2, "unified", 1 << 20, {{0}}},
                      {3, "unified", 32 << 20, {all}}};
    return machine;
}

// The machine's load is a value the estimate is given: threads runnable
// beside the run take turns with its own where they outnumber the CPUs,
// the host's steal takes its share, and the others' traffic slows the
// shared levels (the L3, memory) alone, where a set the L3's size reads
// from memory.
TEST(Estimate, TheMachinesLoadSlowsWhatItReaches) {
    const MachineInfo machine = fifteen_cpus();
    const auto seconds = [&machine](std::int64_t size, MachineLoad load) {
        const CellModel m{&machine, 1,     4, false, &default_kernel(),
                          kernel_sample_min_bytes, load};
        return modelled_cell_seconds(m, size, 1);
    };
    const std::int64_t l1 = 16 << 10, l3 = 4 << 20, l3_sized = 32 << 20,
                       memory = 64 << 20;
    struct {
        const char *what;
        std::int64_t size;
        MachineLoad load;
        double least, most;  // times the quiet machine's
    } cases[] = {
        {"a private cache, CPUs to spare", l1, {13, 0}, 1, 1},
        {"an L3 cell, CPUs to spare", l3, {13, 0}, 1, 1},
        {"45 runnable threads on 15 CPUs", l1, {44, 0}, 3, 3},
        {"half the time stolen", l1, {0, 0.5}, 2, 2},
        {"the steal past belief", l1, {0, 1}, 10, 10},
        {"memory, every CPU but the run's busy", memory, {14, 0}, 2.5, 4},
        {"memory, a third of them busy", memory, {5, 0}, 1.3, 2},
        {"an L3-sized set, the machine busy", l3_sized, {14, 0}, 5, 20},
    };
    for (const auto &c : cases) {
        const double times = seconds(c.size, c.load) / seconds(c.size, {});
        EXPECT_GE(times, c.least * (1 - 1e-9)) << c.what;
        EXPECT_LE(times, c.most * (1 + 1e-9)) << c.what;
    }
    // A machine whose CPUs are unknown is taken as quiet: no share of them
    // is busy, none is crowded.
    MachineInfo unknown = machine;
    unknown.pus.clear();
    const CellModel loaded{&unknown, 1,     4, false, &default_kernel(),
                           kernel_sample_min_bytes, {44, 0}};
    EXPECT_EQ(modelled_cell_seconds(loaded, memory, 1),
              modelled_cell_seconds(CellModel{&unknown, 1, 4}, memory, 1));
}

// "At most" holds whatever the machine does: every measurement runs to
// its time limit, however fast its samples would agree, and is measured
// again to the most passes; it is never below "about", at any load.
TEST(Estimate, AtMostIsEveryMeasurementToItsTimeLimit) {
    const MachineInfo machine = fifteen_cpus();
    for (MachineLoad load : {MachineLoad{}, MachineLoad{14, 0},
                             MachineLoad{44, 0.2}})
        for (std::int64_t size : {std::int64_t{16} << 10, std::int64_t{4} << 20,
                                  std::int64_t{1} << 30}) {
            const double limit = 4;
            const CellModel worst{&machine, 1,     limit, true, &default_kernel(),
                                  kernel_sample_min_bytes, load};
            CellModel typical = worst;
            typical.worst = false;
            EXPECT_GE(modelled_cell_seconds(worst, size, 1), limit) << size;
            EXPECT_GE(modelled_cell_seconds(worst, size, 1),
                      modelled_cell_seconds(typical, size, 1))
                << size;
        }
    Plan plan;
    plan.counts = {1, 2};
    plan.kernels = {&default_kernel(), kernel_named("chase")};
    plan.sizes = halving_sizes(64 << 20, 16 << 10);
    SweepOptions options;
    options.strides = {1, 8};
    options.max_size_bytes = 64 << 20;
    options.repeat = 2;
    options.max_repeat = 4;
    double lighter = 0;
    for (MachineLoad load : {MachineLoad{}, MachineLoad{14, 0},
                             MachineLoad{44, 0.2}}) {
        const RunEstimate e = estimate_run(plan, options, machine, load);
        // Every cell of every surface to its limit, four passes each.
        EXPECT_GE(e.worst_seconds, static_cast<double>(e.cells) * 4 *
                                       options.cell_time_seconds);
        EXPECT_GE(e.worst_seconds, e.typical_seconds);
        EXPECT_GT(e.typical_seconds, lighter) << load.other_threads;
        lighter = e.typical_seconds;
    }
}

// Counter cycles of a read credited 4 KiB at 2445 MHz, as the L1-sized
// cell at stride 8: 1032 cycles at 9700 MB/s, 441 at 22700.
double cycles_at(double mb_s) { return 4096 * 2445.0 / mb_s; }

TEST(Figure, TwoSpeedsAreRecognisedAndNoiseIsNot) {
    struct Case {
        const char *what;
        std::vector<double> figures;
        bool two;
        double low, high, low_share, reported;
    } cases[] = {
        {"half at L1, half at L2 speed",
         {9734, 9734, 22713, 9508, 22713, 24049, 9700, 22800}, true, 9717,
         22756.5, 0.5, 9717},
        {"most at the faster",
         {24049, 22713, 9734, 23500, 9734, 22713, 24000, 9508, 23000, 22900},
         true, 9734, 23000, 0.3, 23000},
        {"noise over the whole range", {9000, 10500, 15500, 19000, 24000},
         false, 0, 0, 0, 15500},
        {"one slowed pass is no speed of its own",
         {30000, 30000, 30100, 29900, 30000, 30000, 29000, 21000}, false, 0, 0,
         0, 30000},
        {"too few passes for two", {9700, 22700, 9700}, false, 0, 0, 0, 9700},
        {"groups too close", {100, 101, 100, 101, 115, 116, 115, 116}, false,
         0, 0, 0, 108},
        {"groups as wide as their gap", {9000, 11000, 13000, 22000, 26000,
                                         30000},
         false, 0, 0, 0, 17500},
        {"a mode below a tenth of the passes",
         {100, 100, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200,
          200, 200, 200, 200, 200, 200, 200, 200, 200, 200},
         false, 0, 0, 0, 200},
    };
    for (const Case &c : cases) {
        std::optional<TwoModes> m = two_modes_of(c.figures);
        ASSERT_EQ(m.has_value(), c.two) << c.what;
        if (m) {
            EXPECT_DOUBLE_EQ(m->low, c.low) << c.what;
            EXPECT_DOUBLE_EQ(m->high, c.high) << c.what;
            EXPECT_DOUBLE_EQ(m->low_share, c.low_share) << c.what;
        }
        EXPECT_DOUBLE_EQ(reported_figure_of(c.figures), c.reported) << c.what;
    }
    // Two neighbouring counter steps of a read a few steps long are the
    // counter's resolution, not two speeds; the same figures hundreds of
    // cycles apart are.
    const std::vector<double> steps = {33995, 42320, 33995, 42320,
                                       42320, 33995, 42320, 33995};
    std::vector<double> one_step, far;
    for (double f : steps) {
        one_step.push_back(f < 40000 ? 135 : 108);  // 27 cycles apart
        far.push_back(f < 40000 ? 1350 : 1080);
    }
    EXPECT_FALSE(two_modes_of(steps, one_step).has_value());
    EXPECT_DOUBLE_EQ(reported_figure_of(steps, one_step), (33995 + 42320) / 2.0);
    ASSERT_TRUE(two_modes_of(steps, far).has_value());
    EXPECT_DOUBLE_EQ(reported_figure_of(steps, far), 33995);
}

TEST(Figure, ATwoValuedCellsFiguresAreAllOfTheSpeedItReports) {
    Cell cell;
    const double mb_s[] = {9700, 22700, 22800, 9800, 22900, 22600};
    for (std::size_t k = 0; k < std::size(mb_s); ++k) {
        Pass p;
        p.mb_s = p.in_unit = mb_s[k];
        p.min_cycles = cycles_at(mb_s[k]);
        p.core_mhz = mb_s[k] > 20000 ? 3000 : 2000 + k;
        p.bytes_per_cycle = mb_s[k] / p.core_mhz;
        cell.passes.push_back(p);
    }
    summarize_cell(&cell, PassPlan{});
    ASSERT_TRUE(cell.modes.has_value());
    EXPECT_DOUBLE_EQ(cell.figure, 22750);
    EXPECT_DOUBLE_EQ(cell.mb_s, 22750);
    EXPECT_DOUBLE_EQ(cell.median_core_mhz, 3000);
    EXPECT_DOUBLE_EQ(cell.bytes_per_cycle, 22750 / 3000.0);
    // The spread still covers every pass: it is what shows the two speeds.
    EXPECT_DOUBLE_EQ(cell.spread, (22900 - 9700) / 22650.0);
    // The same figures a counter step apart in cycles are one speed.
    for (Pass &p : cell.passes) p.min_cycles = p.mb_s > 20000 ? 100 : 127;
    summarize_cell(&cell, PassPlan{});
    EXPECT_FALSE(cell.modes.has_value());
    EXPECT_DOUBLE_EQ(cell.figure, (22600 + 22700) / 2.0);
}

TEST(Figure, TheRecordSaysWhichCellsReadAtTwoSpeedsAndHowLongItRan) {
    SweepRecord r;
    r.settings.duration_seconds = 60;
    r.measured_seconds = 61.5;
    Surface s = make_surface(1, {32768}, {1, 8});
    const double figures[2][4] = {{26000, 26100, 25900, 26050},
                                  {9700, 22700, 22800, 9800}};
    for (int k = 0; k < 2; ++k) {
        for (double f : figures[k]) {
            Pass p;
            p.mb_s = p.in_unit = f;
            p.min_cycles = cycles_at(f);
            s.cells[k].passes.push_back(p);
        }
        summarize_cell(&s.cells[k], PassPlan{});
    }
    s.rounds = 4;
    r.surfaces.push_back(s);
    std::ostringstream csv;
    write_csv(csv, r);
    std::string text = csv.str();
    EXPECT_NE(text.find("25900;26050,read,8,0,,,,,,system,0.000,,,26025.0000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(";9800,read,8,0,,,,,,system,0.000,9750;22750,0.5;0.5,"
                        "9750.0000\n"),
              std::string::npos)
        << text;
    r.settings.format = Format::json;
    std::ostringstream json;
    write_record(json, r);
    text = json.str();
    for (const char *key :
         {"\"duration_seconds\": 60", "\"measured_seconds\": 61.5",
          "\"rounds\": 4", "\"modes\": []", "\"figure\": 9750",
          "\"share\": 0.5", "\"cell_time_seconds\": 4"})
        EXPECT_NE(text.find(key), std::string::npos) << key << "\n" << text;
}

TEST(Solo, ReadsTheCellOnTheTeamsWorkingSetAndNothingOnceCancelled) {
    Topology topology;
    ASSERT_EQ(topology_load(nullptr, &topology), "");
    std::set<int> cpus = topology_thread_cpus(topology);
    ASSERT_FALSE(cpus.empty());
    Team team;
    ASSERT_EQ(team_start(team, topology, {*cpus.begin()}, 64 << 10), "");
    const std::int64_t *set = team_working_set(team, 0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(team_working_set(team, 1), nullptr);
    for (int stride : {1, 3, 8}) {
        SoloCell cell = solo_cell(team, 8192, stride);
        EXPECT_EQ(solo_sample(&cell), read_kernel(set, 8192, stride)) << stride;
        EXPECT_NE(solo_sample(&cell), 0) << stride;
    }
    team_cancel(team);
    SoloCell cell = solo_cell(team, 8192, 1);
    EXPECT_EQ(solo_sample(&cell), 0);
    team_stop(team);
}

std::vector<double> counted_levels(
    std::initializer_list<std::pair<double, int>> levels) {
    std::vector<double> f;
    for (auto [figure, count] : levels) f.insert(f.end(), count, figure);
    std::reverse(f.begin(), f.end());  // not in order
    return f;
}

TEST(Figure, ManyPassesReportTheFigureAFifthOfThemReach) {
    struct Case {
        const char *what;
        std::vector<double> figures;
        double figure;
    } cases[] = {
        {"none", {}, 0},
        {"one pass", {500}, 500},
        {"three passes: the median", {300, 100, 200}, 200},
        {"nine passes: still the median", {9, 1, 8, 2, 7, 3, 6, 4, 5}, 5},
        {"ten: the second fastest", {3, 10, 1, 9, 2, 8, 4, 7, 5, 6}, 9},
        {"twelve: the second fastest", {12, 1, 11, 2, 10, 3, 9, 4, 8, 5, 7, 6},
         11},
        {"twenty-five: the fifth", counted_levels({{1, 20}, {2, 1}, {3, 1},
                                                   {4, 1}, {5, 1}, {6, 1}}),
         2},
        // Counter steps: the faster step in fewer than a fifth of the
        // passes is luck, in more it is the cell's speed.
        {"a lucky step", counted_levels({{32491, 850}, {37795, 150}}), 32491},
        {"a common step", counted_levels({{32491, 750}, {37795, 250}}), 37795},
        {"slowed passes do not pull it down",
         counted_levels({{20000, 450}, {40000, 550}}), 40000},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(passes_figure_of(c.figures), c.figure) << c.what;
    // A two-valued cell: the rule within the speed it reports.
    std::vector<double> two = counted_levels({{9700, 8}, {22000, 8}, {22700, 4}});
    EXPECT_DOUBLE_EQ(reported_figure_of(two), 22700);
}

// A latency pass of ns per load: its cycles, MB/s and time as the
// measurement gives them (65536 loads, counter at 3000 MHz, core at 4000).
Pass latency_pass(double ns) {
    Pass p;
    p.loads = 65536;
    p.ns_per_load = p.in_unit = ns;
    p.cycles_per_load = ns * 4;
    p.min_cycles = ns * 3 * static_cast<double>(p.loads);
    p.mb_s = 8000 / ns;
    p.core_mhz = 4000;
    p.bytes_per_cycle = p.mb_s / p.core_mhz;
    return p;
}

TEST(Figure, ALatencyCellReportsItsFastestFifthInEveryFigure) {
    struct Case {
        const char *what;
        int fast, slow;        // passes near 13 ns and near 168 ns
        bool two;              // read as two speeds
        double ns;             // the figure reported
    } cases[] = {
        // Most near 13 ns: the fastest fifth of those, never 168.
        {"a 4m cell of 37 passes", 24, 13, true, 13.03},
        // Equal shares: the slower speed, the longer time.
        {"equal shares", 10, 10, true, 168.1},
        // One speed: the fifth from the short end, not the long one.
        {"one speed of twenty", 20, 0, false, 13.03},
    };
    for (const Case &c : cases) {
        Cell cell;
        for (int k = 0; k < c.fast; ++k)
            cell.passes.push_back(latency_pass(13 + 0.01 * k));
        for (int k = 0; k < c.slow; ++k)
            cell.passes.push_back(latency_pass(168 + 0.1 * k));
        summarize_cell(&cell, PassPlan{}, Better::lower);
        EXPECT_EQ(cell.modes.has_value(), c.two) << c.what;
        EXPECT_NEAR(cell.figure, c.ns, 1e-9) << c.what;
        EXPECT_NEAR(cell.ns_per_load, c.ns, 1e-9) << c.what;
        EXPECT_NEAR(cell.cycles_per_load, 4 * c.ns, 1e-9) << c.what;
        EXPECT_NEAR(cell.mb_s, 8000 / c.ns, 1e-9) << c.what;
        std::vector<double> all = figures_of(cell);
        EXPECT_DOUBLE_EQ(cell.median, median_of(all)) << c.what;
    }
}

// The table, CSV and JSON of one record print a latency cell's one
// figure: the trial's 4m cell of 24 passes near 13 ns and 13 near 168.
TEST(Figure, EveryFormatPrintsALatencyCellsOneFigure) {
    SweepRecord r;
    r.settings.kernels_text = "chase";
    Surface s = make_surface(1, {4 << 20}, {8});
    s.kernel = kernel_named("chase");
    for (int k = 0; k < 24; ++k) s.cells[0].passes.push_back(latency_pass(13 + 0.01 * k));
    for (int k = 0; k < 13; ++k) s.cells[0].passes.push_back(latency_pass(168 + 0.1 * k));
    summarize_cell(&s.cells[0], PassPlan{}, Better::lower);
    r.surfaces.push_back(s);
    std::ostringstream table, csv, json;
    write_table(table, r);
    write_csv(csv, r);
    write_json(json, r);
    EXPECT_NE(table.str().find("\n4m\t13.0\t\n"), std::string::npos) << table.str();
    EXPECT_NE(csv.str().find(",13.03,52.12,65536,"), std::string::npos) << csv.str();
    EXPECT_EQ(csv.str().substr(csv.str().rfind(',') + 1), "13.0300\n");
    auto doc = nlohmann::json::parse(json.str());
    EXPECT_DOUBLE_EQ(doc["cells"][0]["figure"].get<double>(), 13.03);
    EXPECT_DOUBLE_EQ(doc["cells"][0]["ns_per_load"].get<double>(), 13.03);
    EXPECT_EQ(doc["cells"][0]["modes"].size(), 2u);
}

TEST(Figure, ManyTimesReportTheFifthFromTheShortEnd) {
    EXPECT_DOUBLE_EQ(
        passes_figure_of(counted_levels({{10, 3}, {11, 7}, {50, 10}}),
                         Better::lower),
        11);
    EXPECT_DOUBLE_EQ(
        passes_figure_of(counted_levels({{10, 3}, {11, 7}, {50, 10}})), 50);
}

TEST(Figure, AFewPassesConvergeAllTogetherManyByHalf) {
    struct Case {
        int passes, converged;
        bool cell;
    } cases[] = {{3, 3, true}, {3, 2, false}, {9, 8, false}, {10, 5, true},
                 {10, 4, false}, {1000, 999, true}, {1000, 499, false}};
    for (const Case &c : cases) {
        Cell cell;
        for (int k = 0; k < c.passes; ++k) {
            Pass p;
            p.mb_s = p.in_unit = 1000;
            p.converged = k < c.converged;
            cell.passes.push_back(p);
        }
        summarize_cell(&cell, PassPlan{});
        EXPECT_EQ(cell.converged, c.cell) << c.passes << " " << c.converged;
    }
}

}  // namespace
