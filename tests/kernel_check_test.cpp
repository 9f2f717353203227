// The check of every throughput kernel's work as the sweep makes it after
// each cell, through the team: the real kernels hold at strides, sizes
// with tails and thread counts; the same descriptors with planted faults
// (every other step or the tail left out, a wrong value, a wrong third, a
// stray store, one element left out) are refused; and a run whose check
// fails ends with status 1, one line, and the output file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "kernels/kernel_check.h"
#include "kernels/kernel_table.h"
#include "kernels/read_kernel.h"
#include "parse_options.h"
#include "sweep/machine/topology.h"
#include "sweep/schedule/plan.h"
#include "sweep/schedule/run.h"
#include "sweep/team/solo.h"
#include "sweep/team/team.h"
#include "sweep/team/window.h"

namespace {

// Every throughput kernel this CPU runs: each is checked.
std::vector<const Kernel *> checked_kernels() {
    std::vector<const Kernel *> kernels;
    for (const Kernel &k : kernel_list())
        if (k.measures == Measures::throughput && cpu_has(k.feature))
            kernels.push_back(&k);
    return kernels;
}

// An element range of the first stream: one access, or one element.
struct Span {
    std::int64_t first, elems;
};

// The accesses one pass makes, by the test's own model of the loops
// (kernels/bodies.h, read_kernel.cpp): steps of unroll accesses, or of the
// scalar read's four elements, then the tail after the last whole step.
// Whatever the bodies' own unroll, leaving out one of these sets leaves
// out accesses a pass must make.
struct PassAccesses {
    std::vector<std::vector<Span>> steps;
    std::vector<Span> tail;
};

constexpr std::size_t body_unroll = 8;

PassAccesses pass_accesses(const Kernel &k, std::int64_t elems,
                           std::int64_t stride) {
    PassAccesses p;
    if (k.table_read) {
        const std::int64_t step = read_kernel_step_elems * stride;
        std::int64_t i = 0;
        for (; i + step < elems; i += step) {
            p.steps.emplace_back();
            for (int j = 0; j < read_kernel_step_elems; ++j)
                p.steps.back().push_back({i + j * stride, 1});
        }
        for (; i < elems; ++i) p.tail.push_back({i, 1});
        return p;
    }
    const std::int64_t slot_elems = k.access_bytes / elem_bytes;
    const std::int64_t slots = elems / slot_elems / stream_count(k);
    std::vector<Span> all;
    for (std::int64_t slot = 0; slot < slots; slot += stride)
        all.push_back({slot * slot_elems, slot_elems});
    const std::size_t whole = all.size() / body_unroll * body_unroll;
    for (std::size_t i = 0; i < whole; i += body_unroll)
        p.steps.emplace_back(all.begin() + i, all.begin() + i + body_unroll);
    p.tail.assign(all.begin() + whole, all.end());
    return p;
}

// The stream a kernel stores to, or -1; and the elements of one share.
int stored_stream(const Kernel &k) {
    for (int s = 0; s < stream_count(k); ++s)
        if (k.streams[s] == Access::store || k.streams[s] == Access::nt_store)
            return s;
    return -1;
}

std::int64_t share_elems(const Kernel &k, std::int64_t elems) {
    const std::int64_t slot_elems = k.access_bytes / elem_bytes;
    return elems / slot_elems / stream_count(k) * slot_elems;
}

enum class Fault {
    none,              // the real kernel's work
    every_other_step,  // n += 2
    tail,              // the accesses after the last whole step
    one_element,       // the last element of the first access
    wrong_value,       // one stored element one bit off
    wrong_third,       // the triad's c read from b
    stray_store,       // a store where no pass stores
};

const Fault every_fault[] = {Fault::every_other_step, Fault::tail,
                             Fault::one_element,      Fault::wrong_value,
                             Fault::wrong_third,      Fault::stray_store};

const char *fault_name(Fault f) {
    switch (f) {
    case Fault::none: return "no fault";
    case Fault::every_other_step: return "every other step";
    case Fault::tail: return "the tail";
    case Fault::one_element: return "one element";
    case Fault::wrong_value: return "a wrong value";
    case Fault::wrong_third: return "a wrong third";
    case Fault::stray_store: return "a stray store";
    }
    return "";
}

bool fault_applies(Fault f, const Kernel &k) {
    if (f == Fault::wrong_value) return stored_stream(k) >= 0;
    if (f == Fault::wrong_third) return kernel_result(k) == Result::triad;
    return true;
}

// The accesses (first-stream places) a fault leaves out of every pass.
std::vector<Span> left_out(const PassAccesses &p, Fault f) {
    std::vector<Span> out;
    if (f == Fault::every_other_step)
        for (std::size_t n = 1; n < p.steps.size(); n += 2)
            out.insert(out.end(), p.steps[n].begin(), p.steps[n].end());
    if (f == Fault::tail) out = p.tail;
    if (f == Fault::one_element) {
        const Span first = p.steps.empty() ? p.tail.front() : p.steps[0][0];
        out.push_back({first.first + first.elems - 1, 1});
    }
    return out;
}

// The last place a pass stores to, and the first it leaves as it was.
std::int64_t last_stored(const PassAccesses &p) {
    const Span last = p.tail.empty() ? p.steps.back().back() : p.tail.back();
    return last.first + last.elems - 1;
}

std::int64_t first_untouched(const Kernel &k, std::int64_t elems,
                             const PassAccesses &p) {
    const int stored = stored_stream(k);
    if (stored != 0) return 0;  // a stream it loads comes first
    if (stream_count(k) > 1) return share_elems(k, elems);
    std::vector<bool> touched(static_cast<std::size_t>(elems), false);
    for (const auto &step : p.steps)
        for (const Span &s : step)
            std::fill_n(touched.begin() + s.first, s.elems, true);
    for (const Span &s : p.tail)
        std::fill_n(touched.begin() + s.first, s.elems, true);
    return std::find(touched.begin(), touched.end(), false) - touched.begin();
}

// The planted kernel's real kernel and fault, and a working set whose
// calls wait until the other sets' calls have made a whole sample's
// pieces, as a thread whose CPU was taken away (the others wait for its
// first call to begin, so it reads one piece, however late the system
// starts it): a KernelRun has no context, and every thread of a team runs
// it (set before the team is released).
struct Planting {
    const Kernel *real = nullptr;
    Fault fault = Fault::none;
    const std::int64_t *slow_set = nullptr;
    std::int64_t slow_elems = 0, fast_pieces = 0;
};
Planting planting;
std::atomic<std::int64_t> fast_calls{0};
std::atomic<bool> slow_began{false};

// Past the fast thread's last call, a wait long enough for it to close
// the window, under an emulator too; and the longest a slow call waits.
constexpr auto closing_time = std::chrono::milliseconds(50);
constexpr auto longest_wait = std::chrono::seconds(30);

template <class Done>
void wait_until(const Done &done) {
    const auto until = std::chrono::steady_clock::now() + longest_wait;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

// The real kernel's call, slowed on the slow set as Planting says.
int slowed_run(const Kernel &k, std::int64_t *base, std::int64_t elems,
               std::int64_t stride, int passes) {
    if (!planting.slow_set) return k.run(base, elems, stride, passes);
    if (base < planting.slow_set ||
        base >= planting.slow_set + planting.slow_elems) {
        wait_until([] { return slow_began.load(); });
        const int result = k.run(base, elems, stride, passes);
        fast_calls.fetch_add(1);
        return result;
    }
    slow_began = true;
    const int result = k.run(base, elems, stride, passes);
    wait_until([] { return fast_calls.load() >= planting.fast_pieces; });
    std::this_thread::sleep_for(closing_time);
    return result;
}

// What a stray store leaves: the same in every call, as a store would.
constexpr std::int64_t stray_value = 12345;

// The real kernel with the fault planted: what a body with the fault
// leaves and returns. Accesses left out of a read are zeros while it
// runs (so its sum is without them); those left out of a store are put
// back as they were after it; a wrong third is the triad run with c a
// copy of b, c put back after.
int planted_run(std::int64_t *base, std::int64_t elems, std::int64_t stride,
                int passes) {
    const Kernel &k = *planting.real;
    const Fault f = planting.fault;
    if (f == Fault::none) return slowed_run(k, base, elems, stride, passes);
    const PassAccesses p = pass_accesses(k, elems, stride);
    const std::vector<Span> out = left_out(p, f);
    const std::vector<std::int64_t> before(base, base + elems);
    const std::int64_t share = share_elems(k, elems);
    const int stored = stored_stream(k);
    const std::int64_t offset = stored < 0 ? 0 : stored * share;
    if (stored < 0)
        for (const Span &s : out) std::fill_n(base + s.first, s.elems, 0);
    if (f == Fault::wrong_third)
        std::copy(base + share, base + 2 * share, base + 2 * share);
    const int result = k.run(base, elems, stride, passes);
    for (const Span &s : out)
        std::copy_n(before.begin() + offset + s.first, s.elems,
                    base + offset + s.first);
    if (f == Fault::wrong_third)
        std::copy(before.begin() + 2 * share, before.begin() + 3 * share,
                  base + 2 * share);
    if (f == Fault::wrong_value) base[offset + last_stored(p)] ^= 1;
    if (f == Fault::stray_store)
        base[first_untouched(k, elems, p)] = stray_value;
    return result;
}

// A cell with whole steps and a tail at stride: 21 accesses of every
// stream (two steps of eight, five after), and one element past the last
// stream's share; for the scalar read five steps and a tail of two.
std::int64_t cell_with_a_tail(const Kernel &k, std::int64_t stride) {
    const std::int64_t slots = 20 * stride + 1;
    return slots * (k.access_bytes / elem_bytes) * stream_count(k) + 1;
}

// A team on the first threads CPUs this process may use, or nothing when
// it has fewer.
struct TeamOn {
    Topology topology;
    Team team;
    bool started = false;
};

void start_team(TeamOn *on, int threads, std::int64_t bytes) {
    ASSERT_EQ(topology_load(nullptr, &on->topology), "");
    const auto allowed = topology_allowed_cpus(on->topology);
    if (static_cast<int>(allowed.size()) < threads) return;
    std::vector<int> cpus(allowed.begin(), allowed.end());
    cpus.resize(static_cast<std::size_t>(threads));
    ASSERT_EQ(team_start(on->team, on->topology, cpus, bytes), "");
    on->started = true;
}

// A cell as the sweep runs one: prepared, sampled, then checked.
std::string cell_fault(Team &team, const Kernel &k, std::int64_t elems,
                       std::int64_t stride, int samples) {
    team_set_kernel(team, &k);
    team_set_cell(team, elems, stride, 2);
    team_prepare_cell(team);
    for (int i = 0; i < samples; ++i) team_sample(team);
    return team_cell_fault(team);
}

const int team_sizes[] = {1, 2, 3};
constexpr std::int64_t team_bytes = (std::int64_t{1} << 20) + 4096;

TEST(KernelCheck, EveryThroughputKernelsWorkHasAResultToCheck) {
    for (const Kernel &k : kernel_list())
        EXPECT_EQ(kernel_result(k) == Result::none,
                  k.measures == Measures::latency)
            << k.name;
}

// Sizes with a tail in every stream and one element over, not a power of
// two, and a mebibyte that a team cuts into parts; strides up to 15 and a
// stride past the end of the small cell.
TEST(KernelCheck, TheRealKernelsHoldAtStridesSizesAndThreadCounts) {
    for (int threads : team_sizes) {
        TeamOn on;
        start_team(&on, threads, team_bytes);
        if (!on.started) continue;
        for (const Kernel *k : checked_kernels())
            for (std::int64_t stride : {1, 3, 8, 15, 300}) {
                const std::int64_t sizes[] = {cell_with_a_tail(*k, 3),
                                              24 * 1024 / elem_bytes + 5,
                                              (1 << 20) / elem_bytes};
                for (std::int64_t elems : sizes)
                    EXPECT_EQ(cell_fault(on.team, *k, elems, stride, 1), "")
                        << k->name << ", " << threads << " threads, "
                        << elems << " elements at stride " << stride;
            }
        team_set_kernel(on.team, &default_kernel());
    }
}

// Every fault planted in every kernel it applies to, at two strides, on
// one thread and on a team: each refused, naming the thread and what was
// expected.
TEST(KernelCheck, PlantedFaultsAreRefusedInEveryKernel) {
    for (int threads : {1, 2}) {
        TeamOn on;
        start_team(&on, threads, team_bytes);
        if (!on.started) continue;
        for (const Kernel *k : checked_kernels())
            for (Fault f : every_fault) {
                if (!fault_applies(f, *k)) continue;
                Kernel planted = *k;
                planted.run = planted_run;
                planting = {k, f};
                for (std::int64_t stride : {1, 3}) {
                    const std::string fault =
                        cell_fault(on.team, planted,
                                   cell_with_a_tail(*k, stride), stride, 1);
                    EXPECT_EQ(fault.rfind("thread ", 0), 0u)
                        << k->name << " with " << fault_name(f) << ", "
                        << threads << " threads, stride " << stride << ": '"
                        << fault << "'";
                    EXPECT_NE(fault.find(", expected "), std::string::npos)
                        << fault;
                }
            }
        team_set_kernel(on.team, &default_kernel());
    }
}

// A thread whose samples reached only some parts of its working set (it
// was slow, and the others had read all theirs) is checked as stored to
// in those, and as prepared in the rest; a read's sum over the pieces it
// read.
TEST(KernelCheck, AThreadIsCheckedForThePartsItReached) {
    TeamOn on;
    start_team(&on, 2, team_bytes);
    if (!on.started) GTEST_SKIP() << "needs two CPUs";
    const std::int64_t elems = (1 << 20) / elem_bytes;
    for (const Kernel *k : checked_kernels()) {
        Kernel slowed = *k;
        slowed.run = planted_run;
        planting = {k, Fault::none, team_working_set(on.team, 1), elems,
                    window_layout(2, elems * elem_bytes, pass_bytes(*k, elems, 1),
                                  1).pieces};
        fast_calls = 0;
        slow_began = false;
        team_set_kernel(on.team, &slowed);
        team_set_cell(on.team, elems, 1, 1);
        team_prepare_cell(on.team);
        EXPECT_EQ(team_cell_fault(on.team), "") << k->name << ": no sample";
        team_sample(on.team);
        ASSERT_EQ(team_pieces_read(on.team)[1], 1) << "the slow thread";
        EXPECT_EQ(team_cell_fault(on.team), "") << k->name;
    }
    planting = {};
    team_set_kernel(on.team, &default_kernel());
}

// The scalar read on one thread is timed alone: its last sample's sum
// holds over the prepared set, and not over one element changed.
TEST(KernelCheck, TheSoloReadsSumIsCheckedAgainstThePreparedSet) {
    TeamOn on;
    start_team(&on, 1, team_bytes);
    ASSERT_TRUE(on.started);
    const std::int64_t elems = cell_with_a_tail(default_kernel(), 3);
    team_set_kernel(on.team, &default_kernel());
    team_set_cell(on.team, elems, 3, 5);
    team_prepare_cell(on.team);
    SoloCell cell = solo_cell(on.team, elems, 3, 5);
    solo_sample(&cell);
    EXPECT_EQ(solo_sum_fault(cell), "");
    auto *set = const_cast<std::int64_t *>(team_working_set(on.team, 0));
    set[3 * 4] ^= 1;  // in the second step
    solo_sample(&cell);
    EXPECT_EQ(solo_sum_fault(cell).rfind("thread 0's last sample summed ", 0),
              0u);
}

std::string file_text(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The run of one cell of the triad, or of it with a fault planted, into
// a file that holds an earlier result: its status and standard error.
struct RunEnd {
    int status;
    std::string err;
};

RunEnd run_into(const std::string &path, const Fault *fault) {
    Parsed p = parse({"--kernel", "triad", "--sizes", "16k-16k", "--strides",
                      "1", "--cell-time", "0.2", "--quiet", "--output",
                      path.c_str()});
    EXPECT_EQ(p.status, -1) << p.err;
    SweepRecord record;
    Plan plan;
    EXPECT_EQ(plan_sweep(&p.options, &record, &plan), -1);
    Kernel planted = *plan.kernels.front();
    if (fault) {
        planting = {plan.kernels.front(), *fault};
        planted.run = planted_run;
        plan.kernels = {&planted};
    }
    start_record(&record, p.options);
    testing::internal::CaptureStderr();
    const std::string problem = run_sweep(plan, p.options, &record);
    const int status = finish_run(&record, plan.output, problem, 0);
    return {status, testing::internal::GetCapturedStderr()};
}

TEST(CheckedRun, AFailedCheckIsOneLineStatusOneAndTheFileLeftAsItWas) {
    const auto path =
        std::filesystem::temp_directory_path() /
        ("kernel_check_test_" + std::to_string(getpid()) + ".txt");
    const std::string earlier = "an earlier result\n";
    std::ofstream(path) << earlier;
    const Fault fault = Fault::every_other_step;
    RunEnd end = run_into(path.string(), &fault);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.err.rfind("talvoren-sweep: triad at 16k s1: thread 0's "
                            "element ", 0), 0u) << end.err;
    EXPECT_EQ(std::count(end.err.begin(), end.err.end(), '\n'), 1) << end.err;
    EXPECT_EQ(file_text(path), earlier);
    // The same run of the real kernel replaces the file with its result.
    end = run_into(path.string(), nullptr);
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_NE(file_text(path).find("\nMemory talvoren, triad (MB/sec)\n"),
              std::string::npos)
        << file_text(path);
    std::filesystem::remove(path);
}

}  // namespace
