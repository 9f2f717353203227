// talvoren-sweep's units without a measurement: the command line's
// complaints, the placement rule on fixture topologies, the memory check
// per NUMA node on fixture /sys files, the crediting, the pass order and
// the re-measuring rule through a fake measurement, the medians and
// spreads, the table layout and the end-of-run warning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "measure/measure.h"
#include "parse_options.h"
#include "sweep/report/columns.h"
#include "sweep/report/complaint.h"
#include "sweep/report/formats.h"
#include "sweep/cli/lists.h"
#include "sweep/report/warning.h"
#include "sweep/schedule/passes.h"
#include "sweep/cli/options.h"
#include "sweep/machine/cpu_sets.h"
#include "sweep/schedule/plan.h"
#include "sweep/team/team.h"
#include "sweep/text/wording.h"
#include "sweep/machine/topology.h"

namespace {

// Drives the sweep's units with made-up input and compares exact results, so the wording of
// messages and tables is part of what is fixed here. Command lines go through parse; fixture
// topologies go through topology_load and topology_machine before threads are placed on them.
// Script stands in for the measurement behind SweepHooks and records the order run_surface asks
// for cells. The report tests fill Surface and SweepRecord by hand, and their cells need a pass
// before they count as measured.
TEST(SweepOptions, BadInputIsOneLineAndStatusTwo) {
    // The common tail of the size complaints. It carries the newline that ends the message, so the
    // cases using it add none.
    const std::string size_hint =
        "expected a power of two from 4k to 16g such as 16k, 4m or 1g\n";
    struct {
        std::vector<const char *> args;
        std::string message;
    } cases[] = {
        {{"--sizes", "12q"}, "--sizes: '12q' is not a size, " + size_hint},
        {{"--sizes", "1m-16k"},
         "--sizes: '1m-16k' runs from larger to smaller, expected the "
         "smaller size first such as 16k-512m\n"},
        {{"--sizes", "48k"}, "--sizes: '48k' is not a power of two, " + size_hint},
        {{"--sizes", "2k"}, "--sizes: '2k' is too small, " + size_hint},
        {{"--sizes", "32g"}, "--sizes: '32g' is too large, " + size_hint},
        {{"--sizes", "16k-1m-4m"},
         "--sizes: '16k-1m-4m' is not a range, expected MIN-MAX such as "
         "16k-512m\n"},
        {{"--sizes", "-16k"},
         "--sizes: '-16k' is not a range, expected MIN-MAX such as "
         "16k-512m\n"},
        {{"--sizes", "16k-"},
         "--sizes: '16k-' is not a range, expected MIN-MAX such as "
         "16k-512m\n"},
        {{"--strides", "0"},
         "--strides: '0' is out of range, expected numbers from 1 to 4096 "
         "such as 1-15 or 1,2,4,8\n"},
        {{"--strides", "1,x"},
         "--strides: 'x' is not a number or range, expected numbers from 1 "
         "to 4096 such as 1-15 or 1,2,4,8\n"},
        {{"--strides", "8-2"},
         "--strides: '8-2' is out of range, expected numbers from 1 to 4096 "
         "such as 1-15 or 1,2,4,8\n"},
        {{"--threads", "0"},
         "--threads: '0' is not a thread count, expected whole numbers from "
         "1, or all, such as 1,2,4,all\n"},
        {{"--threads", "2,some"},
         "--threads: 'some' is not a thread count, expected whole numbers "
         "from 1, or all, such as 1,2,4,all\n"},
        {{"--cpus", "0-x"},
         "--cpus: '0-x' is not a number or range, expected numbers from 0 to "
         "1023 such as 0-7,16\n"},
        {{"--format", "xml"},
         "--format: 'xml' is not a format, expected table, csv or json\n"},
        // What was given is shown escaped, so the message stays one line.
        {{"--format", "x\ny\x1b"},
         "--format: 'x\\ny\\x1b' is not a format, expected table, csv or "
         "json\n"},
        {{"--unit", "GB/s"},
         "--unit: 'GB/s' is not a unit, expected mb/s or bytes-per-cycle\n"},
        {{"--repeat", "0"},
         "--repeat: '0' is not a number of passes, expected 1 to 1000\n"},
        {{"--repeat", "3", "--max-repeat", "2"},
         "--max-repeat: '2' is fewer than --repeat, expected at least 3\n"},
        {{"--spread", "-1"},
         "--spread: '-1' is not a share, expected a percentage above 0 and "
         "at most 100 such as 5\n"},
        {{"--spread", "101"},
         "--spread: '101' is not a share, expected a percentage above 0 and "
         "at most 100 such as 5\n"},
        {{"--cpus", ""}, "--cpus: an empty value, expected CPUs such as "
                         "0-7,16\n"},
        {{"--output", ""}, "--output: an empty value, expected a file name\n"},
        {{"--bogus"}, "--bogus: not an option, expected the options of --help\n"},
    };
    for (const auto &c : cases) {
        Parsed p = parse(c.args);
        // The status is compared as well as the text: a usage error differs from -1, which lets
        // the program go on.
        EXPECT_EQ(p.status, exit_usage) << c.args[0];
        EXPECT_EQ(p.err, "talvoren-sweep: " + c.message) << c.args[0];
    }
}

TEST(SweepComplaint, AControlCharacterInWhatItQuotesIsEscaped) {
    // A file name may hold a newline: the message stays one line.
    testing::internal::CaptureStderr();
    // complain hands back the status it was given, so a caller can report and return in one
    // statement.
    const int status = complain(exit_failure,
                                "cannot write missing/a\nb\r.json: No such "
                                "file or directory");
    EXPECT_EQ(status, exit_failure);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "talvoren-sweep: cannot write missing/a\\nb\\r.json: No such "
              "file or directory\n");
    // Tab has a short escape, while 0x7f and 0x01 are written in hexadecimal. The bytes of the
    // UTF-8 letters pass unchanged, though they lie above the ASCII range.
    EXPECT_EQ(one_line("\t\x7f\x01 ünïcode"), "\\t\\x7f\\x01 ünïcode");
}

TEST(SweepComplaint, StartsALineOfItsOwnBesideARunsProgressLine) {
    // What a run writes to standard error: its line, a note, the line
    // again and a complaint. Nothing of the line or the note where it is
    // not enabled; the line erased before the note and the complaint only
    // while it stands there.
    const std::string erase = "\r\033[K";
    const std::string complaint = "talvoren-sweep: x\n";
    struct {
        const char *what;
        bool enabled, drawn;
        std::string written;
    } cases[] = {
        {"not enabled", false, true, complaint},
        {"enabled, not drawn", true, false, "note\n" + complaint},
        {"enabled and drawn", true, true,
         erase + "3/9 cells" + erase + "note\n" + erase + "4/9 cells" +
             erase + complaint},
    };
    for (const auto &c : cases) {
        // Starts with nothing shown. Drawing sets that state and erasing clears it, which is why
        // the note in the undrawn case comes without an erase before it.
        ProgressLine line{c.enabled, false};
        testing::internal::CaptureStderr();
        if (c.drawn) progress_show(&line, "3/9 cells");
        progress_note(&line, "note");
        if (c.drawn) progress_show(&line, "4/9 cells");
        EXPECT_EQ(complain(&line, exit_failure, "x"), exit_failure) << c.what;
        // complain has erased the line already, so this call must add no bytes to the text
        // compared below.
        progress_erase(&line);  // erased already: nothing more
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written) << c.what;
        EXPECT_FALSE(line.shown) << c.what;
    }
    EXPECT_FALSE(progress_on_terminal(false).enabled);
}

