// Latency's sweep units without a measurement: the huge-page share read
// from an smaps fixture, the refusal of huge pages where the system has
// none, what a working set's memory frees, and where the chaser and its
// loaders go on fixture topologies.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "parse_options.h"
#include "sweep/report/latency_formats.h"
#include "sweep/load/load_plan.h"
#include "sweep/cli/options.h"
#include "sweep/machine/pages.h"
#include "sweep/machine/topology.h"

namespace {

constexpr std::uintptr_t mib = 1 << 20;
// The fixture's working sets: 4 MiB all huge, 8 MiB a quarter huge, 2 MiB
// of small pages.
constexpr std::uintptr_t all_huge = 0x7f0000000000, quarter_huge = all_huge + 4 * mib,
                         small = all_huge + 12 * mib;

double share_in_fixture(std::uintptr_t begin, std::size_t bytes) {
    std::ifstream smaps(TALVOREN_FIXTURES "/smaps/three-working-sets");
    EXPECT_TRUE(smaps.is_open());
    return huge_share_in_smaps(smaps, begin, bytes);
}

TEST(HugePages, ShareOfEachWorkingSetFromSmaps) {
    struct {
        std::uintptr_t begin;
        std::size_t bytes;
        double share;
    } cases[] = {
        {all_huge, 4 * mib, 1.0},
        {all_huge + mib, 2 * mib, 1.0},
        {quarter_huge, 8 * mib, 0.25},
        {quarter_huge, 4 * mib, 0.25},
        {small, 2 * mib, 0.0},
        // Half in the huge mapping, half in the quarter-huge one:
        // (2 MiB + 2 MiB / 4) of 4 MiB.
        {all_huge + 2 * mib, 4 * mib, 0.625},
        // The last huge MiB and the small mapping's 2 MiB.
        {small - mib, 3 * mib, 0.25 / 3},
        // Nothing mapped there.
        {0x10000, 4 * mib, 0.0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(share_in_fixture(c.begin, c.bytes), c.share)
            << std::hex << c.begin << std::dec << " " << c.bytes;
}

TEST(HugePages, TheirSizeIsWhatTheKernelSays) {
    struct {
        const char *text;
        std::int64_t bytes;
    } cases[] = {
        {"2097152\n", 2 * mib},     // x86-64, aarch64 with 4 KiB pages
        {"33554432\n", 32 * mib},   // aarch64 with 16 KiB pages
        {"536870912\n", 512 * mib}, // aarch64 with 64 KiB pages
        // No such file, or nothing sensible in it: x86-64's size.
        {"", 2 * mib}, {"0\n", 2 * mib}, {"-4096\n", 2 * mib},
        {"huge\n", 2 * mib},
    };
    for (const auto &c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(huge_page_bytes_in(in), c.bytes) << c.text;
    }
}

TEST(HugePages, RefusedWhereTheSystemOffersNone) {
    EXPECT_FALSE(huge_pages_problem("always"));
    EXPECT_FALSE(huge_pages_problem("madvise"));
    EXPECT_EQ(huge_pages_problem("never").value_or(""),
              "--pages huge: this system has transparent huge pages set to "
              "[never], expected always or madvise there, or --pages small");
    EXPECT_EQ(huge_pages_problem("unknown").value_or(""),
              "--pages huge: this system has no "
              "/sys/kernel/mm/transparent_hugepage/enabled, expected always "
              "or madvise there, or --pages small");
}

TEST(HugePages, AWorkingSetStartsOnAHugePage) {
    // The system may place a mapping anywhere on a small page's boundary;
    // a huge page is 2 MiB on x86-64, up to 512 MiB on aarch64.
    constexpr std::int64_t two = 2 * mib, big = 512 * mib;
    struct {
        std::uintptr_t at;
        std::int64_t page_bytes;
        std::uintptr_t start;
    } cases[] = {{all_huge, two, all_huge},
                 {all_huge + 4096, two, all_huge + 2 * mib},
                 {all_huge + 2 * mib - 4096, two, all_huge + 2 * mib},
                 {all_huge + 2 * mib + 1, two, all_huge + 4 * mib},
                 {all_huge + 65536, big, all_huge - all_huge % big + big},
                 {4 * big, big, 4 * big}};
    for (const auto &c : cases)
        EXPECT_EQ(huge_page_start(c.at, c.page_bytes), c.start) << c.at;
    Topology topology;
    ASSERT_EQ(topology_load(nullptr, &topology), "");
    int cpu = *topology_allowed_cpus(topology).begin();
    const auto unit = static_cast<std::uintptr_t>(huge_page_bytes());
    for (std::size_t bytes : {std::size_t{16} << 10, 3 * mib, 4 * mib}) {
        PagesMemory memory = pages_alloc_near(topology, cpu, bytes, Pages::huge);
        auto *p = static_cast<char *>(memory.start);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % unit, 0u) << bytes;
        // Every byte asked for is there to write.
        for (std::size_t i = 0; i < bytes; i += 4096) p[i] = 1;
        p[bytes - 1] = 1;
        pages_free(topology, memory);
    }
}

// Whether any of the page of memory at p is mapped: mincore says ENOMEM
// for a page that is not.
bool page_mapped(const void *p) {
    const auto page = static_cast<std::uintptr_t>(getpagesize());
    void *start = reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(p) /
                                           page * page);
    unsigned char resident = 0;
    return mincore(start, page, &resident) == 0;
}

// What a working set's memory says to free is the whole mapping it was cut
// from: a huge page more than the set's whole huge pages, or the set
// alone; after pages_free neither its first page nor its last is mapped.
TEST(HugePages, FreeingAWorkingSetUnmapsTheWholeMappingItWasCutFrom) {
    Topology topology;
    ASSERT_EQ(topology_load(nullptr, &topology), "");
    int cpu = *topology_allowed_cpus(topology).begin();
    const auto unit = static_cast<std::size_t>(huge_page_bytes());
    struct {
        Pages pages;
        std::size_t bytes, mapped_bytes;
    } cases[] = {{Pages::huge, 16 << 10, 2 * unit},
                 {Pages::huge, 3 * mib, (3 * mib + unit - 1) / unit * unit + unit},
                 {Pages::small, 3 * mib, 3 * mib},
                 {Pages::system, 16 << 10, 16 << 10}};
    for (const auto &c : cases) {
        PagesMemory m = pages_alloc_near(topology, cpu, c.bytes, c.pages);
        ASSERT_NE(m.start, nullptr) << c.bytes;
        const auto *mapped = static_cast<const char *>(m.mapped);
        const auto *start = static_cast<const char *>(m.start);
        EXPECT_EQ(m.mapped_bytes, c.mapped_bytes) << c.bytes;
        EXPECT_LE(mapped, start) << c.bytes;
        EXPECT_LE(start + c.bytes, mapped + m.mapped_bytes) << c.bytes;
        const char *last = mapped + m.mapped_bytes - 1;
        EXPECT_TRUE(page_mapped(mapped) && page_mapped(last)) << c.bytes;
        pages_free(topology, m);
        EXPECT_FALSE(page_mapped(mapped)) << c.bytes;
        EXPECT_FALSE(page_mapped(last)) << c.bytes;
    }
    pages_free(topology, PagesMemory{});  // memory that holds none: nothing
}

std::vector<int> cpus_of(const std::vector<Pu> &pus) {
    std::vector<int> cpus;
    for (const Pu &pu : pus) cpus.push_back(pu.cpu);
    return cpus;
}

TEST(LoadPlan, LoadersOnOtherCoresNeverOnTheChasersSibling) {
    const std::set<int> all16 = {0, 1, 2,  3,  4,  5,  6,  7,
                                 8, 9, 10, 11, 12, 13, 14, 15};
    struct {
        const char *fixture;
        std::set<int> cpus;
        int loaders;
        int chaser;
        std::vector<int> want;
        int free;
    } cases[] = {
        {"one-socket.xml", {0, 1, 2, 3}, 3, 0, {1, 2, 3}, 3},
        // Siblings i and i + 8, two packages of four cores: a core apiece
        // over both packages, and never CPU 8, the chaser's sibling.
        {"two-sockets-smt.xml", all16, 7, 0, {4, 1, 5, 2, 6, 3, 7}, 7},
        // Past the free cores, the other cores' siblings; still not 8.
        {"two-sockets-smt.xml", all16, 9, 0, {4, 1, 5, 2, 6, 3, 7, 12, 9}, 7},
        {"two-sockets-smt.xml", all16, 14, 0,
         {4, 1, 5, 2, 6, 3, 7, 12, 9, 13, 10, 14, 11, 15}, 7},
        // The second package alone, with the chaser's sibling in the set.
        {"two-sockets-smt.xml", {4, 12, 5, 6}, 2, 4, {5, 6}, 2},
        {"two-sockets-smt.xml", {4, 12, 5}, 0, 4, {}, 1},
    };
    for (const auto &c : cases) {
        std::string path = std::string(TALVOREN_FIXTURES "/topology/") + c.fixture;
        Topology topology;
        ASSERT_EQ(topology_load(path.c_str(), &topology), "") << c.fixture;
        MachineInfo m = topology_machine(topology);
        LoadPlacement plan;
        ASSERT_FALSE(place_load(m.pus, c.cpus, c.loaders, &plan)) << c.loaders;
        EXPECT_EQ(plan.chaser.cpu, c.chaser) << c.fixture;
        EXPECT_EQ(cpus_of(plan.loaders), c.want) << c.fixture << " " << c.loaders;
        EXPECT_EQ(free_cores(m.pus, c.cpus), c.free) << c.fixture;
    }
}

TEST(LoadPlan, MoreLoadersThanCpusOffTheChasersCoreAreRefused) {
    Topology topology;
    ASSERT_EQ(topology_load(TALVOREN_FIXTURES "/topology/two-sockets-smt.xml",
                            &topology),
              "");
    MachineInfo m = topology_machine(topology);
    LoadPlacement plan;
    struct {
        std::set<int> cpus;
        int loaders;
        std::string message;
    } cases[] = {
        {{0, 8, 5}, 2,
         "--load-threads 2: the chaser on CPU 0 leaves 1 CPUs off its core, "
         "and a loader on its core would measure the core, expected at most 1"},
        {{0, 8}, 1,
         "--load-threads 1: the chaser on CPU 0 leaves 0 CPUs off its core, "
         "and a loader on its core would measure the core, expected at most 0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(place_load(m.pus, c.cpus, c.loaders, &plan).value_or(""),
                  c.message);
}

TEST(LatencyOptions, WhatDoesNotFitIsOneLineAndStatusTwo) {
    // This architecture's bandwidth kernels past the scalar ones.
#if defined(__x86_64__)
    const std::string bandwidth_kernels =
        "read-avx2, write-avx2, write-nt, copy-avx2, copy-nt, triad-avx2, "
        "triad-nt-avx2, read-avx512, write-avx512, write-nt-avx512, "
        "copy-avx512, copy-nt-avx512, triad-avx512 or triad-nt-avx512";
#elif defined(__aarch64__)
    const std::string bandwidth_kernels =
        "read-neon, write-neon, write-nt-neon, copy-neon, copy-nt-neon, "
        "triad-neon, read-sve, write-sve, write-nt-sve, copy-sve, "
        "copy-nt-sve or triad-sve";
#endif
    const std::string only_chase_seed =
        "--seed: only the chase has a seed, expected --kernel chase with it";
    const std::string chase_unit =
        "--unit: the chase reports ns and core cycles per load, expected "
        "--unit mb/s or no --unit with --kernel chase";
    const auto no_slot_at_4k = [](const std::string &stride) {
        return "--strides: a stride of " + stride +
               " leaves no slot of the chase in a working set of 4096 bytes "
               "(a slot is the stride's 8-byte elements), expected strides "
               "up to 512 or larger --sizes";
    };
    struct {
        std::vector<const char *> args;
        std::string message;
    } cases[] = {
        {{"--order", "sequential"},
         "--order: only the chase has an order, expected --kernel chase with it"},
        {{"--order", "sequential", "--kernel", "triad"},
         "--order: only the chase has an order, expected --kernel chase with it"},
        {{"--seed", "7"}, only_chase_seed},
        {{"--seed", "7", "--kernel", "triad"}, only_chase_seed},
        {{"--kernel", "chase", "--unit", "bytes-per-cycle"}, chase_unit},
        {{"--kernel", "read,chase", "--unit", "bytes-per-cycle"}, chase_unit},
        // A slot of 1024 elements is 8 KiB: none fits the 4k row.
        {{"--kernel", "chase", "--sizes", "4k-8k", "--strides", "8,1024,4096"},
         no_slot_at_4k("4096")},
        {{"--kernel", "chase", "--sizes", "4k-8k", "--strides", "513"},
         no_slot_at_4k("513")},
        {{"--load-threads", "1", "--sizes", "4k-4k", "--strides", "1024"},
         no_slot_at_4k("1024")},
        {{"--kernel", "chase", "--order", "spiral"},
         "--order: 'spiral' is not an order, expected random or sequential"},
        {{"--pages", "medium"},
         "--pages: 'medium' is not a page size, expected small or huge"},
        {{"--load-delay", "100"},
         "--load-delay: no loaders, expected --load-threads with it"},
        {{"--load-kernel", "read"},
         "--load-kernel: no loaders, expected --load-threads with it"},
        {{"--load-threads", "2", "--kernel", "read,chase"},
         "--load-threads: the chaser runs the chase alone, expected --kernel "
         "chase or no --kernel with it"},
        {{"--load-threads", "2", "--strides", "1,8"},
         "--load-threads: the chaser chases at one stride, expected --strides "
         "with one value such as 8"},
        {{"--load-threads", "2", "--threads", "2"},
         "--threads: latency under load runs one chaser and its loaders "
         "once, expected --load-threads without --threads"},
        {{"--load-threads", "1", "--duration", "2s"},
         "--duration: latency under load runs one chaser and its loaders "
         "once, expected --load-threads without --duration"},
        {{"--load-threads", "1", "--dry-run"},
         "--dry-run: latency under load runs one chaser and its loaders "
         "once, expected --load-threads without --dry-run"},
        {{"--load-threads", "1", "--placement", "compact"},
         "--placement: latency under load places its loaders off the "
         "chaser's core and reads every point in --repeat rounds, expected "
         "--load-threads without --placement"},
        {{"--load-threads", "1", "--max-repeat", "9"},
         "--max-repeat: latency under load places its loaders off the "
         "chaser's core and reads every point in --repeat rounds, expected "
         "--load-threads without --max-repeat"},
        {{"--load-threads", "1", "--spread", "1"},
         "--spread: latency under load places its loaders off the "
         "chaser's core and reads every point in --repeat rounds, expected "
         "--load-threads without --spread"},
        {{"--load-threads", "2", "--load-kernel", "chase"},
         "--load-kernel: 'chase' is not a bandwidth kernel, expected one of "
         "read, triad, " + bandwidth_kernels},
    };
    for (const auto &c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.status, 2) << c.message;
        EXPECT_EQ(p.err, "talvoren-sweep: " + c.message + "\n");
    }
}

// Exactly one slot is a chase (of one address); the grid's other kernels
// may take any stride; a seed with the chase is kept.
TEST(LatencyOptions, EverySlotThatFitsIsChased) {
    for (std::vector<const char *> args :
         {std::vector<const char *>{"--kernel", "chase", "--sizes", "4k-8k",
                                    "--strides", "8,512"},
          {"--kernel", "read", "--sizes", "4k-8k", "--strides", "4096"},
          {"--kernel", "chase", "--seed", "7"},
          {"--kernel", "triad", "--unit", "bytes-per-cycle"}}) {
        Parsed p = parse(args);
        EXPECT_EQ(p.status, -1) << p.err;
    }
    EXPECT_EQ(parse({"--kernel", "chase", "--seed", "7"}).options.latency.seed, 7u);
}

TEST(LatencyOptions, LoadersChaseAloneAtOneStride) {
    Parsed loaded = parse({"--load-threads", "1,all", "--load-delay", "0,50"});
    ASSERT_EQ(loaded.status, -1) << loaded.err;
    EXPECT_EQ(loaded.options.kernels_text, "chase");
    EXPECT_EQ(loaded.options.strides, std::vector<int>{load_chase_stride});
    EXPECT_EQ(loaded.options.latency.load_threads, (std::vector<int>{1, 0}));
    EXPECT_EQ(loaded.options.latency.load_pauses, (std::vector<int>{0, 50}));
    Parsed ordered = parse({"--kernel", "read,chase", "--order", "sequential"});
    ASSERT_EQ(ordered.status, -1) << ordered.err;
    EXPECT_EQ(ordered.options.latency.order, ChaseOrder::sequential);
    EXPECT_EQ(ordered.options.strides.size(), 15u);
}

TEST(LatencyTable, TitleNamesTheOrderUnlessRandomAndTheThreadsUnlessOne) {
    EXPECT_EQ(latency_title_line(1, ChaseOrder::random),
              "Memory talvoren latency (ns)\n");
    EXPECT_EQ(latency_title_line(4, ChaseOrder::random),
              "Memory talvoren latency, 4 threads (ns)\n");
    EXPECT_EQ(latency_title_line(1, ChaseOrder::sequential),
              "Memory talvoren latency, sequential (ns)\n");
    EXPECT_EQ(latency_title_line(2, ChaseOrder::sequential),
              "Memory talvoren latency, sequential, 2 threads (ns)\n");
    EXPECT_EQ(latency_cell_text(95.349), "95.3\t");
}

}  // namespace
