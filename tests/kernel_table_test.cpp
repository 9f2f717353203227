// The kernel table for real: every kernel touches exactly the elements its
// stride names and is credited exactly the bytes it moves, against a plain
// reference loop; the samples long enough; the choice of kernels by name
// and by what the CPU has (through the feature seam); a team running the
// kernel set for it; the kernel in the table title, CSV and JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kernels/avx2_kernels.h"
#include "kernels/kernel_table.h"
#include "kernels/read_kernel.h"
#include "sweep/report/formats.h"
#include "sweep/schedule/plan.h"
#include "sweep/team/team.h"
#include "sweep/machine/topology.h"

namespace {

enum class Moves { reads, stores, copies };

struct Expected {
    const char *name;
    Moves moves;
    bool non_temporal = false;  // its stores go past the caches
};

const Expected kernels[] = {
    {"read", Moves::reads},        {"read-avx2", Moves::reads},
    {"write-avx2", Moves::stores}, {"write-nt", Moves::stores, true},
    {"copy-avx2", Moves::copies},  {"copy-nt", Moves::copies, true},
};

// Working sets of 8 to 122 slots (an even number, for the copies' halves)
// at strides that leave no tail, a tail of every length, and fewer
// accesses than one unrolled step, and where a step's last access would
// be the one past the end (30 and 120 slots, 15 and 60 a half); two
// passes, so sums carry across them.
const std::int64_t slot_counts[] = {8, 24, 30, 100, 120, 122};
const std::int64_t strides[] = {1, 2, 3, 5, 7, 8, 9, 15, 200};
constexpr int passes = 2;
constexpr std::int64_t guard_elems = 64;  // poisoned, past the working set

// Element i's own value: scattered, so a sum over any other set of
// elements differs; below 2^40, so the scalar kernel's signed sums of a
// working set this small never overflow.
std::int64_t value_of(std::int64_t i) {
    return static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(i + 1) * 0x9e3779b97f4a7c15ull) >> 24);
}

// The elements a kernel touches in one pass over elems at stride, by a
// plain loop: the scalar read's four a step and then every element after
// the last step, or every stride-th 32-byte slot (of the first half, for
// a copy, whose stores go to the same slots of the second half).
std::vector<std::int64_t> touched(const Kernel &k, std::int64_t elems,
                                  std::int64_t stride, Moves moves) {
    std::vector<std::int64_t> at;
    if (k.access_bytes == elem_bytes) {
        std::int64_t i = 0;
        for (; i + 4 * stride < elems; i += 4 * stride)
            for (int j = 0; j < 4; ++j) at.push_back(i + j * stride);
        for (; i < elems; ++i) at.push_back(i);
        return at;
    }
    std::int64_t slots = elems / slot_elems;
    if (moves == Moves::copies) slots /= 2;
    for (std::int64_t s = 0; s < slots; s += stride)
        for (int e = 0; e < slot_elems; ++e) at.push_back(s * slot_elems + e);
    return at;
}

struct alignas(slot_bytes) Aligned {
    std::int64_t v[slot_elems];
};

// The working set and its guard, filled with every element's own value.
std::vector<Aligned> filled(std::int64_t elems) {
    std::vector<Aligned> mem((elems + guard_elems) / slot_elems);
    for (std::int64_t i = 0; i < elems + guard_elems; ++i)
        mem[i / slot_elems].v[i % slot_elems] = value_of(i);
    return mem;
}

std::int64_t &at(std::vector<Aligned> &mem, std::int64_t i) {
    return mem[i / slot_elems].v[i % slot_elems];
}

// What element i holds after the kernel, by the reference loop.
std::int64_t expected_value(Moves moves, const std::set<std::int64_t> &hit,
                            std::int64_t elems, std::int64_t i) {
    if (moves == Moves::stores && hit.count(i)) return stored_element;
    if (moves == Moves::copies && i >= elems / 2 && i < elems &&
        hit.count(i - elems / 2))
        return value_of(i - elems / 2);
    return value_of(i);
}