TEST(SweepOptions, GoodInputAndDefaults) {
    Parsed d = parse({});
    // -1 means that the command line was taken and the program should go on; other values are exit
    // statuses.
    EXPECT_EQ(d.status, -1);
    EXPECT_EQ(d.options.min_size_bytes, 16384);
    EXPECT_EQ(d.options.max_size_bytes, 0);  // chosen from the caches
    EXPECT_EQ(d.options.strides.size(), 15u);
    EXPECT_EQ(d.options.threads, std::vector<int>{1});
    EXPECT_EQ(d.options.repeat, 1);
    // Without --max-repeat the cap is three times --repeat: 3 for the default of 1, and 9 for
    // --repeat 3 further down.
    EXPECT_EQ(d.options.max_repeat, 3);
    // Given in percent but stored as a share: 5 becomes 0.05, and 2.5 below becomes 0.025.
    EXPECT_DOUBLE_EQ(d.options.spread, 0.05);

    Parsed p = parse({"--sizes", "4k-16G", "--strides", "1-3,8,2",
                      "--threads", "1,4,all", "--cpus", "0-2,5", "--format",
                      "json", "--repeat", "3", "--spread", "2.5"});
    EXPECT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.options.min_size_bytes, 4096);
    // The suffix is taken in either case: 16G is 2^34 bytes.
    EXPECT_EQ(p.options.max_size_bytes, std::int64_t{1} << 34);
    // The 2 after 8 is already in the range 1-3 and is dropped.
    EXPECT_EQ(p.options.strides, (std::vector<int>{1, 2, 3, 8}));
    // 0 stands for all, whose number is known only once the usable CPUs are.
    EXPECT_EQ(p.options.threads, (std::vector<int>{1, 4, 0}));
    EXPECT_EQ(*p.options.cpus, (std::set<int>{0, 1, 2, 5}));
    EXPECT_EQ(p.options.max_repeat, 9);
    EXPECT_DOUBLE_EQ(p.options.spread, 0.025);

    std::int64_t lo = 0, hi = 0;
    // No complaint is returned, and a single size sets both ends of the range.
    EXPECT_FALSE(parse_size_range("1m", &lo, &hi));  // one size
    EXPECT_EQ(lo, 1 << 20);
    EXPECT_EQ(hi, 1 << 20);
}

TEST(SweepOptions, CheckedAgainstTheMachine) {
    const std::set<int> allowed = {0, 1, 2, 3};
    struct {
        std::vector<const char *> args;
        std::string problem;  // empty: fine
    } cases[] = {
        {{"--threads", "4"}, ""},
        {{"--threads", "5"},
         "--threads: 5 threads are more than the 4 usable CPUs, expected at "
         "most 4"},
        {{"--load-threads", "4"},
         "--load-threads: 4 loaders and the chaser need 5 CPUs, more than "
         "the 4 usable, expected at most 3"},
        {{"--cpus", "2-4"},
         "--cpus: CPU 4 is not one this process may run on, expected CPUs "
         "among 0-3"},
    };
    for (const auto &c : cases) {
        Parsed p = parse(c.args);
        ASSERT_EQ(p.status, -1);
        auto problem = check_against_machine(&p.options, allowed);
        EXPECT_EQ(problem.value_or(""), c.problem) << c.args[1];
    }
    Parsed all = parse({});
    check_against_machine(&all.options, allowed);
    EXPECT_EQ(*all.options.cpus, allowed);
}

TEST(SweepOptions, MemoryAndDefaultLargestSize) {
    constexpr std::int64_t mib = 1 << 20, gib = std::int64_t{1} << 30;
    EXPECT_FALSE(memory_problem(1, 128 * mib, 24 * gib));
    // A tenth of what is available is held back: 10 GiB leave 9, and four threads of 2 GiB need 8.
    EXPECT_FALSE(memory_problem(4, 2 * gib, 10 * gib));  // 8 of 9 usable
    // 15 * 16384 MiB = 245760 MiB, against 24576 MiB less a tenth, 22118.4, which prints as 22118.
    auto e = memory_problem(15, 16 * gib, 24 * gib);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e,
              "15 threads of 16384 MiB need 245760 MiB, more than the 22118 "
              "MiB this machine has available (MemAvailable 24576 MiB less a "
              "tenth), expected fewer threads or smaller --sizes");
    EXPECT_TRUE(memory_problem(5, 2 * gib, 10 * gib));  // 10 of 9 usable
    // -1 marks an unknown amount; the check lets the run go on rather than refuse it on no
    // evidence.
    EXPECT_FALSE(memory_problem(64, 16 * gib, -1));      // unknown: passes

    // Four times the cache, rounded up to a power of two and held between 128 MiB and 16 GiB. 33
    // MiB make 132 and so 256; 1152 MiB make 4608 and so 8 GiB; no cache gives the lower bound and
    // 64 GiB the upper.
    struct {
        std::int64_t cache, want;
    } sizes[] = {{32 * mib, 128 * mib},  {0, 128 * mib},
                 {33 * mib, 256 * mib},  {96 * mib, 512 * mib},
                 {1152 * mib, 8 * gib},  {64 * gib, 16 * gib}};
    for (const auto &s : sizes)
        EXPECT_EQ(default_max_size_bytes_for(s.cache), s.want) << s.cache;
}

std::vector<int> cpus_of(const std::vector<Pu> &order) {
    std::vector<int> cpus;
    for (const Pu &pu : order) cpus.push_back(pu.cpu);
    return cpus;
}

