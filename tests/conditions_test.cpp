// The conditions a sweep records: each read from a fixture of its /proc or
// /sys file (tests/fixtures/conditions/ROOT/...) and its absence, CPUID's
// hypervisor words, the node of a page, the threads as found, the
// end-of-run line on them, --placement, and the conditions as the CSV and
// JSON write them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sched.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "parse_options.h"
#include "sweep/machine/conditions.h"
#include "sweep/machine/topology.h"
#include "sweep/report/formats.h"
#include "sweep/cli/options.h"
#include "sweep/team/team.h"
#include "sweep/text/wording.h"
#include "sweep/report/warning.h"
#include "sweep/schedule/passes.h"

namespace {

const std::string fixtures = TALVOREN_FIXTURES "/conditions/";
const std::string guest = fixtures + "guest", later = fixtures + "guest-later",
                  plain = fixtures + "plain", absent = fixtures + "no-such";

TEST(Conditions, GovernorAndDriverOfTheCpusUsed) {
    struct {
        std::string root;
        std::set<int> cpus;
        std::optional<std::string> governor, driver;
    } cases[] = {
        {guest, {0}, "performance", "acpi-cpufreq"},
        // Each value once, in CPU order.
        {guest, {0, 1}, "performance,powersave", "acpi-cpufreq"},
        {guest, {0, 1, 3}, "performance,powersave", "acpi-cpufreq,intel_pstate"},
        // CPU 2 has no cpufreq: it adds nothing.
        {guest, {1, 2}, "powersave", "acpi-cpufreq"},
        {guest, {2}, std::nullopt, std::nullopt},
        {absent, {0, 1}, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cpufreq_text(c.root, c.cpus, "scaling_governor"), c.governor)
            << c.root << " " << c.cpus.size();
        EXPECT_EQ(cpufreq_text(c.root, c.cpus, "scaling_driver"), c.driver)
            << c.root << " " << c.cpus.size();
    }
}

TEST(Conditions, MitigationsAndHugePagesFromTheirFiles) {
    // Only mitigation options (not ptimeout, which starts like pti), and
    // none after "--" (init's arguments).
    EXPECT_EQ(mitigations_text(guest),
              "mitigations=off nopti spectre_v2=retpoline,generic");
    EXPECT_EQ(mitigations_text(plain), std::nullopt);  // the defaults
    EXPECT_EQ(mitigations_text(absent), std::nullopt);
    EXPECT_EQ(transparent_hugepages_text(guest), "never");
    EXPECT_EQ(transparent_hugepages_text(plain), "unknown");  // none chosen
    EXPECT_EQ(transparent_hugepages_text(absent), "unknown");
}

TEST(Conditions, StolenTicksOfTheCpusUsed) {
    std::map<int, CpuTicks> before = cpu_ticks(guest), after = cpu_ticks(later);
    ASSERT_EQ(before.size(), 3u);  // cpu0-cpu2, not the line of all CPUs
    // user nice system idle iowait irq softirq steal; guest (40) is in user.
    EXPECT_EQ(before[1].total, 2000 + 10 + 600 + 30000 + 20 + 0 + 5 + 500);
    EXPECT_EQ(before[1].steal, 500);
    // An old kernel's four columns: no steal.
    EXPECT_EQ(before[2].total, 400 + 100 + 9000);
    EXPECT_EQ(before[2].steal, 0);
    EXPECT_TRUE(cpu_ticks(absent).empty());

    struct {
        std::vector<int> cpus;
        long long steal, total;
    } cases[] = {
        {{0}, 205 - 200, 21710 - 21525},
        {{0, 1}, 5 + 20, 185 + 200},
        {{0, 1, 2}, 25, 385 + 100},
        {{0, 7}, 5, 185},  // CPU 7 is in neither
        {{0, 3}, 5, 185},  // CPU 3 only in the later one
    };
    for (const auto &c : cases) {
        CpuTicks t = ticks_between(before, after, c.cpus);
        EXPECT_EQ(t.steal, c.steal) << c.cpus.size();
        EXPECT_EQ(t.total, c.total) << c.cpus.size();
    }
    EXPECT_DOUBLE_EQ(steal_share({25, 385}), 25.0 / 385);
    EXPECT_EQ(steal_share({0, 0}), -1);
    EXPECT_EQ(steal_share(ticks_between(before, cpu_ticks(absent), {0})), -1);
}

// The machine's load as the estimate takes it: the minute's load average
// for the threads beside the run, and the steal since boot of the CPUs it
// may use; nothing where the files are not there.
TEST(Conditions, TheMachinesLoadFromItsFiles) {
    const MachineLoad load = read_machine_load(guest, {0, 1});
    EXPECT_DOUBLE_EQ(load.other_threads, 3.5);
    EXPECT_DOUBLE_EQ(load.steal_share, (200.0 + 500) / (21525 + 33135));
    EXPECT_DOUBLE_EQ(read_machine_load(guest, {2}).steal_share, 0);
    const MachineLoad none = read_machine_load(absent, {0});
    EXPECT_EQ(none.other_threads, 0);
    EXPECT_EQ(none.steal_share, 0);
}

// CPUID's three vendor words from twelve characters.
Hypervisor from_vendor(std::uint32_t ecx, const char (&text)[13]) {
    std::uint32_t w[3];
    std::memcpy(w, text, 12);
    return hypervisor_of(ecx, w[0], w[1], w[2]);
}

TEST(Conditions, HypervisorBitAndVendor) {
    constexpr std::uint32_t bit = 1u << 31, other_bits = 0x7ffafbff;
    struct {
        std::uint32_t ecx;
        const char (&vendor)[13];
        bool present;
        std::optional<std::string> name;
    } cases[] = {
        {bit | other_bits, "KVMKVMKVM\0\0\0", true, "KVMKVMKVM"},
        {bit, "Microsoft Hv", true, "Microsoft Hv"},
        {bit, "bhyve bhyve ", true, "bhyve bhyve"},
        {bit, "\0\0\0\0\0\0\0\0\0\0\0\0", true, std::nullopt},
        // Without the bit the leaf is no hypervisor's.
        {other_bits, "KVMKVMKVM\0\0\0", false, std::nullopt},
    };
    for (const auto &c : cases) {
        Hypervisor h = from_vendor(c.ecx, c.vendor);
        EXPECT_EQ(h.present, c.present) << c.vendor;
        EXPECT_EQ(h.vendor, c.name) << c.vendor;
    }
}

TEST(Conditions, HypervisorFromWhatTheSystemTells) {
    struct {
        const char *fixture;
        bool present;
        std::optional<std::string> vendor;
    } cases[] = {
        {"xen", true, "xen"},
        {"xen-device-tree", true, "xen,xen-4.17"},
        {"qemu-virt", true, std::nullopt},
        {"arm-board", false, std::nullopt},
        {"ec2", true, "Amazon EC2"},
        {"ec2-metal", false, std::nullopt},  // the cloud's, but bare metal
        {"azure", true, "Microsoft Corporation"},
        {"surface", false, std::nullopt},  // the same vendor's own machine
        {"ampere", false, std::nullopt},
        {"none", false, std::nullopt},  // no such files at all
    };
    for (const auto &c : cases) {
        Hypervisor h = hypervisor_from_system(
            std::string(TALVOREN_FIXTURES "/hypervisor/") + c.fixture);
        EXPECT_EQ(h.present, c.present) << c.fixture;
        EXPECT_EQ(h.vendor, c.vendor) << c.fixture;
    }
}

TEST(Conditions, TheNodeMostPagesAreOn) {
    constexpr int no_page = -ENOENT, fault = -EFAULT;
    struct {
        std::vector<int> status;
        int node;
    } cases[] = {
        {{0, 0, 1}, 0},
        {{1, 1, 1, 0}, 1},
        {{1, 1, 0, 0}, 0},  // the lowest of equals
        {{no_page, 3, no_page}, 3},
        {{no_page, fault}, -1},
        {{}, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(majority_node(c.status), c.node) << c.status.size();
}

// The node of the page at p by get_mempolicy, the other way to ask; -1
// when the system cannot say.
int policy_node(void *p) {
    constexpr unsigned long node_of_address = 1 | 2;  // MPOL_F_NODE, _ADDR
    int node = -1;
    if (syscall(SYS_get_mempolicy, &node, nullptr, 0, p, node_of_address) != 0)
        return -1;
    return node;
}

TEST(Conditions, PagesAreFoundOnTheirNodeOnceWritten) {
    const std::size_t bytes = 64 * static_cast<std::size_t>(getpagesize());
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    // Not yet written: no page is anywhere.
    EXPECT_EQ(memory_node_of(p, bytes), -1);
    std::memset(p, 1, bytes);
    int node = policy_node(p);
    if (node < 0) {
        munmap(p, bytes);
        GTEST_SKIP() << "this system does not say where a page is";
    }
    EXPECT_EQ(memory_node_of(p, bytes), node);
    EXPECT_EQ(memory_node_of(nullptr, bytes), -1);
    munmap(p, bytes);
}

TEST(Conditions, ThreadsFoundBesideTheirPlacement) {
    // Node numbers 2 and 5 by the system, 0 and 1 by hwloc.
    std::vector<Pu> placement = {{0, 0, 0, 0, 0}, {9, 9, 1, 1, 1}, {4, 4, 0, 0, -1}};
    std::vector<ThreadFound> found =
        threads_found(placement, {2, 5}, {0, 3}, {2, 2, 5});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1].cpu, 9);
    EXPECT_EQ(found[1].found_cpu, 3);
    EXPECT_EQ(found[1].cpu_node, 5);
    EXPECT_EQ(found[1].memory_node, 2);
    EXPECT_EQ(found[1].l3, 1);
    EXPECT_EQ(found[2].found_cpu, -1);  // never looked at
    EXPECT_EQ(found[2].cpu_node, 2);
    EXPECT_EQ(found[2].l3, -1);
}

TEST(Conditions, HugePagesShareOfASurface) {
    EXPECT_DOUBLE_EQ(surface_hugepage_share({1.0, 0.5, 0.0, 0.5}), 0.5);
    EXPECT_DOUBLE_EQ(surface_hugepage_share({0.25}), 0.25);
    EXPECT_EQ(surface_hugepage_share({}), -1);
}

Surface surface_with(std::vector<ThreadFound> threads, CpuTicks ticks) {
    Surface s;
    s.threads = static_cast<int>(threads.size());
    s.conditions.threads = std::move(threads);
    s.conditions.ticks = ticks;
    return s;
}

TEST(Warning, SaysWhatTheConditionsShow) {
    const ThreadFound at_home{3, 3, 0, 0, 0}, unknown{4, -1, -1, -1, -1};
    const ThreadFound moved{3, 5, 0, 0, 0}, far_pages{6, 6, 0, 1, 0};
    struct {
        std::vector<Surface> surfaces;
        std::string line;
    } cases[] = {
        {{surface_with({at_home, unknown}, {104, 10000})}, ""},  // 1.0 %
        {{surface_with({at_home}, {0, 0})}, ""},
        {{surface_with({at_home}, {106, 10000})},
         "the record shows 1.1 % of the used CPUs' time stolen by the "
         "hypervisor"},
        // Stolen over every surface: 50 of 3000 ticks.
        {{surface_with({at_home}, {10, 1000}), surface_with({at_home}, {40, 2000})},
         "the record shows 1.7 % of the used CPUs' time stolen by the "
         "hypervisor"},
        {{surface_with({moved}, {}), surface_with({moved, far_pages}, {})},
         "the record shows 2 threads found off their CPUs (pinned to 3, "
         "found on 5) and 1 thread with its pages on another NUMA node than "
         "its CPU (CPU on node 0, pages on node 1)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(conditions_warning(c.surfaces), c.line) << c.line;
    EXPECT_EQ(end_of_run_warning("a", ""), "a");
    EXPECT_EQ(end_of_run_warning("", "b"), "b");
    EXPECT_EQ(end_of_run_warning("a", "b"), "a; b");
}

TEST(SweepOptions, PlacementSpreadByDefaultOrCompact) {
    EXPECT_EQ(parse({}).options.placement, Placement::spread);
    Parsed compact = parse({"--placement", "compact"});
    EXPECT_EQ(compact.status, -1) << compact.err;
    EXPECT_EQ(compact.options.placement, Placement::compact);
    EXPECT_EQ(parse({"--placement", "compact", "--placement", "spread"})
                  .options.placement,
              Placement::spread);
    Parsed bad = parse({"--placement", "far"});
    EXPECT_EQ(bad.status, exit_usage);
    EXPECT_EQ(bad.err, "talvoren-sweep: --placement: 'far' is not a "
                       "placement, expected spread or compact\n");
}

// A record of one measured cell on two threads, with conditions.
SweepRecord record_with_conditions() {
    SweepRecord r;
    r.settings.placement = Placement::compact;
    r.conditions.governor = "performance";
    r.conditions.hypervisor = true;
    r.conditions.transparent_hugepages = "madvise";
    r.conditions.mitigations = "mitigations=\"off\"";
    r.counter = {31, 40};
    r.counter_skews = {{8, -210, 190}};
    Surface s = make_surface(2, {16384}, {1});
    s.placement = {{0, 0, 0, 0, 0}, {8, 8, 0, 0, 1}};
    Pass p;
    p.mb_s = p.in_unit = 1000;
    s.cells[0].passes = {p};
    s.conditions.threads = {{0, 0, 0, 0, 0}, {8, 9, 0, -1, 1}};
    s.conditions.ticks = {3, 1000};
    r.surfaces = {s};
    return r;
}

TEST(Csv, ConditionsAsCommentsAfterTheHeader) {
    std::ostringstream out;
    write_csv(out, record_with_conditions());
    std::istringstream lines(out.str());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, 8), "threads,");
    std::string comments;
    while (std::getline(lines, line) && line[0] == '#') comments += line + "\n";
    EXPECT_EQ(comments,
              "# governor: performance\n"
              "# cpufreq_driver: null\n"
              "# hypervisor: true\n"
              "# hypervisor_vendor: null\n"
              "# transparent_hugepages: madvise\n"
              "# steal_share: 0.0030\n"
              "# mitigations: mitigations= off \n"
              "# counter_step_cycles: 31\n"
              "# counter_pair_cycles: 40\n"
              "# counter_skews: cpu=8 low_cycles=-210 high_cycles=190\n"
              "# own_counters: false\n"
              "# placement: compact\n"
              "# surface: threads=2 kernel=read placement_rule=compact "
              "steal_share=0.0030 hugepage_share=null\n"
              "# threads_found: threads=2 kernel=read cpu=0 found_cpu=0 "
              "cpu_node=0 memory_node=0 l3=0\n"
              "# threads_found: threads=2 kernel=read cpu=8 found_cpu=9 "
              "cpu_node=0 memory_node=null l3=1\n");
    EXPECT_EQ(line.substr(0, 6), "2,\"0,8");  // then the cells
}

TEST(Json, ConditionsOfTheRunAndOfEachSurface) {
    std::ostringstream out;
    write_json(out, record_with_conditions());
    auto doc = nlohmann::json::parse(out.str());
    const auto &c = doc["conditions"];
    EXPECT_EQ(c["governor"], "performance");
    EXPECT_TRUE(c["cpufreq_driver"].is_null());
    EXPECT_EQ(c["hypervisor"], true);
    EXPECT_TRUE(c["hypervisor_vendor"].is_null());
    EXPECT_EQ(c["transparent_hugepages"], "madvise");
    EXPECT_DOUBLE_EQ(c["steal_share"].get<double>(), 3.0 / 1000);
    EXPECT_EQ(c["mitigations"], "mitigations=\"off\"");
    EXPECT_EQ(c["counter_step_cycles"], 31);
    EXPECT_EQ(c["counter_pair_cycles"], 40);
    EXPECT_EQ(c["counter_skews"],
              nlohmann::json::parse(
                  R"([{"cpu": 8, "low_cycles": -210.0, "high_cycles": 190.0}])"));
    EXPECT_EQ(c["own_counters"], false);
    EXPECT_EQ(doc["options"]["placement"], "compact");
    const auto &s = doc["surfaces"][0];
    EXPECT_EQ(s["placement_rule"], "compact");
    EXPECT_EQ(s["placement"][1]["l3"], 1);
    EXPECT_TRUE(s["hugepage_share"].is_null());
    ASSERT_EQ(s["threads_found"].size(), 2u);
    EXPECT_EQ(s["threads_found"][1]["cpu"], 8);
    EXPECT_EQ(s["threads_found"][1]["found_cpu"], 9);
    EXPECT_TRUE(s["threads_found"][1]["memory_node"].is_null());
    EXPECT_EQ(s["threads_found"][1]["l3"], 1);
}

// A root of its own, written here: the bytes are the test's point, and
// they are no text a fixture file in the tree should hold.
using Files = std::vector<std::pair<std::string, std::string>>;
std::string root_with(const Files &files) {
    std::string root = testing::TempDir() + "talvoren-conditions-" +
                       std::to_string(getpid()) + "/";
    for (const auto &[path, text] : files) {
        std::filesystem::create_directories(
            std::filesystem::path(root + path).parent_path());
        std::ofstream(root + path) << text;
    }
    return root;
}

// What the system shows is no one's to choose (a guest's CPUID and its
// host's kernel options are the host's), so a byte that is not printable
// ASCII is recorded as '?': the JSON writer refuses text that is not
// UTF-8, which would end a finished run without its result.
TEST(Conditions, TextsFromTheSystemAreRecordedPrintable) {
    const std::string root = root_with(
        {{"proc/cmdline", "ro mds=\xff\xfe\x01 quiet\n"},
         {"sys/devices/system/cpu/cpu0/cpufreq/scaling_governor",
          "perf\x80rmance\n"}});
    EXPECT_EQ(mitigations_text(root), "mds=???");
    EXPECT_EQ(cpufreq_text(root, {0}, "scaling_governor"), "perf?rmance");
    Hypervisor h = from_vendor(1u << 31, "KVM\xc3\xa9KVMKVM\0");
    EXPECT_EQ(h.vendor, "KVM??KVMKVM");
    EXPECT_EQ(printable_text("\x01" "a\x7f"), "?a?");
    SweepRecord r = record_with_conditions();
    r.conditions = read_conditions(root, {0});
    r.conditions.hypervisor_vendor = h.vendor;
    std::ostringstream out;
    write_json(out, r);
    auto doc = nlohmann::json::parse(out.str());
    EXPECT_EQ(doc["conditions"]["mitigations"], "mds=???");
    std::filesystem::remove_all(root);
}

// Whether move_pages says where a written page is, here.
bool pages_can_be_located() {
    const std::size_t page = static_cast<std::size_t>(getpagesize());
    void *p = mmap(nullptr, page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    std::memset(p, 1, page);
    int status = -1;
    long r = syscall(SYS_move_pages, 0, 1, &p, nullptr, &status, 0);
    munmap(p, page);
    return r == 0 && status >= 0;
}

std::set<pid_t> thread_ids() {
    std::set<pid_t> ids;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(static_cast<pid_t>(std::stol(task.path().filename())));
    return ids;
}

// The first two CPUs of the spread over this machine, or fewer, with the
// machine loaded into *topology.
std::vector<Pu> two_placed(Topology *topology) {
    EXPECT_EQ(topology_load(nullptr, topology), "");
    std::vector<Pu> two = place_threads(topology_machine(*topology).pus,
                                        topology_allowed_cpus(*topology));
    if (two.size() > 2) two.resize(2);
    return two;
}

TEST(TeamOfTwo, FoundOnItsCpusWithItsPagesOnTheirNode) {
    Topology topology;
    std::vector<Pu> two = two_placed(&topology);
    if (two.size() < 2) GTEST_SKIP() << "needs two usable CPUs";
    if (!pages_can_be_located()) GTEST_SKIP() << "move_pages cannot tell here";
    MachineInfo m = topology_machine(topology);
    Team team;
    ASSERT_EQ(team_start(team, topology, {two[0].cpu, two[1].cpu}, 256 * 1024), "");
    std::vector<int> nodes = team_memory_nodes(team);
    team_stop(team);
    EXPECT_EQ(team_found_cpus(team), (std::vector<int>{two[0].cpu, two[1].cpu}));
    ASSERT_EQ(nodes.size(), 2u);
    // Bound to the CPU's node, or placed there by the thread's first write.
    for (std::size_t t = 0; t < 2; ++t)
        EXPECT_EQ(nodes[t], m.numa_numbers.at(static_cast<std::size_t>(two[t].numa)))
            << "thread " << t;
}

TEST(TeamOfTwo, AThreadMovedOffItsCpuIsFoundThere) {
    Topology topology;
    std::vector<Pu> two = two_placed(&topology);
    if (two.size() < 2) GTEST_SKIP() << "needs two usable CPUs";
    std::set<pid_t> before = thread_ids();
    Team team;
    ASSERT_EQ(team_start(team, topology, {two[0].cpu, two[1].cpu}, 64 * 1024), "");
    std::set<pid_t> after = thread_ids();
    std::vector<pid_t> started;
    for (pid_t id : after)
        if (!before.count(id)) started.push_back(id);
    ASSERT_EQ(started.size(), 1u);
    // What a cgroup or another program could do behind the team's back.
    cpu_set_t first;
    CPU_ZERO(&first);
    CPU_SET(two[0].cpu, &first);
    ASSERT_EQ(sched_setaffinity(started[0], sizeof first, &first), 0);
    team_stop(team);
    EXPECT_EQ(team_found_cpus(team), (std::vector<int>{two[0].cpu, two[0].cpu}));
}

}  // namespace
