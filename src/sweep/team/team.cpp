// The thread team: pinned threads, their own working sets, a spin barrier
// whose release costs a cache-line transfer, not a system call, and the
// shared window every thread of a sample times its own pieces in.
#include "sweep/team/team.h"

#include <sched.h>

#include <atomic>
#include <set>
#include <system_error>
#include <thread>

#include "arch/arch.h"
#include "measure/measure.h"
#include "sweep/machine/conditions.h"
#include "sweep/machine/topology.h"

namespace {

// How far ahead of the release the window opens, in counter cycles. The
// release reached the last of 15 threads within 1 550 cycles in nine
// samples out of ten here (median 1 400); a thread later than this, one
// whose vCPU was taken away, starts reading late and only lowers its
// sample's figure.
constexpr std::uint64_t window_lead_cycles = 20000;

// Each on its own cache line: the release and the arrivals would otherwise
// bounce one line between every core.
struct alignas(cache_line_bytes) Counter {
    std::atomic<std::uint64_t> value{0};
};
Counter generation;  // bumped once per release
Counter ready;       // workers set up
Counter closed;      // nonzero once a thread has read all its pieces
Counter arrived;     // threads at the sample's start, by own counters
std::atomic<bool> quit{false};
std::atomic<bool> cancelled{false};

// The workers done with the current sample and the sum of their reads, on
// one line: a worker adds its sum just before it counts itself finished,
// to the line it is about to own anyway, so the sum costs the sample no
// further transfer.
struct alignas(cache_line_bytes) Gather {
    std::atomic<std::uint64_t> finished{0};
    std::atomic<std::uint32_t> sum{0};
};
Gather gathered;

std::vector<std::thread> workers;
std::vector<int> team_cpus;
std::vector<std::int64_t *> working_sets;
std::vector<std::string> problems;
std::int64_t working_set_bytes = 0;
std::vector<double> huge_shares;  // of each working set, once written
Pages team_pages = Pages::system;
std::set<int> caller_cpus;  // the calling thread's binding before the team
std::vector<int> found_cpus;  // where each thread was seen running

// The current cell and sample, written before the release that publishes
// them.
std::int64_t cell_elems = 0;
std::int64_t cell_stride = 1;
int cell_passes = 1;
const Kernel *cell_kernel = &default_kernel();
WindowLayout cell_layout;
std::int64_t part_elems = 0;
std::uint64_t window_start = 0;
// The threads' counters disagree: no thread waits for a common start by
// its counter, and each thread's pieces are timed by its own alone.
bool own_counters = false;

// Each thread's counter readings in the current sample (window.h), on
// lines of its own: every piece writes one.
struct alignas(cache_line_bytes) Lane {
    std::vector<std::uint64_t> marks;
    std::size_t marked = 0;
};
std::vector<Lane> lanes;

WindowCredit last_window;
double last_sample_cycles = 0;

// The kernel's check of its work (the tests read it); wrapped modulo
// 2^32, it may be dropped by fcyc2, as the kernels are noipa.
std::uint32_t read_piece(int t, std::int64_t piece) {
    std::int64_t *part =
        working_sets[t] + (piece % cell_layout.parts) * part_elems;
    return static_cast<std::uint32_t>(cell_kernel->run(
        part, part_elems, cell_stride, cell_layout.passes));
}

// The threads a window is laid out for: a latency kernel's chase runs
// through the whole working set's chain, so it cannot be cut into pieces;
// its team reads as one piece each, from a common release, and the
// counter around the sample times it.
int windowed_threads(const Kernel &kernel, int threads) {
    return kernel.measures == Measures::latency ? 1 : threads;
}

// Whether the current team times its samples in a shared window.
bool windowed() {
    return windowed_threads(*cell_kernel,
                            static_cast<int>(team_cpus.size())) > 1;
}

// The pieces of the current cell for the current team and kernel.
void lay_out_cell() {
    cell_layout = window_layout(
        windowed_threads(*cell_kernel, static_cast<int>(team_cpus.size())),
        pass_bytes(*cell_kernel, cell_elems, cell_stride), cell_passes);
    part_elems = cell_elems / cell_layout.parts;
    for (Lane &lane : lanes)
        lane.marks.assign(static_cast<std::size_t>(cell_layout.pieces) + 1, 0);
}

// The sample's common start: the window's counter reading, or where the
// counters disagree, the last thread's arrival (a barrier on one line).
void wait_for_start() {
    if (!own_counters) {
        while (counter_read() < window_start) spin_pause();
        return;
    }
    arrived.value.fetch_add(1, std::memory_order_acq_rel);
    while (arrived.value.load(std::memory_order_acquire) < team_cpus.size())
        spin_pause();
}

// One thread's share of a sample: from the window's start, pieces until it
// has read them all or another thread has. Each piece ends with the
// ordered counter read, which waits for the piece's loads, so no load is
// counted in a piece that ended before it was made; the first piece needs no fence, as its loads
// cannot start before the spin ahead of it sees the start. A store
// kernel's last stores may still drain from the store buffer after the
// reading (the non-temporal ones fence theirs): a few KiB a thread at the
// window's end, against the 16 MiB or more a sample moves.
std::uint32_t read_window(int t) {
    Lane &lane = lanes[t];
    std::uint64_t *mark = lane.marks.data();
    wait_for_start();
    mark[0] = counter_read();
    std::uint32_t sum = 0;
    std::int64_t k = 0;
    while (k < cell_layout.pieces &&
           !closed.value.load(std::memory_order_relaxed)) {
        sum += read_piece(t, k);
        mark[++k] = counter_read_ordered();
    }
    if (k == cell_layout.pieces)
        closed.value.store(1, std::memory_order_relaxed);
    lane.marked = static_cast<std::size_t>(k + 1);
    return sum;
}

// What the sample just gathered credits, for team_window_cycles.
void settle_window() {
    std::vector<std::span<const std::uint64_t>> marks;
    for (const Lane &lane : lanes)
        marks.emplace_back(lane.marks.data(), lane.marked);
    const double piece_bytes =
        team_piece_bytes(*cell_kernel, cell_layout, part_elems, cell_stride);
    last_window = own_counters ? own_counter_credit(marks, piece_bytes)
                               : window_credit(window_start, marks, piece_bytes);
    last_sample_cycles = window_sample_cycles(
        last_window,
        team_credited_bytes(*cell_kernel, static_cast<int>(lanes.size()),
                            cell_passes, cell_elems * elem_bytes,
                            static_cast<int>(cell_stride)));
}

// Where thread t runs now, kept unless an earlier look found it off its
// CPU: a thread seen there once is reported there. Looked at after the
// set-up and after the last sample, outside every timed read.
void note_cpu(int t) {
    if (found_cpus[t] < 0 || found_cpus[t] == team_cpus[t])
        found_cpus[t] = sched_getcpu();
}

// Pinned first, so the allocation and the first write happen on the
// thread's own CPU and the pages land on its NUMA node. Mapped at run
// time, unlike the table's static array, because each thread needs its
// own set, on its own node, of a size only the command line gives; the
// pages are anonymous memory like the array's, so transparent huge pages
// apply to both alike (see data in table/driver.cpp).
void set_up(int t) {
    if (!topology_bind_thread(team_cpus[t]))
        problems[t] = "cannot pin a thread to CPU " +
                      std::to_string(team_cpus[t]);
    auto *p = static_cast<std::int64_t *>(pages_alloc_near(
        team_cpus[t], static_cast<std::size_t>(working_set_bytes), team_pages));
    if (!p) {
        problems[t] = "cannot allocate " + std::to_string(working_set_bytes) +
                      " bytes near CPU " + std::to_string(team_cpus[t]);
        return;
    }
    std::int64_t n = working_set_bytes / elem_bytes;
    for (std::int64_t i = 0; i < n; ++i) p[i] = i;
    working_sets[t] = p;
    note_cpu(t);
    huge_shares[t] = huge_share_of(p, static_cast<std::size_t>(working_set_bytes));
}

void worker(int t) {
    set_up(t);
    std::uint64_t seen = generation.value.load(std::memory_order_acquire);
    ready.value.fetch_add(1, std::memory_order_release);
    for (;;) {
        std::uint64_t g;
        while ((g = generation.value.load(std::memory_order_acquire)) == seen)
            spin_pause();
        seen = g;
        if (quit.load(std::memory_order_relaxed)) {
            note_cpu(t);
            return;
        }
        if (working_sets[t])
            gathered.sum.fetch_add(read_window(t), std::memory_order_relaxed);
        gathered.finished.fetch_add(1, std::memory_order_release);
    }
}

void release_workers() {
    gathered.finished.store(0, std::memory_order_relaxed);
    gathered.sum.store(0, std::memory_order_relaxed);
    generation.value.fetch_add(1, std::memory_order_release);
}

// Waits for the others to finish the sample; returns the sum of their reads.
std::uint32_t gather(std::uint64_t others) {
    while (gathered.finished.load(std::memory_order_acquire) < others)
        spin_pause();
    // The acquire above saw every worker's count, and so its sum before it.
    return gathered.sum.load(std::memory_order_relaxed);
}

// Starts a thread for every CPU but the first, until one cannot be
// started; returns why not, or an empty string.
std::string start_workers() {
    for (std::size_t t = 1; t < team_cpus.size(); ++t) {
        try {
            workers.emplace_back(worker, static_cast<int>(t));
        } catch (const std::system_error &e) {
            return "cannot start a thread for CPU " +
                   std::to_string(team_cpus[t]) + ": " + e.code().message();
        }
    }
    return "";
}

}  // namespace