TEST(Placement, OneCorePerThreadFirstSpreadOverTheTree) {
    // Siblings numbered i and i + 16; two L3 instances of four cores in
    // each of two packages: L3 0 holds cores 0-3, L3 1 cores 4-7, L3 2
    // cores 8-11, L3 3 cores 12-15.
    const std::vector<int> four_l3_spread = {
        0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15,
        16, 24, 20, 28, 17, 25, 21, 29, 18, 26, 22, 30, 19, 27, 23, 31};
    // Compact order is simply 0 to 31 here: cores 0-15 in turn, then their second siblings, 16-31.
    std::vector<int> four_l3_compact(32);
    for (int i = 0; i < 32; ++i) four_l3_compact[i] = i;
    std::set<int> all32(four_l3_compact.begin(), four_l3_compact.end());
    // The spread order above starts 0, 8, 4, 12: package 0, package 1, then the other L3 of each.
    // The last field counts cores with at least one CPU in the set, so {0, 8, 5, 10} is three
    // cores, as 0 and 8 share one.
    struct {
        const char *fixture;
        Placement placement;
        std::set<int> cpus;
        std::vector<int> want;
        int cores;
    } cases[] = {
        // One package, four cores, no SMT: in order either way.
        {"one-socket.xml", Placement::spread, {0, 1, 2, 3}, {0, 1, 2, 3}, 4},
        {"one-socket.xml", Placement::compact, {0, 1, 2, 3}, {0, 1, 2, 3}, 4},
        // Two packages of four cores, siblings numbered i and i + 8:
        // packages alternate, siblings only after every core has one.
        {"two-sockets-smt.xml", Placement::spread,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         {0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15}, 8},
        {"two-sockets-smt.xml", Placement::compact,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 8},
        // A restricted mask: both siblings of core 0, one of core 5, and
        // core 2's second CPU alone.
        {"two-sockets-smt.xml", Placement::spread, {0, 8, 5, 10}, {0, 5, 10, 8}, 3},
        {"two-sockets-smt.xml", Placement::compact, {0, 8, 5, 10}, {0, 10, 5, 8}, 3},
        // Only the second package.
        {"two-sockets-smt.xml", Placement::spread, {4, 12, 6}, {4, 6, 12}, 2},
        // Packages, then the L3 instances within each, then cores.
        {"two-sockets-two-l3-smt.xml", Placement::spread, all32, four_l3_spread, 16},
        {"two-sockets-two-l3-smt.xml", Placement::compact, all32, four_l3_compact, 16},
        // One package's cores: its two L3 instances in turn, the three
        // cores of the first before the second sibling of any.
        {"two-sockets-two-l3-smt.xml", Placement::spread, {0, 1, 2, 5, 16},
         {0, 5, 1, 2, 16}, 4},
        {"two-sockets-two-l3-smt.xml", Placement::compact, {0, 1, 2, 5, 16},
         {0, 1, 2, 5, 16}, 4},
    };
    for (const auto &c : cases) {
        std::string path = std::string(TALVOREN_FIXTURES "/topology/") + c.fixture;
        Topology topology;
        ASSERT_EQ(topology_load(path.c_str(), &topology), "") << c.fixture;
        MachineInfo m = topology_machine(topology);
        const char *name = name_of(placement_names, c.placement);
        // For {0, 8, 5, 10}, spread takes core 0, then core 5 in the other package, then CPU 10 on
        // core 2, and CPU 8 last because its core is already in use. Compact finishes package 0
        // first, 0 and 10, before 5, yet still leaves the sibling 8 to the end.
        EXPECT_EQ(cpus_of(place_threads(m.pus, c.cpus, c.placement)), c.want)
            << c.fixture << " " << name;
        EXPECT_EQ(usable_cores(m.pus, c.cpus), c.cores) << c.fixture;
    }
}

TEST(Placement, EachCpuKnowsItsL3Instance) {
    Topology topology;
    ASSERT_EQ(topology_load(TALVOREN_FIXTURES "/topology/two-sockets-two-l3-smt.xml",
                            &topology),
              "");
    MachineInfo m = topology_machine(topology);
    std::map<int, int> l3_of;
    for (const Pu &pu : m.pus) l3_of[pu.cpu] = pu.l3;
    // Cores 0-3 and their siblings 16-19 share L3 0, cores 12-15 L3 3.
    for (int cpu : {0, 3, 16, 19}) EXPECT_EQ(l3_of[cpu], 0) << cpu;
    // CPU 20 is the second sibling of core 4, 20 - 16, so it shares that core's L3. CPUs 28 and 31
    // below belong to cores 12 and 15 in the same way.
    for (int cpu : {4, 7, 20}) EXPECT_EQ(l3_of[cpu], 1) << cpu;
    for (int cpu : {12, 15, 28, 31}) EXPECT_EQ(l3_of[cpu], 3) << cpu;
}

// hwloc's model name where it has one; on aarch64, whose /proc/cpuinfo
// has none, the implementer and part it passes on, named.
TEST(Placement, TheProcessorsModel) {
#if defined(__aarch64__)
    // Decided by the machine the test is built for, not by the fixture: on x86-64 the aarch64
    // fixtures also give "unknown".
    const bool named_by_ids = true;
#else
    const bool named_by_ids = false;
#endif
    struct {
        const char *fixture, *by_ids, *otherwise;
    } cases[] = {
        {"one-socket", "unknown", "unknown"},
        {"aarch64-neoverse-n1", "ARM Neoverse-N1", "unknown"},
        {"aarch64-arm-unknown-part", "ARM part 0xfff", "unknown"},
    };
    for (const auto &c : cases) {
        Topology topology;
        ASSERT_EQ(topology_load((std::string(TALVOREN_FIXTURES "/topology/") +
                                 c.fixture + ".xml").c_str(),
                                &topology),
                  "");
        EXPECT_EQ(topology_machine(topology).model,
                  named_by_ids ? c.by_ids : c.otherwise) << c.fixture;
    }
}

TEST(Placement, CachesAndTheirSharing) {
    Topology topology;
    ASSERT_EQ(topology_load(TALVOREN_FIXTURES "/topology/two-sockets-smt.xml",
                            &topology),
              "");
    MachineInfo m = topology_machine(topology);
    EXPECT_EQ(m.packages, 2);
    EXPECT_EQ(m.cores, 8);
    EXPECT_EQ(m.numa_nodes, 2);
    EXPECT_EQ(m.pus.size(), 16u);
    // Points into m.caches, so m has to stay alive and unchanged while the map is used.
    std::map<int, const CacheInfo *> by_level;
    for (const CacheInfo &c : m.caches) by_level[c.level] = &c;
    // Asserted before the lookups below, since operator[] on a missing level would yield a null
    // pointer.
    ASSERT_EQ(by_level.size(), 3u);
    EXPECT_EQ(by_level[3]->size_bytes, 16 << 20);
    EXPECT_EQ(by_level[3]->instances.size(), 2u);
    // The second package's L3: cores 4-7 and their siblings, i + 8.
    EXPECT_EQ(by_level[3]->instances[1], (std::set<int>{4, 5, 6, 7, 12, 13, 14, 15}));
    EXPECT_EQ(by_level[2]->instances[0], (std::set<int>{0, 8}));
    EXPECT_EQ(by_level[1]->type, "data");
    EXPECT_EQ(largest_cache_bytes(m), 16 << 20);
    // Loads a missing file over a topology that already holds one. The call must report an error
    // and also leave no handle behind, as the next line checks.
    EXPECT_NE(topology_load(TALVOREN_FIXTURES "/no-such.xml", &topology), "");
    EXPECT_FALSE(topology.hwloc) << "a topology that failed to load holds none";
}