void check_kernel(const Expected &e, std::int64_t elems, std::int64_t stride) {
    const Kernel &k = *kernel_named(e.name);
    std::vector<std::int64_t> hit = touched(k, elems, stride, e.moves);
    std::vector<Aligned> mem = filled(elems);
    std::uint32_t result =
        static_cast<std::uint32_t>(k.run(mem[0].v, elems, stride, passes));

    std::uint64_t sum = 0;
    for (std::int64_t i : hit) sum += static_cast<std::uint64_t>(value_of(i));
    const std::uint32_t accesses =
        static_cast<std::uint32_t>(hit.size() * elem_bytes / k.access_bytes);
    if (e.moves == Moves::reads)
        EXPECT_EQ(result, static_cast<std::uint32_t>(sum * passes));
    else
        EXPECT_EQ(result, accesses * passes);

    const std::set<std::int64_t> hits(hit.begin(), hit.end());
    int wrong = 0;
    for (std::int64_t i = 0; i < elems + guard_elems; ++i)
        wrong += at(mem, i) != expected_value(e.moves, hits, elems, i);
    EXPECT_EQ(wrong, 0) << "elements not as the reference loop leaves them";

    const std::int64_t moved = static_cast<std::int64_t>(hit.size()) *
                               elem_bytes * (e.moves == Moves::copies ? 2 : 1);
    EXPECT_EQ(k.pass_bytes(elems, stride), moved);
}

TEST(Kernels, TouchExactlyTheStridesElementsAndAreCreditedWhatTheyMove) {
    for (const Expected &e : kernels) {
        const Kernel *k = kernel_named(e.name);
        ASSERT_NE(k, nullptr) << e.name;
        if (!cpu_has(k->feature)) continue;  // nothing to run it on
        for (std::int64_t slots : slot_counts)
            for (std::int64_t stride : strides) {
                SCOPED_TRACE(std::string(e.name) + ", " +
                             std::to_string(slots) + " slots at stride " +
                             std::to_string(stride));
                check_kernel(e, slots * slot_elems, stride);
            }
    }
}

TEST(Kernels, EveryKernelTestedAndTheScalarReadFirst) {
    // Every throughput kernel; the chase, a latency kernel, has chase_test.
    std::vector<const Kernel *> moving;
    for (const Kernel &k : kernel_list())
        if (k.measures == Measures::throughput) moving.push_back(&k);
    ASSERT_EQ(moving.size(), std::size(kernels));
    // A kernel whose stores go past the caches says so: the sweep starts
    // its cells with the working sets out of the caches.
    for (std::size_t i = 0; i < std::size(kernels); ++i) {
        EXPECT_STREQ(moving[i]->name, kernels[i].name);
        EXPECT_EQ(moving[i]->non_temporal, kernels[i].non_temporal)
            << kernels[i].name;
    }
    EXPECT_EQ(&default_kernel(), kernel_named("read"));
    EXPECT_EQ(default_kernel().access_bytes, elem_bytes);
}

// A sample of a kernel that is not one_pass moves at least the minimum
// and one pass fewer would not; the scalar read too (one pass of 16k at
// stride 15 is a counter step or two), only the chase is one pass.
TEST(Kernels, SamplesMoveAMebibyteExceptTheChasesOnePass) {
    const std::int64_t sizes[] = {4096, 16384, 1 << 20, std::int64_t{1} << 28};
    for (std::int64_t least : {kernel_sample_min_bytes, std::int64_t{5} << 20})
        for (const Kernel &k : kernel_list())
            for (std::int64_t size : sizes)
                for (std::int64_t stride : {1, 3, 15, 4096}) {
                    if (k.pairs) continue;  // no working set
                    std::int64_t elems = size / elem_bytes;
                    int reads = kernel_passes_per_sample(k, elems, stride, least);
                    std::int64_t pass = k.pass_bytes(elems, stride);
                    SCOPED_TRACE(std::string(k.name) + " " +
                                 std::to_string(size) + " s" +
                                 std::to_string(stride));
                    if (k.one_pass) {
                        EXPECT_EQ(reads, 1);
                        continue;
                    }
                    EXPECT_GE(reads * pass, least);
                    EXPECT_LT((reads - 1) * pass, least);
                }
    EXPECT_FALSE(default_kernel().one_pass);
    EXPECT_TRUE(kernel_named("chase")->one_pass);
}