std::string team_start(const std::vector<int> &cpus,
                       std::int64_t bytes_per_thread) {
    team_cpus = cpus;
    working_set_bytes = bytes_per_thread;
    working_sets.assign(cpus.size(), nullptr);
    huge_shares.assign(cpus.size(), 0.0);
    problems.assign(cpus.size(), "");
    found_cpus.assign(cpus.size(), -1);
    lanes.assign(cpus.size(), Lane{});
    quit = false;
    cancelled = false;
    ready.value = 0;
    caller_cpus = topology_thread_cpus();
    std::string problem = start_workers();
    if (problem.empty()) set_up(0);
    // The threads that did start are stopped only once they are set up.
    while (ready.value.load(std::memory_order_acquire) < workers.size())
        spin_pause();
    for (const std::string &p : problems)
        if (problem.empty()) problem = p;
    if (!problem.empty()) team_stop();
    return problem;
}

void team_stop() {
    if (!found_cpus.empty()) note_cpu(0);
    quit = true;
    generation.value.fetch_add(1, std::memory_order_release);
    for (std::thread &w : workers) w.join();
    workers.clear();
    for (std::int64_t *p : working_sets)
        if (p) pages_free(p, static_cast<std::size_t>(working_set_bytes));
    working_sets.clear();
    if (!caller_cpus.empty()) topology_bind_thread_to(caller_cpus);
}