TEST(Team, CreditsEveryReadOfEveryThread) {
    struct {
        std::int64_t size;
        int threads, stride;
        double bytes;
    } cases[] = {
        {16384, 1, 1, 16384},                  // one thread: one read, as talvoren
        {16384, 2, 1, 2.0 * 64 * 64 * 16384},  // 64 pieces of 64 reads
        {16384, 4, 3, 4.0 * 64 * 191 * 5504},  // the bytes the kernel loads
        {1 << 20, 8, 2, 8.0 * 64 * 4 * ((1 << 18) + 16)},  // 4 reads a piece
        {8 << 20, 2, 1, 2.0 * 64 * (1 << 18)},  // 32 parts, each twice
        {std::int64_t{1} << 34, 1, 7, 2454267136.0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(
            team_credited_bytes(default_kernel(), c.threads, 1, c.size,
                                c.stride),
            c.bytes)
            << c.size << " x " << c.threads << " s" << c.stride;
    EXPECT_DOUBLE_EQ(credited_mb_s(2.0 * 64 * 16384, 65536, 2000.0), 64000.0);
}

TEST(Statistics, MedianAndSpread) {
    // The spread is the distance from lowest to highest divided by the median. For 100, 70, 102,
    // 98 the median is the mean of 98 and 100, and the distance is 102 - 70 = 32. No figures at
    // all give 0 for both, so there is no division by zero.
    struct {
        std::vector<double> f;
        double median, spread;
    } cases[] = {
        {{}, 0, 0},
        {{100}, 100, 0},                 // N = 1
        {{100, 90}, 95, 10.0 / 95},      // N = 2: the mean of both
        {{90, 110, 100}, 100, 0.2},
        {{100, 70, 102, 98}, 99, 32.0 / 99},  // even N
    };
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(median_of(c.f), c.median) << c.f.size();
        EXPECT_DOUBLE_EQ(spread_of(c.f), c.spread) << c.f.size();
    }
    EXPECT_TRUE(settled_within({100}, 1, 0.05));
    // Three figures have to agree, not all four: 99, 100 and 101 span 2 % once 70 is left out. In
    // the next line there are only three figures, so none can be left out.
    EXPECT_TRUE(settled_within({100, 70, 101, 99}, 3, 0.05));  // outlier aside
    EXPECT_FALSE(settled_within({100, 70, 101}, 3, 0.05));
    EXPECT_FALSE(settled_within({100, 101}, 3, 0.05));          // too few
    // The limit itself still counts as settled: 5 over the median 102.5 is about 0.0488, which
    // passes here and fails against 0.048.
    EXPECT_TRUE(settled_within({100, 105}, 2, 5 / 102.5));  // exactly at it
    EXPECT_FALSE(settled_within({100, 105}, 2, 0.048));
}

TEST(CoreClock, ChainLengthOverCounterTime) {
    // 20000 core cycles in 18000 counter cycles at 2700 MHz: 3000 MHz.
    EXPECT_DOUBLE_EQ(core_mhz_from_chain(20000, 2700, 18000), 3000.0);
    EXPECT_DOUBLE_EQ(core_mhz_from_chain(20000, 2700, 20000), 2700.0);
    // The chain's cycles are core cycles, the time is counter cycles: 40000 at 2000 MHz last 20
    // microseconds, and 20000 core cycles in that time are 1000 MHz.
    EXPECT_DOUBLE_EQ(core_mhz_from_chain(20000, 2000, 40000), 1000.0);
}

// A fake measurement: figures by cell and by how often the cell was
// measured, and the order of all measurements.
struct Script {
    // Keyed by size and stride. A cell without an entry reads 1000 at every pass and so agrees
    // with itself.
    std::map<std::pair<std::int64_t, int>, std::vector<double>> figures;
    std::vector<std::pair<std::int64_t, int>> order;
    int clocks = 0;

    SweepHooks hooks() {
        SweepHooks h;
        // The hooks capture this, so the Script has to outlive them and stay where it is.
        h.measure = [this](std::int64_t size, int stride) {
            auto key = std::make_pair(size, stride);
            int seen = 0;
            // Counts the earlier measurements of this cell, so it has to run before the push
            // below; the first call then reads index 0.
            for (const auto &k : order) seen += k == key;
            order.push_back(key);
            const std::vector<double> &f = figures[key];
            Pass p;
            // Past the end of the script the last figure repeats.
            p.mb_s = f.empty() ? 1000.0 : f[std::min<std::size_t>(seen, f.size() - 1)];
            p.min_cycles = 1.0;
            p.samples = 3;
            p.converged = true;
            return p;
        };
        // Each reading is 100 MHz above the one before, so a test can tell from a cell's clock
        // which readings it was given.
        h.core_mhz = [this] { return 2000.0 + 100.0 * clocks++; };
        return h;
    }
};

TEST(Passes, WholeGridPassAfterPassThenDisagreeingCellsInterleaved) {
    Surface s = make_surface(1, {2048 << 10, 1024 << 10}, {1, 2});
    Script script;
    // 1m s1: one outlying pass, then agreement; 1m s2: never agrees.
    script.figures[{1024 << 10, 1}] = {1000, 700, 1000, 1010};
    // No three of the first nine figures lie within 5 % of each other, so this cell runs to the
    // cap. The tenth is never asked for.
    script.figures[{1024 << 10, 2}] = {1000, 500, 1500, 700, 1300, 900, 2000,
                                       400, 1200, 800};
    // At least 3 passes, at most 9, and agreement within 5 %.
    PassPlan plan{3, 9, 0.05, false};
    ASSERT_TRUE(run_surface(&s, plan, script.hooks()));

    using K = std::pair<std::int64_t, int>;
    const K a{2048 << 10, 1}, b{2048 << 10, 2}, c{1024 << 10, 1},
        d{1024 << 10, 2};
    // The grid is walked whole three times before any cell is repeated. After that only
    // disagreeing cells take part: both in one round, where the 1010 settles c, and then d by
    // itself until it has nine passes.
    std::vector<K> want = {a, b, c, d, a, b, c, d, a, b, c, d,  // 3 passes
                           c, d,                                 // round 1
                           d, d, d, d, d};                       // d alone
    EXPECT_EQ(script.order, want);

    // Cells lie row by row, the strides of one size side by side, so index 2 is 1m at stride 1.
    const Cell &settles = s.cells[2], &never = s.cells[3];
    EXPECT_TRUE(settles.settled);
    EXPECT_EQ(settles.passes.size(), 4u);
    EXPECT_FALSE(never.settled);
    EXPECT_EQ(never.passes.size(), 9u);  // stopped at the cap
    EXPECT_TRUE(s.cells[0].settled);
    EXPECT_EQ(s.cells[0].passes.size(), 3u);
    // Counts cells that needed passes beyond the first three, not the extra passes, of which there
    // were seven.
    EXPECT_EQ(s.remeasured, 2);
    EXPECT_DOUBLE_EQ(settles.figure, 1000.0);
    // The outlier is left out when judging agreement, but the reported spread covers all passes:
    // 1010 - 700 = 310.
    EXPECT_DOUBLE_EQ(settles.spread, 310.0 / 1000.0);
    // The core clock, read before every round and after each of its
    // cells: 3 rounds of 4 cells, one of 2, then 5 of 1; each cell at the
    // mean of the clocks around it, so a clock that moves over a row
    // moves each cell's cycles with it.
    EXPECT_EQ(script.clocks, 3 * 5 + 3 + 5 * 2);
    // One summary a round: three over the grid, one of two cells and five of one.
    ASSERT_EQ(s.clocks.size(), 9u);
    EXPECT_DOUBLE_EQ(s.clocks[0].min, 2000.0);
    EXPECT_DOUBLE_EQ(s.clocks[0].max, 2400.0);
    EXPECT_DOUBLE_EQ(s.clocks[0].median, 2200.0);
    // The third cell of the first round lies between the readings 2200 and 2300. Round two starts
    // with a fresh reading, 2500, so the same cell then lies between 2700 and 2800.
    EXPECT_DOUBLE_EQ(settles.passes[0].core_mhz, 2250.0);
    EXPECT_DOUBLE_EQ(settles.passes[0].bytes_per_cycle, 1000.0 / 2250.0);
    EXPECT_DOUBLE_EQ(settles.passes[1].core_mhz, 2750.0);
}

TEST(Passes, OnePassMeasuresEachCellOnceAndStopsWhenAsked) {
    Surface s = make_surface(2, {4096, 8192}, {1, 2, 3});
    Script script;
    // The second figure would be far off the first, but with one pass asked for it is never read
    // and the cell counts as settled.
    script.figures[{4096, 1}] = {100, 50};
    ASSERT_TRUE(run_surface(&s, PassPlan{1, 3, 0.05, false}, script.hooks()));
    EXPECT_EQ(script.order.size(), 6u);  // a single pass has nothing to compare
    for (const Cell &c : s.cells) EXPECT_TRUE(c.settled);

    Surface cut = make_surface(1, {4096, 8192}, {1, 2, 3});
    Script again;
    SweepHooks hooks = again.hooks();
    // Becomes true once four cells are measured. The run then returns false and keeps what it has:
    // cell 3 has its pass and cell 4 none.
    hooks.stopped = [&] { return again.order.size() == 4; };
    EXPECT_FALSE(run_surface(&cut, PassPlan{2, 6, 0.05, false}, hooks));
    EXPECT_EQ(again.order.size(), 4u);
    EXPECT_EQ(cut.cells[3].passes.size(), 1u);
    EXPECT_TRUE(cut.cells[4].passes.empty());
}

SweepRecord small_record(const std::vector<int> &threads) {
    SweepRecord r;
    r.used_mhz = 2695.94;
    for (int n : threads) {
        Surface s = make_surface(n, {2 << 20, 1 << 20, 512 << 10}, {1, 2});
        // Figures climb by 0.5 from a base of 1000 a thread: 1000.5 to 1003 for one thread, 4000.5
        // to 4003 for four. A misplaced cell or table shows at once.
        double v = 1000.0 * n;
        for (Cell &c : s.cells) {
            Pass p;
            p.mb_s = p.in_unit = v += 0.5;
            c.passes.push_back(p);
            // The writers print the summarized figure, so each cell is summarized after its pass
            // is stored.
            summarize_cell(&c, PassPlan{});
        }
        // Counts the cells of each surface; an interrupted report takes its "of N cells" from
        // this, and tests overwrite it to plan more than was built.
        r.planned_cells += s.cells.size();
        r.surfaces.push_back(s);
    }
    return r;
}

TEST(Table, TalvorensLayoutOneTablePerThreadCount) {
    SweepRecord r = small_record({1, 4});
    std::ostringstream out;
    write_table(out, r);
    // Halves round to the even number: 1000.5 prints as 1000, 1001.5 as 1002 and 1002.5 as 1002,
    // which is why neighbouring cells can look equal. Only tables of more than one thread name
    // their count.
    EXPECT_EQ(out.str(),
              "Clock frequency is approx. 2695.9 MHz\n"
              "Memory talvoren (MB/sec)\n"
              "\ts1\ts2\t\n"
              "2m\t1000\t1001\t\n"
              "1024k\t1002\t1002\t\n"
              "512k\t1002\t1003\t\n"
              "\n"
              "Clock frequency is approx. 2695.9 MHz\n"
              "Memory talvoren, 4 threads (MB/sec)\n"
              "\ts1\ts2\t\n"
              "2m\t4000\t4001\t\n"
              "1024k\t4002\t4002\t\n"
              "512k\t4002\t4003\t\n");
    // Cut at a row: a row with an unmeasured cell ends the table.
    r.surfaces.resize(1);
    // Cell 3 is the second column of the 1024k row. The row is dropped although its first cell was
    // measured, and so is the complete 512k row after it.
    r.surfaces[0].cells[3].passes.clear();
    std::ostringstream cut;
    write_table(cut, r);
    EXPECT_EQ(cut.str(),
              "Clock frequency is approx. 2695.9 MHz\n"
              "Memory talvoren (MB/sec)\n"
              "\ts1\ts2\t\n"
              "2m\t1000\t1001\t\n");
    // Labels switch from k to m only at 2m, and there is no g: 16 GiB is 16384m.
    EXPECT_EQ(row_label(std::int64_t{16} << 30), "16384m");
    EXPECT_EQ(row_label(4096), "4k");
}

TEST(Csv, OneLinePerMeasuredCellAndAnInterruptedMark) {
    SweepRecord r = small_record({2});
    // Two threads on CPUs 0 and 3. Their list holds a comma, so the field is expected in quotes.
    r.surfaces[0].placement = {{0, 0, 0, 0}, {3, 3, 0, 0}};
    r.surfaces[0].cells[5].passes.clear();
    r.interrupted = true;
    std::ostringstream out;
    write_csv(out, r);
    std::string text = out.str();
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "threads,cpus,size_bytes,stride,mb_s,min_cycles,samples,"
              "converged,bytes_per_cycle,core_mhz,passes,spread,settled,"
              "pass_figures,kernel,access_bytes,credited_bytes,order,seed,"
              "ns_per_load,core_cycles_per_load,loads_per_sample,pages,"
              "huge_page_share,mode_figures,mode_shares,figure");
    EXPECT_NE(text.find("\n2,\"0,3\",2097152,1,2000.5,0,0,no,"), std::string::npos)
        << text;
    // The header and five cells; every other line is a comment.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') -
                  std::count(text.begin(), text.end(), '#'),
              6);
    // The cleared cell is still planned, which gives 5 of 6.
    EXPECT_NE(text.find("\n# interrupted: 5 of 6 cells measured\n"),
              std::string::npos);
}