// A coarse counter makes samples longer: its resolution at most 1 % of a
// sample at the fastest rate; a fine one leaves the mebibyte.
TEST(Kernels, ACoarseCounterLengthensEverySample) {
    struct {
        double resolution_cycles;
        std::int64_t least_bytes;
    } cases[] = {
        {1, kernel_sample_min_bytes},
        {27, kernel_sample_min_bytes},
        {1000, 12800000},  // 100 000 cycles at 128 bytes a cycle
    };
    for (const auto &c : cases)
        EXPECT_EQ(sample_min_bytes(c.resolution_cycles), c.least_bytes)
            << c.resolution_cycles;
}

// The feature seam: a CPU without AVX2, and CPUID's own answer again.
bool without_avx2(Feature f) { return f == Feature::none; }

struct NoAvx2 {
    NoAvx2() { set_feature_probe(without_avx2); }
    ~NoAvx2() { set_feature_probe(nullptr); }
};

std::vector<std::string> names_of(const std::vector<const Kernel *> &ks) {
    std::vector<std::string> names;
    for (const Kernel *k : ks) names.push_back(k->name);
    return names;
}

TEST(KernelChoice, ByNameInOrderOnceEachAndAllIsWhatTheCpuRuns) {
    if (!cpu_has(Feature::avx2)) GTEST_SKIP() << "needs AVX2";
    std::vector<const Kernel *> out;
    ASSERT_EQ(resolve_kernels("copy-nt,read,copy-nt,read-avx2", &out),
              std::nullopt);
    EXPECT_EQ(names_of(out),
              (std::vector<std::string>{"copy-nt", "read", "read-avx2"}));
    ASSERT_EQ(resolve_kernels("write-nt,all", &out), std::nullopt);
    EXPECT_EQ(names_of(out),
              (std::vector<std::string>{"write-nt", "read", "read-avx2",
                                        "write-avx2", "copy-avx2",
                                        "copy-nt"}));
    NoAvx2 seam;
    ASSERT_EQ(resolve_kernels("all", &out), std::nullopt);
    EXPECT_EQ(names_of(out), std::vector<std::string>{"read"});
}

TEST(KernelChoice, ANameThatIsNoKernelOrAFeatureTheCpuLacksIsRefused) {
    const std::string choices =
        "expected read, read-avx2, write-avx2, write-nt, copy-avx2, copy-nt, "
        "chase, pingpong or all, or several such as read,read-avx2";
    EXPECT_EQ(check_kernel_names("read,nope"),
              "'nope' is not a kernel, " + choices);
    EXPECT_EQ(check_kernel_names("read,"), "'' is not a kernel, " + choices);
    EXPECT_EQ(check_kernel_names("read,all,copy-nt"), std::nullopt);
    NoAvx2 seam;
    std::vector<const Kernel *> out;
    EXPECT_EQ(check_kernel_names("copy-nt"), std::nullopt);  // names alone
    EXPECT_EQ(resolve_kernels("read,copy-nt", &out),
              "copy-nt needs AVX2, which this CPU does not have, expected a "
              "kernel it can run, such as read");
    EXPECT_TRUE(out.empty());
}

// Before the machine is even loaded: one line, status 2, no output file.
TEST(KernelChoice, PlanningRefusesAKernelTheCpuCannotRunBeforeAnythingElse) {
    NoAvx2 seam;
    auto path = std::filesystem::temp_directory_path() /
                ("kernels_test_" + std::to_string(getpid()) + ".csv");
    SweepOptions options;
    options.kernels_text = "read-avx2";
    options.output = path.string();
    SweepRecord record;
    Plan plan;
    testing::internal::CaptureStderr();
    int status = plan_sweep(&options, &record, &plan);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err,
              "talvoren-sweep: --kernel: read-avx2 needs AVX2, which this "
              "CPU does not have, expected a kernel it can run, such as "
              "read\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(record.machine.pus.empty());
}

