// The kernel table for real: every kernel touches exactly the elements its
// stride names and is credited exactly the bytes it moves, against a plain
// reference loop; the samples long enough; the choice of kernels by name
// and by what the CPU has (through the feature seam); a team running the
// kernel set for it; the kernel in the table title, CSV and JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kernels/kernel_table.h"
#include "kernels/read_kernel.h"
#include "kernels/split.h"
#include "sweep/cli/kernel_list.h"
#include "sweep/report/formats.h"
#include "sweep/schedule/plan.h"
#include "sweep/team/team.h"
#include "sweep/machine/topology.h"

namespace {

enum class Moves { reads, stores, copies, triads };

struct Expected {
    const char *name;
    Moves moves;
    bool non_temporal = false;  // its stores go past the caches
};

// Every throughput kernel of this architecture, in the table's order.
const Expected kernels[] = {
    {"read", Moves::reads},
    {"triad", Moves::triads},
#if defined(__x86_64__)
    {"read-avx2", Moves::reads},
    {"write-avx2", Moves::stores},
    {"write-nt", Moves::stores, true},
    {"copy-avx2", Moves::copies},
    {"copy-nt", Moves::copies, true},
    {"triad-avx2", Moves::triads},
    {"triad-nt-avx2", Moves::triads, true},
    {"read-avx512", Moves::reads},
    {"write-avx512", Moves::stores},
    {"write-nt-avx512", Moves::stores, true},
    {"copy-avx512", Moves::copies},
    {"copy-nt-avx512", Moves::copies, true},
    {"triad-avx512", Moves::triads},
    {"triad-nt-avx512", Moves::triads, true},
#elif defined(__aarch64__)
    {"read-neon", Moves::reads},
    {"write-neon", Moves::stores},
    {"write-nt-neon", Moves::stores, true},
    {"copy-neon", Moves::copies},
    {"copy-nt-neon", Moves::copies, true},
    {"triad-neon", Moves::triads},
    {"read-sve", Moves::reads},
    {"write-sve", Moves::stores},
    {"write-nt-sve", Moves::stores, true},
    {"copy-sve", Moves::copies},
    {"copy-nt-sve", Moves::copies, true},
    {"triad-sve", Moves::triads},
#endif
};

// The kernels the choice and format tests name: this architecture's wide
// read, non-temporal copy and wide triad, their width and feature, and
// every kernel's name as a refusal lists them.
struct ArchKernels {
    const char *read, *nt_copy, *triad;
    int access_bytes;
    const char *feature, *choices;
};
#if defined(__x86_64__)
constexpr ArchKernels arch = {
    "read-avx2", "copy-nt", "triad-avx2", 32, "AVX2",
    "read, triad, read-avx2, write-avx2, write-nt, copy-avx2, copy-nt, "
    "triad-avx2, triad-nt-avx2, read-avx512, write-avx512, write-nt-avx512, "
    "copy-avx512, copy-nt-avx512, triad-avx512, triad-nt-avx512, chase, "
    "pingpong"};
#elif defined(__aarch64__)
constexpr ArchKernels arch = {
    "read-neon", "copy-nt-neon", "triad-neon", 16, "NEON",
    "read, triad, read-neon, write-neon, write-nt-neon, copy-neon, "
    "copy-nt-neon, triad-neon, read-sve, write-sve, write-nt-sve, copy-sve, "
    "copy-nt-sve, triad-sve, chase, pingpong"};
#endif

// The widest access any kernel makes, and its elements: the memory of a
// test is aligned to it.
constexpr int widest_bytes = 64;
constexpr int widest_elems = widest_bytes / elem_bytes;

// Streams each kind of kernel touches, equal shares of the working set.
int streams_of(Moves moves) {
    return moves == Moves::copies ? 2 : moves == Moves::triads ? 3 : 1;
}

// Working sets of 8 to 122 slots (an even number, for the copies' halves)
// at strides that leave no tail, a tail of every length, and fewer
// accesses than one unrolled step, and where a step's last access would
// be the one past the end (30 and 120 slots, 15 and 60 a half); two
// passes, so sums carry across them. A slot is one access of the kernel.
const std::int64_t slot_counts[] = {8, 24, 30, 100, 120, 122};
const std::int64_t strides[] = {1, 2, 3, 5, 7, 8, 9, 15, 200};
constexpr int passes = 2;
constexpr std::int64_t guard_elems = 64;  // poisoned, past the working set

// Element i's own value: scattered, so a sum over any other set of
// elements differs; below 2^40, so the scalar kernel's signed sums of a
// working set this small never overflow. For a triad, a number with a
// quarter: b + 3 c of two is exact, and differs from every element's own.
std::int64_t value_of(std::int64_t i, Moves moves) {
    const std::uint64_t scattered =
        (static_cast<std::uint64_t>(i + 1) * 0x9e3779b97f4a7c15ull) >> 24;
    if (moves != Moves::triads) return static_cast<std::int64_t>(scattered);
    return std::bit_cast<std::int64_t>(static_cast<double>(scattered % 4096) +
                                       0.25);
}

// The elements a kernel touches in one pass over elems at stride, by a
// plain loop: the scalar read's four a step and then every element after
// the last step, or every stride-th slot of the first stream (a copy's
// and a triad's other streams are the same slots of the next shares).
std::vector<std::int64_t> touched(const Kernel &k, std::int64_t elems,
                                  std::int64_t stride, Moves moves) {
    std::vector<std::int64_t> at;
    if (k.table_read) {
        std::int64_t i = 0;
        for (; i + 4 * stride < elems; i += 4 * stride)
            for (int j = 0; j < 4; ++j) at.push_back(i + j * stride);
        for (; i < elems; ++i) at.push_back(i);
        return at;
    }
    const std::int64_t slot_elems = k.access_bytes / elem_bytes;
    const std::int64_t slots = elems / slot_elems / streams_of(moves);
    for (std::int64_t s = 0; s < slots; s += stride)
        for (std::int64_t e = 0; e < slot_elems; ++e)
            at.push_back(s * slot_elems + e);
    return at;
}

// Elements of a test's slot: one access of the kernel, but at least 32
// bytes, so the scalar kernels see working sets as large as the others.
std::int64_t test_slot_elems(const Kernel &k) {
    return std::max(k.access_bytes, 32) / elem_bytes;
}

struct alignas(widest_bytes) Aligned {
    std::int64_t v[widest_elems];
};

// The working set and its guard, filled with every element's own value.
std::vector<Aligned> filled(std::int64_t elems, Moves moves) {
    std::vector<Aligned> mem((elems + guard_elems + widest_elems - 1) /
                             widest_elems);
    for (std::int64_t i = 0; i < elems + guard_elems; ++i)
        mem[i / widest_elems].v[i % widest_elems] = value_of(i, moves);
    return mem;
}

std::int64_t &at(std::vector<Aligned> &mem, std::int64_t i) {
    return mem[i / widest_elems].v[i % widest_elems];
}

double as_double(std::int64_t bits) { return std::bit_cast<double>(bits); }

// What element i holds after the kernel, by the reference loop; share is
// the elements of one stream's share of the working set.
std::int64_t expected_value(Moves moves, const std::set<std::int64_t> &hit,
                            std::int64_t share, std::int64_t i) {
    if (moves == Moves::stores && hit.count(i)) return stored_element;
    if (moves == Moves::copies && i >= share && i < 2 * share &&
        hit.count(i - share))
        return value_of(i - share, moves);
    if (moves == Moves::triads && hit.count(i))
        return std::bit_cast<std::int64_t>(
            as_double(value_of(share + i, moves)) +
            3.0 * as_double(value_of(2 * share + i, moves)));
    return value_of(i, moves);
}

void check_kernel(const Expected &e, std::int64_t elems, std::int64_t stride) {
    const Kernel &k = *kernel_named(e.name);
    std::vector<std::int64_t> hit = touched(k, elems, stride, e.moves);
    std::vector<Aligned> mem = filled(elems, e.moves);
    std::uint32_t result =
        static_cast<std::uint32_t>(k.run(mem[0].v, elems, stride, passes));

    std::uint64_t sum = 0;
    for (std::int64_t i : hit)
        sum += static_cast<std::uint64_t>(value_of(i, e.moves));
    const std::uint32_t accesses =
        static_cast<std::uint32_t>(hit.size() * elem_bytes / k.access_bytes);
    if (e.moves == Moves::reads)
        EXPECT_EQ(result, static_cast<std::uint32_t>(sum * passes));
    else
        EXPECT_EQ(result, accesses * passes);

    const std::set<std::int64_t> hits(hit.begin(), hit.end());
    const std::int64_t slot_elems = k.access_bytes / elem_bytes;
    const std::int64_t share =
        elems / slot_elems / streams_of(e.moves) * slot_elems;
    int wrong = 0;
    for (std::int64_t i = 0; i < elems + guard_elems; ++i)
        wrong += at(mem, i) != expected_value(e.moves, hits, share, i);
    EXPECT_EQ(wrong, 0) << "elements not as the reference loop leaves them";

    const std::int64_t moved = static_cast<std::int64_t>(hit.size()) *
                               elem_bytes * streams_of(e.moves);
    EXPECT_EQ(pass_bytes(k, elems, stride), moved);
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
                check_kernel(e, slots * test_slot_elems(*k), stride);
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
        EXPECT_EQ(stores_non_temporal(*moving[i]), kernels[i].non_temporal)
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
                    std::int64_t pass = pass_bytes(k, elems, stride);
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
        {1000, 25600000},  // 100 000 cycles at 256 bytes a cycle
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

// A CPU with AVX2 but no AVX-512, as every x86-64 server before 2017.
bool without_avx512(Feature f) {
    return f == Feature::none || f == Feature::avx2;
}

struct NoAvx512 {
    NoAvx512() { set_feature_probe(without_avx512); }
    ~NoAvx512() { set_feature_probe(nullptr); }
};

// A CPU with every x86-64 feature the kernels use.
bool with_avx512(Feature f) { return f != Feature::neon && f != Feature::sve; }

#if defined(__aarch64__)
// An aarch64 CPU without SVE, and one with it.
bool without_sve(Feature f) { return f == Feature::none || f == Feature::neon; }
bool with_sve(Feature f) { return without_sve(f) || f == Feature::sve; }
#endif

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
    const std::vector<std::string> through_avx2{
        "read",      "triad",      "read-avx2", "write-avx2",
        "copy-avx2", "copy-nt",    "triad-avx2", "triad-nt-avx2"};
    {
        set_feature_probe(with_avx512);
        ASSERT_EQ(resolve_kernels("write-nt,all", &out), std::nullopt);
        std::vector<std::string> all = {"write-nt"};
        all.insert(all.end(), through_avx2.begin(), through_avx2.end());
        for (const char *k : {"read-avx512", "write-avx512", "write-nt-avx512",
                              "copy-avx512", "copy-nt-avx512", "triad-avx512",
                              "triad-nt-avx512"})
            all.push_back(k);
        EXPECT_EQ(names_of(out), all);
        set_feature_probe(nullptr);
    }
    {
        NoAvx512 seam;
        ASSERT_EQ(resolve_kernels("write-nt,all", &out), std::nullopt);
        std::vector<std::string> all = {"write-nt"};
        all.insert(all.end(), through_avx2.begin(), through_avx2.end());
        EXPECT_EQ(names_of(out), all);
    }
    NoAvx2 seam;
    ASSERT_EQ(resolve_kernels("all", &out), std::nullopt);
    EXPECT_EQ(names_of(out), (std::vector<std::string>{"read", "triad"}));
}

// The loaders' default follows the features: the widest plain read the
// CPU has, never a store, copy or triad however wide.
TEST(KernelChoice, TheWidestReadIsTheWidestTheCpuRuns) {
    EXPECT_TRUE(is_read(widest_read_kernel()));
    for (const Kernel &k : kernel_list()) {
        if (cpu_has(k.feature) && is_read(k)) {
            EXPECT_GE(widest_read_kernel().access_bytes, k.access_bytes)
                << k.name;
        }
    }
    if (cpu_has(Feature::avx2)) {
        EXPECT_GE(widest_read_kernel().access_bytes, 32);
    }
#if defined(__x86_64__)
    {
        NoAvx512 seam;
        EXPECT_EQ(&widest_read_kernel(), kernel_named("read-avx2"));
    }
    {
        set_feature_probe(with_avx512);
        EXPECT_EQ(&widest_read_kernel(), kernel_named("read-avx512"));
        set_feature_probe(nullptr);
    }
#elif defined(__aarch64__)
    {
        set_feature_probe(without_sve);
        EXPECT_EQ(&widest_read_kernel(), kernel_named("read-neon"));
        // At 128 bits SVE's read is no wider than NEON's, listed first.
        set_feature_probe(with_sve);
        const Kernel *neon = kernel_named("read-neon"),
                     *sve = kernel_named("read-sve");
        EXPECT_EQ(&widest_read_kernel(),
                  sve->access_bytes > neon->access_bytes ? sve : neon);
        set_feature_probe(nullptr);
    }
#endif
    NoAvx2 seam;
    EXPECT_EQ(&widest_read_kernel(), &default_kernel());
}

// --list-kernels: every kernel once, in the table's order, with what its
// descriptor says and what this CPU has.
TEST(KernelChoice, TheListingShowsEveryKernelsDescriptor) {
    auto doc = nlohmann::json::parse(kernel_listing(Format::json));
    const auto &listed = doc["kernels"];
    ASSERT_EQ(listed.size(), kernel_list().size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const Kernel &k = kernel_list()[i];
        EXPECT_EQ(listed[i]["name"], k.name);
        EXPECT_EQ(listed[i]["feature"], feature_name(k.feature));
        EXPECT_EQ(listed[i]["available"], cpu_has(k.feature));
        EXPECT_EQ(listed[i]["access_bytes"], k.access_bytes);
        EXPECT_EQ(listed[i]["moves"].size(),
                  static_cast<std::size_t>(stream_count(k)));
    }
    const auto by_name = [&](const std::string &name) {
        for (const auto &k : listed)
            if (k["name"] == name) return k;
        return nlohmann::json();
    };
    EXPECT_EQ(by_name(arch.nt_copy)["moves"],
              (std::vector<std::string>{"load", "nt-store"}));
    EXPECT_EQ(by_name("triad")["moves"],
              (std::vector<std::string>{"store", "load", "load"}));
    EXPECT_EQ(by_name("chase")["figure"], "latency");
    EXPECT_EQ(by_name(arch.read)["feature"], arch.feature);
    NoAvx2 seam;
    doc = nlohmann::json::parse(kernel_listing(Format::json));
    for (const auto &k : doc["kernels"])
        EXPECT_EQ(k["available"], k["feature"] == "") << k["name"];
    std::istringstream csv(kernel_listing(Format::csv));
    std::string header;
    std::getline(csv, header);
    EXPECT_EQ(header, "name,feature,available,access_bytes,moves,figure,summary");
}

TEST(KernelChoice, AListIsCutAtEverySeparatorEmptyPartsKept) {
    // Kept, an empty part is refused by name ("''") where a list is
    // checked, not passed over.
    const struct {
        const char *text;
        char sep;
        std::vector<std::string> parts;
    } cases[] = {
        {"", ',', {""}},
        {"read", ',', {"read"}},
        {"read,,chase", ',', {"read", "", "chase"}},
        {",read,", ',', {"", "read", ""}},
        {"16k-4m", '-', {"16k", "4m"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(split(c.text, c.sep), c.parts) << c.text;
}

TEST(KernelChoice, ANameThatIsNoKernelOrAFeatureTheCpuLacksIsRefused) {
    const std::string choices = std::string("expected ") + arch.choices +
                                " or all, or several such as read," +
                                arch.read;
    EXPECT_EQ(check_kernel_names("read,nope"),
              "'nope' is not a kernel, " + choices);
    EXPECT_EQ(check_kernel_names("read,"), "'' is not a kernel, " + choices);
    const std::string copy = arch.nt_copy, triad = arch.triad;
    EXPECT_EQ(check_kernel_names("read,all," + copy), std::nullopt);
    NoAvx2 seam;
    std::vector<const Kernel *> out;
    EXPECT_EQ(check_kernel_names(copy), std::nullopt);  // names alone
    EXPECT_EQ(resolve_kernels("read," + copy, &out),
              copy + " needs " + arch.feature + ", which this CPU does not "
              "have, expected a kernel it can run, such as read");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(missing_feature_text(*kernel_named(triad)),
              triad + " needs " + arch.feature + ", which this CPU does not "
              "have, expected a kernel it can run, such as read");
}

#if defined(__x86_64__)
// Without AVX-512 every 512-bit kernel is refused by name, in one line,
// and the 256-bit ones still run.
TEST(KernelChoice, The512BitKernelsAreRefusedWithoutAvx512) {
    NoAvx512 seam;
    std::vector<const Kernel *> out;
    for (const char *name : {"read-avx512", "write-avx512", "write-nt-avx512",
                             "copy-avx512", "copy-nt-avx512", "triad-avx512",
                             "triad-nt-avx512"})
        EXPECT_EQ(resolve_kernels(std::string("read-avx2,") + name, &out),
                  std::string(name) +
                      " needs AVX-512F, which this CPU does not have, "
                      "expected a kernel it can run, such as read");
    EXPECT_EQ(resolve_kernels("copy-nt,triad-avx2", &out), std::nullopt);
}
#endif

// Before the machine is even loaded: one line, status 2, no output file.
TEST(KernelChoice, PlanningRefusesAKernelTheCpuCannotRunBeforeAnythingElse) {
    NoAvx2 seam;
    auto path = std::filesystem::temp_directory_path() /
                ("kernels_test_" + std::to_string(getpid()) + ".csv");
    SweepOptions options;
    options.kernels_text = arch.read;
    options.output = path.string();
    SweepRecord record;
    Plan plan;
    testing::internal::CaptureStderr();
    int status = plan_sweep(&options, &record, &plan);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, std::string("talvoren-sweep: --kernel: ") + arch.read +
                       " needs " + arch.feature +
                       ", which this CPU does not have, expected a kernel "
                       "it can run, such as read\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(record.machine.pus.empty());
}

// A team of one runs the kernel it was given over its working set, which
// holds 0, 1, 2, ...: the read sums show which, the stores count theirs.
TEST(KernelTeam, RunsTheKernelSetForItAndCreditsItsBytes) {
    if (!cpu_has(Feature::avx2)) GTEST_SKIP() << "needs AVX2";
    Topology topology;
    ASSERT_EQ(topology_load(nullptr, &topology), "");
    const std::int64_t size = 16384, elems = size / elem_bytes;
    constexpr std::int64_t slot_bytes = 32, slot_elems = 4;  // 256 bits
    Team team;
    ASSERT_EQ(team_start(team, topology,
                         {*topology_allowed_cpus(topology).begin()}, size),
              "");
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
    // a team of 3 its 64 pieces of 8192 passes, 1 MiB moved a piece.
    EXPECT_DOUBLE_EQ(
        team_credited_bytes(*kernel_named("copy-avx2"), 1, 5, size, 200),
        5.0 * 2 * 2 * slot_bytes);
    EXPECT_DOUBLE_EQ(
        team_credited_bytes(*kernel_named("copy-avx2"), 3, 5, size, 200),
        3.0 * 64 * 8192 * 2 * 2 * slot_bytes);
    // The triad as STREAM credits it: 24 bytes an element of a, here 682
    // elements a third (2048 elements, the last two in no third).
    EXPECT_DOUBLE_EQ(team_credited_bytes(*kernel_named("triad"), 1, 5, size, 1),
                     5.0 * 682 * 24);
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
    r.surfaces = {measured_surface("read", 1), measured_surface(arch.read, 1),
                  measured_surface(arch.nt_copy, 4)};
    std::stringstream table, csv, json;
    write_table(table, r);
    write_csv(csv, r);
    write_json(json, r);
    std::string titles;
    for (std::string line; std::getline(table, line);)
        if (line.rfind("Memory", 0) == 0) titles += line + "\n";
    const std::string read = arch.read, copy = arch.nt_copy,
                      width = std::to_string(arch.access_bytes);
    EXPECT_EQ(titles, "Memory talvoren (MB/sec)\n"
                      "Memory talvoren, " + read + " (MB/sec)\n"
                      "Memory talvoren, " + copy + ", 4 threads (MB/sec)\n");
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
                        "1234," + read + "," + width + ",4194304" + no_latency +
                        "1234," + copy + "," + width + ",4194304" + no_latency);
    auto doc = nlohmann::json::parse(json.str());
    EXPECT_EQ(doc["surfaces"][2]["kernel"], copy);
    EXPECT_EQ(doc["surfaces"][2]["access_bytes"], arch.access_bytes);
    EXPECT_EQ(doc["surfaces"][0]["access_bytes"], 8);
    EXPECT_EQ(doc["cells"][1]["kernel"], read);
    EXPECT_EQ(doc["cells"][1]["credited_bytes"], 4 << 20);
}

}  // namespace