TEST(Warning, SaysWhichRowsStayedUnsettledAndHowFarTheClockMoved) {
    Surface s = make_surface(1, {4 << 20, 2 << 20, 1 << 20}, {1, 2});
    for (Cell &c : s.cells)
        c.passes.resize(3), c.settled = true, c.converged = true;
    s.clocks = {{3000, 2990, 3010}, {3005, 2995, 3050}};
    EXPECT_EQ(trust_warning({s}), "");  // 2 % of clock range: quiet

    s.cells[1].settled = s.cells[4].settled = s.cells[5].settled = false;
    s.cells[0].passes.clear();  // never measured: not counted
    s.cells[0].settled = false;
    // No advice to pin: the sweep pins every thread it measures on, the
    // one thread of a one-thread run too.
    const std::string advice =
        "; quiet the machine, or take more passes (--repeat, --max-repeat)";
    EXPECT_EQ(trust_warning({s}),
              "3 cells stayed unsettled (rows 4m 1024k)" + advice);
    s.clocks.push_back({3100, 2900, 3100});  // 200 over a median of 3005
    EXPECT_EQ(trust_warning({s}),
              "3 cells stayed unsettled (rows 4m 1024k) and the core clock "
              "ranged 6.7 % (2900 to 3100 MHz)" + advice);
    for (Cell &c : s.cells) c.settled = true;
    EXPECT_EQ(trust_warning({s}),
              "the core clock ranged 6.7 % (2900 to 3100 MHz)" + advice);
}