// A team of one runs the kernel it was given over its working set, which
// holds 0, 1, 2, ...: the read sums show which, the stores count theirs.
TEST(KernelTeam, RunsTheKernelSetForItAndCreditsItsBytes) {
    if (!cpu_has(Feature::avx2)) GTEST_SKIP() << "needs AVX2";
    ASSERT_EQ(topology_load(nullptr), "");
    const std::int64_t size = 16384, elems = size / elem_bytes;
    Team team;
    ASSERT_EQ(team_start(team, {*topology_allowed_cpus().begin()}, size), "");
    team_set_cell(team, elems, 3, 2);
    std::uint64_t read_sum = 0;
    for (std::int64_t s = 0; s < elems / slot_elems; s += 3)
        for (int e = 0; e < slot_elems; ++e) read_sum += s * slot_elems + e;
    team_set_kernel(team, kernel_named("read-avx2"));
    EXPECT_EQ(static_cast<std::uint32_t>(team_sample(team)),
              static_cast<std::uint32_t>(2 * read_sum));
    team_set_kernel(team, kernel_named("write-nt"));
    EXPECT_EQ(team_sample(team), 2 * 171);  // 512 slots, every third
    team_set_kernel(team, &default_kernel());
    team_stop(team);
    // 256 slots a half, every 200th: 2 loaded and 2 stored a pass (the
    // scalar read would load 456 elements); one thread makes its 5 passes,
    // a team of 3 its 64 pieces of 2048 passes, 256 KiB moved a piece.
    EXPECT_DOUBLE_EQ(
        team_credited_bytes(*kernel_named("copy-avx2"), 1, 5, size, 200),
        5.0 * 2 * 2 * slot_bytes);
    EXPECT_DOUBLE_EQ(
        team_credited_bytes(*kernel_named("copy-avx2"), 3, 5, size, 200),
        3.0 * 64 * 2048 * 2 * 2 * slot_bytes);
}

Surface measured_surface(const char *kernel, int threads) {
    Surface s = make_surface(threads, {1 << 20}, {1});
    s.kernel = kernel_named(kernel);
    Pass p;
    p.mb_s = p.in_unit = 1234;
    p.credited_bytes = 4 << 20;
    s.cells[0].passes.push_back(p);
    summarize_cell(&s.cells[0], PassPlan{});
    return s;
}

TEST(KernelFormats, TitlesCsvAndJsonNameTheKernelItsWidthAndItsBytes) {
    SweepRecord r;
    r.used_mhz = 2000;
    r.surfaces = {measured_surface("read", 1), measured_surface("read-avx2", 1),
                  measured_surface("copy-nt", 4)};
    std::stringstream table, csv, json;
    write_table(table, r);
    write_csv(csv, r);
    write_json(json, r);
    std::string titles;
    for (std::string line; std::getline(table, line);)
        if (line.rfind("Memory", 0) == 0) titles += line + "\n";
    EXPECT_EQ(titles,
              "Memory talvoren (MB/sec)\n"
              "Memory talvoren, read-avx2 (MB/sec)\n"
              "Memory talvoren, copy-nt, 4 threads (MB/sec)\n");
    std::string line, rows;
    std::getline(csv, line);
    EXPECT_EQ(line.substr(line.rfind("pass_figures")),
              "pass_figures,kernel,access_bytes,credited_bytes,order,seed,"
              "ns_per_load,core_cycles_per_load,loads_per_sample,pages,"
              "huge_page_share,mode_figures,mode_shares,figure");
    const std::string no_latency = ",,,,,,system,0.000,,\n";
    while (std::getline(csv, line))
        if (line[0] != '#') {
            line = line.substr(0, line.rfind(','));  // less the figure
            rows += line.substr(line.rfind("1234,")) + "\n";
        }
    EXPECT_EQ(rows, "1234,read,8,4194304" + no_latency +
                        "1234,read-avx2,32,4194304" + no_latency +
                        "1234,copy-nt,32,4194304" + no_latency);
    auto doc = nlohmann::json::parse(json.str());
    EXPECT_EQ(doc["surfaces"][2]["kernel"], "copy-nt");
    EXPECT_EQ(doc["surfaces"][2]["access_bytes"], 32);
    EXPECT_EQ(doc["surfaces"][0]["access_bytes"], 8);
    EXPECT_EQ(doc["cells"][1]["kernel"], "read-avx2");
    EXPECT_EQ(doc["cells"][1]["credited_bytes"], 4 << 20);
}

}  // namespace