void team_set_pages(Pages pages) { team_pages = pages; }

std::vector<double> team_huge_shares() { return huge_shares; }

void team_set_cell(std::int64_t elems, std::int64_t stride, int passes) {
    cell_elems = elems;
    cell_stride = stride;
    cell_passes = passes;
    lay_out_cell();
}

void team_use_own_counters(bool own) { own_counters = own; }

void team_set_kernel(const Kernel *kernel) {
    cell_kernel = kernel;
    lay_out_cell();
}

void team_prepare_cell() {
    if (!cell_kernel->prepare) return;
    for (std::int64_t *set : working_sets)
        for (std::int64_t part = 0; part < cell_layout.parts; ++part)
            cell_kernel->prepare(set + part * part_elems, part_elems);
}

// Every thread's parts hold the result, and the team stored some: a
// thread whose CPU was taken away for whole windows may have stored
// nothing, and its window credits it nothing.
bool team_result_holds() {
    if (!cell_kernel->result_holds) return true;
    std::int64_t stored = 0;
    for (const std::int64_t *set : working_sets)
        for (std::int64_t part = 0; part < cell_layout.parts; ++part)
            if (!cell_kernel->result_holds(set + part * part_elems, part_elems,
                                           cell_stride,
                                           cell_kernel->access_bytes, &stored))
                return false;
    return stored > 0;
}

int team_sample(int, int) {
    if (cancelled.load(std::memory_order_relaxed)) return 0;
    const std::uint64_t others = workers.size();
    // One thread: its passes over the whole set, timed around the call by
    // fcyc2 as the table times its one read.
    if (!others) return static_cast<int>(read_piece(0, 0));
    const bool window = windowed();
    window_start = own_counters ? 0
                                : counter_read() + (window ? window_lead_cycles : 0);
    closed.value.store(0, std::memory_order_relaxed);
    arrived.value.store(0, std::memory_order_relaxed);
    release_workers();
    std::uint32_t sum = read_window(0);
    sum += gather(others);
    if (window) settle_window();
    return static_cast<int>(sum);
}

double team_window_cycles() { return last_sample_cycles; }

Measurement team_measure(const CellLimit *limit) {
    if (!windowed()) return measure(team_sample, 0, 0, team_cancelled, limit);
    return measure(team_sample, 0, 0, team_cancelled, limit,
                   team_window_cycles);
}

std::vector<std::int64_t> team_pieces_read() {
    std::vector<std::int64_t> pieces;
    for (const Lane &lane : lanes)
        pieces.push_back(static_cast<std::int64_t>(lane.marked) - 1);
    return pieces;
}

WindowCredit team_last_window() { return last_window; }

void team_cancel() { cancelled.store(true, std::memory_order_relaxed); }

bool team_cancelled() { return cancelled.load(std::memory_order_relaxed); }

double team_piece_bytes(const Kernel &kernel, const WindowLayout &layout,
                        std::int64_t part_elems, std::int64_t stride) {
    return static_cast<double>(layout.passes) *
           static_cast<double>(pass_bytes(kernel, part_elems, stride));
}

double team_credited_bytes(const Kernel &kernel, int threads, int passes,
                           std::int64_t size_bytes, int stride) {
    std::int64_t elems = size_bytes / elem_bytes;
    WindowLayout l = window_layout(windowed_threads(kernel, threads),
                                   pass_bytes(kernel, elems, stride), passes);
    return static_cast<double>(threads) * static_cast<double>(l.pieces) *
           team_piece_bytes(kernel, l, elems / l.parts, stride);
}

std::vector<int> team_found_cpus() { return found_cpus; }

std::vector<int> team_memory_nodes() {
    std::vector<int> nodes;
    for (const std::int64_t *p : working_sets)
        nodes.push_back(
            memory_node_of(p, static_cast<std::size_t>(working_set_bytes)));
    return nodes;
}

const std::int64_t *team_working_set(int t) {
    return t < static_cast<int>(working_sets.size()) ? working_sets[t]
                                                      : nullptr;
}