// What the command line alone refuses (its values, and a --cpus list too
// short for its threads, loaders or pairs) is refused before the machine
// is asked, in one line that --check-options, --check-options=line and the
// run share; =line ends there, the plain form goes on to the plan (whose
// refusals are the machine's: tests/sweep/test_sweep_program.py).
TEST(SweepOptions, CheckOptionsLineEndsAfterTheCommandLine) {
    struct {
        std::vector<const char *> args;
        std::string err;
    } refused[] = {
        {{"--strides", "0"},
         "--strides: '0' is out of range, expected numbers from 1 to 4096 "
         "such as 1-15 or 1,2,4,8"},
        {{"--repeat", "3", "--max-repeat", "2"},
         "--max-repeat: '2' is fewer than --repeat, expected at least 3"},
        {{"--cpus", "1,2", "--threads", "1,3"},
         "--threads: 3 threads are more than the 2 usable CPUs, expected at "
         "most 2"},
        {{"--cpus", "7", "--load-threads", "1"},
         "--load-threads: 1 loader and the chaser need 2 CPUs, more than the "
         "1 usable, expected at most 0"},
        {{"--kernel", "pingpong", "--cpus", "5"},
         "--cpus: pingpong needs two CPUs or more, expected a list such as "
         "0-3"},
    };
    for (const auto &c : refused)
        for (const char *check : {"", "--check-options", "--check-options=line"}) {
            std::vector<const char *> args = c.args;
            if (*check) args.push_back(check);
            Parsed p = parse(args);
            EXPECT_EQ(p.status, exit_usage) << c.args[0] << " " << check;
            EXPECT_EQ(p.err, "talvoren-sweep: " + c.err + "\n") << check;
        }
    // What a machine decides is left to the plan: =line ends with 0. The
    // widest read of this processor family, which its CPU may lack (the
    // other family's names are no kernel at all).
#if defined(__aarch64__)
    const char *widest = "read-sve";
#else
    const char *widest = "read-avx512";
#endif
    for (const std::vector<const char *> &args :
         {std::vector<const char *>{"--threads", "4096", "--sizes", "16g"},
          {"--load-threads", "1000", "--load-kernel", widest},
          {"--cpus", "1000-1023", "--kernel", widest},
          {"--kernel", "pingpong"}}) {
        std::vector<const char *> line = args;
        line.push_back("--check-options=line");
        EXPECT_EQ(parse(line).status, exit_ok) << args[0];
    }
    Parsed line = parse({"--check-options=line"});
    EXPECT_EQ(line.status, exit_ok);
    EXPECT_EQ(line.err, "");
    Parsed full = parse({"--check-options"});
    EXPECT_EQ(full.status, -1);
    EXPECT_EQ(full.options.check, CheckOptions::machine);
    EXPECT_EQ(parse({"--strict"}).options.check, CheckOptions::none);
    const std::pair<std::vector<const char *>, std::string> bad[] = {
        {{"--check-options=all"},
         "--check-options: 'all' is not a check, expected machine or line"},
        // Which was meant is a guess.
        {{"--check-options", "--check-options=line"},
         "--check-options: given 2 times, expected it once"},
        // A flag's value only after =.
        {{"--check-options", "line"},
         "line: not an option, expected the options of --help"},
    };
    for (const auto &[args, err] : bad) {
        Parsed p = parse(args);
        EXPECT_EQ(p.status, exit_usage) << args.back();
        EXPECT_EQ(p.err, "talvoren-sweep: " + err + "\n");
    }
}

// An option that takes a value is given once, a list in one value: given
// again it is refused, whichever value came last (--kernel pingpong ...
// --kernel read once ran a read grid). A flag twice says it twice.
TEST(SweepOptions, AnOptionWithAValueGivenTwiceIsRefused) {
    const std::vector<std::vector<const char *>> refused = {
        {"--kernel", "pingpong", "--cpus", "0-3", "--kernel", "read"},
        {"--strides", "1", "--strides", "2"},
        {"--sizes", "16k-64k", "--sizes", "16k-64k"},
        {"--format", "csv", "--format=json"},
        {"--output", "a.json", "--quiet", "--output", "b.json"},
        {"--load-threads", "1", "--load-threads", "2"},
    };
    for (const auto &args : refused) {
        Parsed p = parse(args);
        EXPECT_EQ(p.status, exit_usage) << args[0];
        EXPECT_EQ(p.err, "talvoren-sweep: " + std::string(args[0]) +
                             ": given 2 times, expected it once\n");
    }
    EXPECT_EQ(parse({"--quiet", "--strict", "--quiet", "--strict"}).status, -1);
}

// Numbers are written out in decimal digits: what a C library's number
// reader would also take (hexadecimal, spaces, nan, inf, exponents) is
// refused the same way for every numeric option.
TEST(SweepOptions, NumbersAreDecimalDigitsOnly) {
    // What follows the quoted value in the complaint. The loop puts the option and the value in
    // front, so each case states only which kind of refusal it expects.
    const std::string share =
        " is not a share, expected a percentage above 0 and at most 100 "
        "such as 5\n";
    const std::string passes =
        " is not a number of passes, expected 1 to 1000\n";
    struct {
        const char *option, *value;
        std::string message;  // empty: accepted
    } cases[] = {
        {"--spread", "0x5", share},  {"--spread", " 5", share},
        {"--spread", "5 ", share},   {"--spread", "nan", share},
        {"--spread", "inf", share},  {"--spread", "1e1", share},
        {"--spread", "+5", share},   {"--spread", ".", share},
        {"--spread", "1.2.3", share}, {"--spread", "0", share},
        {"--spread", "100.5", share},
        {"--spread", ".5", ""},      {"--spread", "5.", ""},
        {"--spread", "100", ""},
        {"--spread", "4.9999999999999999999", ""},
        {"--spread", "0000000000000000000005", ""},
        {"--spread", "99999999999999999999", share},
        {"--repeat", "0x3", passes}, {"--repeat", " 3", passes},
        {"--repeat", "3 ", passes},  {"--repeat", "3.0", passes},
        {"--max-repeat", " 4", passes}, {"--max-repeat", "inf", passes},
    };
    for (const auto &c : cases) {
        Parsed p = parse({c.option, c.value});
        const std::string want =
            c.message.empty() ? ""
                              : "talvoren-sweep: " + std::string(c.option) +
                                    ": '" + c.value + "'" + c.message;
        EXPECT_EQ(p.status, c.message.empty() ? -1 : exit_usage)
            << c.option << " " << c.value;
        EXPECT_EQ(p.err, want) << c.option << " " << c.value;
    }
    // Half a percent, so the leading zero may be left out, as may the digits after the point in
    // the next line.
    EXPECT_DOUBLE_EQ(parse({"--spread", ".5"}).options.spread, 0.005);
    EXPECT_DOUBLE_EQ(parse({"--spread", "5."}).options.spread, 0.05);
    // More digits than a double holds: the value rounds to 5 and is stored as 0.05.
    EXPECT_DOUBLE_EQ(
        parse({"--spread", "4.9999999999999999999"}).options.spread, 0.05);
}

// CPU lists are read by hwloc, which takes more than the list syntax
// (signs, hexadecimal, open ranges, steps it ignores, spaces): each of
// those is refused as before hwloc saw it; what passes means what it says.
TEST(SweepOptions, CpuListsThroughHwloc) {
    struct {
        const char *text;
        std::set<int> cpus;  // empty: refused
    } cases[] = {
        {"0-3,8", {0, 1, 2, 3, 8}}, {"1,1,1", {1}},
        {"0-3,2-5", {0, 1, 2, 3, 4, 5}}, {"5,0", {0, 5}},
        {"1023", {1023}},
        {"0-7:2", {}}, {"0x1", {}}, {"+1", {}}, {"0-", {}}, {" 1", {}},
        {"1,", {}}, {"3-1", {}}, {"all", {}}, {"1024", {}},
    };
    for (const auto &c : cases) {
        // Starts with a CPU that no case names, so a parser that added to the set instead of
        // replacing it would fail the comparison.
        std::set<int> cpus = {99};
        auto problem = parse_cpu_list(c.text, &cpus);
        // An empty expected set stands for a refusal. 1023 is the highest number taken, and 1024
        // is refused.
        EXPECT_EQ(problem.has_value(), c.cpus.empty()) << c.text;
        if (!c.cpus.empty()) {
            EXPECT_EQ(cpus, c.cpus) << c.text;
        }
    }
    EXPECT_EQ(cpu_list_text({0, 1, 2, 3, 8}), "0-3,8");
    EXPECT_EQ(cpu_list_text({5}), "5");
    // Two neighbours are already written as a range, 3-4, and a lone CPU as its number.
    EXPECT_EQ(cpu_list_text({1, 3, 4, 6, 7, 8}), "1,3-4,6-8");
    EXPECT_EQ(cpu_list_text({}), "");
}

TEST(SweepOptions, EachThreadCountOnce) {
    // Repeats are dropped and the first occurrence keeps its place. all is stored as 0, so
    // all,4,all becomes 0, 4.
    EXPECT_EQ(parse({"--threads", "1,1,2,1"}).options.threads,
              (std::vector<int>{1, 2}));
    EXPECT_EQ(parse({"--threads", "all,4,all"}).options.threads,
              (std::vector<int>{0, 4}));
    struct {
        std::vector<int> threads;
        int cores;
        std::vector<int> want;
    } cases[] = {
        {{15, 0}, 15, {15}},        // all is 15 here
        {{0, 1, 15}, 15, {15, 1}},  // first occurrence order
        {{1, 0, 2}, 2, {1, 2}},
        {{1, 2, 0}, 4, {1, 2, 4}},
    };
    // Here 0 is replaced by the number of cores before repeats are dropped. With 15 cores 0, 1, 15
    // becomes 15, 1: the later 15 is the same count, and the order of first mention stays.
    for (const auto &c : cases)
        EXPECT_EQ(resolved_thread_counts(c.threads, c.cores), c.want)
            << c.cores;
}

TEST(Table, AnInterruptedRunEndsWithTheCsvsLine) {
    // Two thread counts planned, the first cut after its first row.
    SweepRecord r = small_record({1});
    // Six cells for each of the two thread counts, though only the first has a surface.
    r.planned_cells = 12;
    // Keeps cells 0 and 1, the whole 2m row, so the table ends after a complete row.
    for (std::size_t k = 2; k < 6; ++k) r.surfaces[0].cells[k].passes.clear();
    r.interrupted = true;
    std::ostringstream table, csv;
    write_table(table, r);
    write_csv(csv, r);
    const std::string mark = "# interrupted: 2 of 12 cells measured\n";
    EXPECT_EQ(table.str(),
              "Clock frequency is approx. 2695.9 MHz\n"
              "Memory talvoren (MB/sec)\n"
              "\ts1\ts2\t\n"
              "2m\t1000\t1001\t\n" + mark);
    EXPECT_TRUE(csv.str().ends_with("\n" + mark)) << csv.str();

    // With no surfaces there is no heading either: the mark is the entire output.
    SweepRecord none = small_record({});  // stopped before any cell
    none.planned_cells = 6;
    none.interrupted = true;
    std::ostringstream empty;
    write_table(empty, none);
    EXPECT_EQ(empty.str(), "# interrupted: 0 of 6 cells measured\n");
}

// A CSV line's fields as a reader takes them: a quoted field holds commas
// and doubled quotes.
std::vector<std::string> csv_fields(const std::string &line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            fields.back() += line[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// The first record line of a CSV, its fields by the header's names; none
// when its fields are not as many as the header's.
std::map<std::string, std::string> first_csv_row(const std::string &text) {
    std::istringstream lines(text);
    std::string header, line;
    std::getline(lines, header);
    while (std::getline(lines, line) && line.starts_with("#")) {
    }
    const std::vector<std::string> names = csv_fields(header),
                                   fields = csv_fields(line);
    std::map<std::string, std::string> row;
    if (names.size() != fields.size()) return row;
    for (std::size_t k = 0; k < names.size(); ++k) row[names[k]] = fields[k];
    return row;
}

std::string written_record(SweepRecord r, Format format) {
    r.settings.format = format;
    std::ostringstream out;
    write_record(out, r);
    return out.str();
}

// 512 CPUs as the placement rule takes two packages of 256: one of each
// in turn.
std::vector<int> two_packages_in_turn() {
    std::vector<int> cpus;
    for (int k = 0; k < 256; ++k) cpus.insert(cpus.end(), {k, 256 + k});
    return cpus;
}

std::vector<int> every_other_cpu() {
    std::vector<int> cpus;
    for (int cpu = 0; cpu < 1024; cpu += 2) cpus.push_back(cpu);
    return cpus;
}

std::string comma_list(const std::vector<int> &cpus) {
    std::string text;
    for (int cpu : cpus) {
        if (!text.empty()) text += ',';
        text += std::to_string(cpu);
    }
    return text;
}

// A far figure (a broken record's, say) is written in full, like any other.
constexpr double far_figure = 1e300;

SweepRecord cell_record(const std::vector<int> &cpus) {
    SweepRecord r = small_record({static_cast<int>(cpus.size())});
    for (int cpu : cpus) r.surfaces[0].placement.push_back({cpu, cpu, 0, 0});
    r.surfaces[0].cells[0].mb_s = far_figure;
    return r;
}

SweepRecord load_record(const std::vector<int> &cpus) {
    SweepRecord r;
    r.under_load = true;
    r.load.kernel = &default_kernel();
    r.settings.strides = {8};
    LoadPoint p;
    p.loaders = static_cast<int>(cpus.size());
    p.cpus = cpus;
    p.ns_per_load = far_figure;
    r.load_points = {p};
    return r;
}

SweepRecord pair_record_of(double ns) {
    SweepRecord r;
    r.pair_run = true;
    r.pair_cpus = {0, 1};
    PairPass round;
    round.ns = round.core_cycles = ns;
    round.min_cycles = 2 * 1000 * ns;
    round.core_mhz = 1000;
    round.samples = 1;
    round.converged = true;
    round.round_trips_per_sample = 1000;
    PairCell c{{0, 1}, Relation::smt, {round}};
    c.ns = ns;
    r.pairs = {c};
    return r;
}

// On a machine of many CPUs every field is whole, however long: a CPU
// list is written as ranges, quoted where it holds a comma, and a figure
// of any size in all its digits; the JSON holds the same list.
TEST(Csv, EveryFieldWholeOnAMachineOfManyCpus) {
    struct {
        const char *kind;
        SweepRecord record;
        std::string cpus;           // "": no CPU list
        const char *figure_column;  // holds far_figure
    } cases[] = {
        {"cells", cell_record(two_packages_in_turn()), "0-511", "mb_s"},
        {"cells", cell_record(every_other_cpu()),
         comma_list(every_other_cpu()), "mb_s"},
        {"load points", load_record(two_packages_in_turn()), "0-511",
         "ns_per_load"},
        {"load points", load_record(every_other_cpu()),
         comma_list(every_other_cpu()), "ns_per_load"},
        {"pairs", pair_record_of(far_figure), "", "ns"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.cpus.substr(0, 12));
        const std::map<std::string, std::string> row =
            first_csv_row(written_record(c.record, Format::csv));
        if (row.empty()) {
            ADD_FAILURE() << "its fields are not the header's";
            continue;
        }
        EXPECT_EQ(std::strtod(row.at(c.figure_column).c_str(), nullptr),
                  far_figure);
        if (c.cpus.empty()) continue;
        EXPECT_EQ(row.at("cpus"), c.cpus);
        const Json doc = Json::parse(written_record(c.record, Format::json));
        const Json &item = c.record.under_load ? doc["load_points"][0]
                                               : doc["cells"][0];
        EXPECT_EQ(item["cpus"], c.cpus);
    }
}

// The warning without its advice.
std::string gist(const std::string &warning) {
    // Without a semicolon find returns npos and the whole text is kept, so an empty warning stays
    // empty.
    return warning.substr(0, warning.find(';'));
}

Surface clocked_surface(double lo, double hi) {
    Surface s = make_surface(1, {4 << 20, 2 << 20}, {1, 2});
    for (Cell &c : s.cells)
        c.passes.resize(1), c.settled = true, c.converged = true;
    // A median of 1000 makes the percentage easy to read off: each 10 MHz between lo and hi is 1
    // %.
    s.clocks = {{1000, lo, hi}};
    return s;
}

TEST(Warning, TheClockRangeIsJudgedAsPrinted) {
    // The range is rounded to one decimal before it is held against 3 %. So 30.4 MHz, 3.04 %,
    // counts as 3.0 and stays quiet, while 30.6 MHz counts as 3.1 and warns. The clocks are
    // printed as whole MHz, 1030.6 as 1031.
    struct {
        double hi;
        std::string warning;  // empty: quiet
    } cases[] = {
        {1029.9, ""},
        {1030.0, ""},
        {1030.4, ""},  // 3.04 % prints as 3.0 %: not more than 3 %
        {1030.6, "the core clock ranged 3.1 % (1000 to 1031 MHz)"},
        {1045.0, "the core clock ranged 4.5 % (1000 to 1045 MHz)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(gist(trust_warning({clocked_surface(1000, c.hi)})),
                  c.warning)
            << c.hi;
    }
}

TEST(Warning, CellsThatDidNotConverge) {
    Surface s = clocked_surface(1000, 1000);
    // Cell 1 is in the 4m row and cell 3 in the 2m row.
    s.cells[1].converged = s.cells[3].converged = false;
    Surface two = clocked_surface(1000, 1000);
    two.threads = 2;
    two.cells[2].converged = false;
    two.cells[0].converged = false;
    two.cells[0].passes.clear();  // never measured: not counted
    EXPECT_EQ(gist(trust_warning({s})),
              "2 cells did not converge (rows 4m 2m)");
    // Two cells from the first surface and cell 2 from the second. The counts add up, while a row
    // found in both surfaces is named once.
    EXPECT_EQ(gist(trust_warning({s, two})),
              "3 cells did not converge (rows 4m 2m)");
    // Leaves cell 1 unconverged and cell 0 unsettled, both in the 4m row. Each complaint counts
    // and names its rows for itself, and a count of one takes the singular.
    s.cells[3].converged = true;
    s.cells[0].settled = false;
    EXPECT_EQ(gist(trust_warning({s})),
              "1 cell stayed unsettled (rows 4m) and 1 cell did not converge "
              "(rows 4m)");
}

TEST(Memory, EachNumaNodeHoldsTheWorkingSetsBoundToIt) {
    constexpr std::int64_t kib = 1024, mib = 1 << 20;
    constexpr std::int64_t gib = std::int64_t{1} << 30;
    const std::string root = TALVOREN_FIXTURES "/node";
    // Free, and half the page cache and of the reclaimable kernel memory
    // (KReclaimable where the kernel counts it, else SReclaimable).
    EXPECT_EQ(node_available_bytes(root, 2),
              (1000000 + (200000 + 100000) / 2 + 50000 / 2) * kib);
    EXPECT_EQ(node_available_bytes(root, 5),
              (2000000 + 10000 / 2 + 8000 / 2) * kib);
    // An amount that cannot be read for this node is -1, which the check further down takes as
    // unknown.
    EXPECT_EQ(node_available_bytes(root, 7), -1);  // another node's line
    EXPECT_EQ(node_available_bytes(root, 9), -1);  // no such node

    // Nodes numbered 2 and 5 by the system, 0 and 1 by hwloc.
    Topology topology;
    ASSERT_EQ(topology_load(TALVOREN_FIXTURES "/topology/two-nodes-2-and-5.xml",
                            &topology),
              "");
    MachineInfo m = topology_machine(topology);
    // The system's numbers are kept, since both the /sys files and the messages go by them.
    EXPECT_EQ(m.numa_numbers, (std::vector<int>{2, 5}));
    std::vector<Pu> order = place_threads(
        m.pus, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    // The default placement alternates between the nodes, so three threads fall on 2, 5 and 2.
    // Only the first three entries of the order are counted.
    EXPECT_EQ(threads_per_node(order, 3, m.numa_numbers),
              (std::map<int, int>{{2, 2}, {5, 1}}));
    EXPECT_EQ(threads_per_node(order, 16, m.numa_numbers),
              (std::map<int, int>{{2, 8}, {5, 8}}));

    // Each node is held to its own memory. In the third case node 2 fits, 8 GiB of 9, but node 5
    // needs 16 and is the one named. The last case fails although size and memory are equal,
    // because the tenth held back leaves 460.8 MiB, printed as 461.
    struct {
        std::map<int, int> threads;
        std::int64_t size;
        std::map<int, std::int64_t> available;
        std::string problem;  // empty: fits
    } cases[] = {
        {{{2, 2}, {5, 1}}, 4 * gib, {{2, 10 * gib}, {5, 10 * gib}}, ""},
        {{{2, 9}}, 1 * gib, {{2, 10 * gib}}, ""},  // 9 of 9 usable
        {{{2, 1}, {5, 2}}, 8 * gib, {{2, 10 * gib}, {5, 10 * gib}},
         "2 threads on NUMA node 5 of 8192 MiB need 16384 MiB, more than the "
         "9216 MiB that node has available (free, and half its page cache and "
         "reclaimable memory, 10240 MiB, less a tenth), expected fewer "
         "threads or smaller --sizes"},
        {{{2, 10}}, 1 * gib, {{2, 10 * gib}}, "10 threads on NUMA node 2"},
        {{{2, 64}}, 16 * gib, {{2, -1}}, ""},  // unknown: passes
        {{{2, 64}}, 16 * gib, {}, ""},
        {{{2, 1}}, 512 * mib, {{2, 512 * mib}},
         "1 thread on NUMA node 2 of 512 MiB needs 512 MiB, more than the 461 "
         "MiB"},
    };
    for (const auto &c : cases) {
        auto problem = numa_memory_problem(c.threads, c.size, c.available);
        // Compares only as much of the message as the case gives, so a case may state just its
        // beginning. An empty expectation would match anything here; the check below makes sure
        // that there is no message in that case.
        EXPECT_EQ(problem.value_or("").substr(0, c.problem.size()), c.problem)
            << c.threads.begin()->second << " x " << c.size;
        EXPECT_EQ(problem.has_value(), !c.problem.empty())
            << c.threads.begin()->second << " x " << c.size;
    }
}

}  // namespace
