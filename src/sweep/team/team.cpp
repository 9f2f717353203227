// The thread team: pinned threads, their own working sets, a spin barrier
// whose release costs a cache-line transfer, not a system call, and the
// shared window every thread of a sample times its own pieces in.
#include "sweep/team/team.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "arch/arch.h"
#include "kernels/chase_kernel.h"
#include "kernels/kernel_check.h"
#include "measure/measure.h"
#include "sweep/machine/stop_signals.h"
#include "sweep/machine/conditions.h"
#include "sweep/machine/topology.h"
#include "sweep/text/wording.h"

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
// The workers done with the current sample and the sum of their reads, on
// one line: a worker adds its sum just before it counts itself finished,
// to the line it is about to own anyway, so the sum costs the sample no
// further transfer.
struct alignas(cache_line_bytes) Gather {
    std::atomic<std::uint64_t> finished{0};
    std::atomic<std::uint32_t> sum{0};
};

// Each thread's counter readings in the current sample (window.h), on
// lines of its own: every piece writes one; its chain, for a chase; and
// what the cell's check reads, written after its last reading: the last
// sample's pieces and the sum of their kernel results, the most pieces a
// sample of the cell read, and the first element its check found wrong
// (its place in the working set).
struct alignas(cache_line_bytes) Lane {
    std::vector<std::uint64_t> marks;
    std::size_t marked = 0;
    Chain chain;
    std::int64_t pieces = 0, most_pieces = 0;
    std::uint32_t sum = 0;
    std::optional<WrongElement> wrong;
};

// What the threads do once released: a sample, or the cell's start or
// check, each thread on its own working set as it runs its samples.
enum class Job { sample, prepare, check };

// The current cell, written before the release that publishes it.
struct TeamCell {
    std::int64_t elems = 0;
    std::int64_t stride = 1;
    int passes = 1;
    const Kernel *kernel = &default_kernel();
    ChaseOrder order = ChaseOrder::random;
    std::uint64_t seed = 1;
    WindowLayout layout;
    std::int64_t part_elems = 0;
};

}  // namespace

struct TeamState {
    Counter generation;  // bumped once per release
    Counter ready;       // workers set up
    Counter closed;      // nonzero once a thread has read all its pieces
    Counter arrived;     // threads at the sample's start, by own counters
    std::atomic<bool> quit{false};
    std::atomic<bool> cancelled{false};
    Gather gathered;
    std::vector<std::thread> workers;
    std::vector<int> cpus;
    const Topology *topology = nullptr;  // the one team_start was given
    std::vector<std::int64_t *> working_sets;
    std::vector<PagesMemory> memories;  // what each working set is cut from
    std::vector<std::string> problems;
    std::int64_t working_set_bytes = 0;
    Pages pages = Pages::system;
    std::vector<double> huge_shares;  // of each working set, once written
    std::set<int> caller_cpus;  // the calling thread's binding before the team
    std::vector<int> found_cpus;  // where each thread was seen running
    TeamCell cell;
    Job job = Job::sample;  // written before the release, as the cell
    std::uint64_t window_start = 0;
    // The threads' counters disagree: no thread waits for a common start by
    // its counter, and each thread's pieces are timed by its own alone.
    bool own_counters = false;
    std::vector<Lane> lanes;
    WindowCredit last_window;
    double last_sample_cycles = 0;
    bool running = false;
};

namespace {

// The kernel's check of its work (the tests read it); wrapped modulo
// 2^32, it may be dropped by fcyc2, as the kernels are noipa. A chase
// follows the thread's own chain on from where its last sample stopped.
std::uint32_t read_piece(TeamState &s, int t, std::int64_t piece) {
    const TeamCell &c = s.cell;
    std::int64_t *part = s.working_sets[t] + (piece % c.layout.parts) * c.part_elems;
    if (c.kernel->measures == Measures::latency)
        return static_cast<std::uint32_t>(chase_on(
            s.lanes[t].chain, part, c.part_elems, c.stride, c.layout.passes));
    return static_cast<std::uint32_t>(
        c.kernel->run(part, c.part_elems, c.stride, c.layout.passes));
}

// The threads a window is laid out for: a latency kernel's chase runs
// through the whole working set's chain, so it cannot be cut into pieces;
// its team reads as one piece each, from a common release, and the
// counter around the sample times it.
int windowed_threads(const Kernel &kernel, int threads) {
    return kernel.measures == Measures::latency ? 1 : threads;
}

// Whether the team times its samples in a shared window.
bool windowed(const TeamState &s) {
    return windowed_threads(*s.cell.kernel, static_cast<int>(s.cpus.size())) > 1;
}

// The pieces of the current cell for the team and kernel; every thread's
// chain built anew on its next run, since other kernels and cells write
// over the working set.
void lay_out_cell(TeamState &s) {
    TeamCell &c = s.cell;
    c.layout = window_layout(
        windowed_threads(*c.kernel, static_cast<int>(s.cpus.size())),
        c.elems * elem_bytes, pass_bytes(*c.kernel, c.elems, c.stride),
        c.passes);
    c.part_elems = c.elems / c.layout.parts;
    for (Lane &lane : s.lanes) {
        lane.marks.assign(static_cast<std::size_t>(c.layout.pieces) + 1, 0);
        lane.chain = Chain{c.order, c.seed};
    }
}

// The sample's common start: the window's counter reading, or where the
// counters disagree, the last thread's arrival (a barrier on one line).
void wait_for_start(TeamState &s) {
    if (!s.own_counters) {
        while (counter_read() < s.window_start) spin_pause();
        return;
    }
    s.arrived.value.fetch_add(1, std::memory_order_acq_rel);
    while (s.arrived.value.load(std::memory_order_acquire) < s.cpus.size())
        spin_pause();
}

// What a sample of the thread read, for the cell's check.
void note_sample(Lane &lane, std::int64_t pieces, std::uint32_t sum) {
    lane.pieces = pieces;
    lane.sum = sum;
    lane.most_pieces = std::max(lane.most_pieces, pieces);
}

// One thread's share of a sample: from the window's start, pieces until it
// has read them all or another thread has. Each piece ends with the
// ordered counter read, which waits for the piece's loads, so no load is
// counted in a piece that ended before it was made; the first piece needs
// no fence, as its loads cannot start before the spin ahead of it sees the
// start. A store kernel's last stores may still drain from the store
// buffer after the reading (the non-temporal ones fence theirs): a few KiB
// a thread at the window's end, against the 16 MiB or more a sample moves.
std::uint32_t read_window(TeamState &s, int t) {
    Lane &lane = s.lanes[t];
    std::uint64_t *mark = lane.marks.data();
    wait_for_start(s);
    mark[0] = counter_read();
    std::uint32_t sum = 0;
    std::int64_t k = 0;
    while (k < s.cell.layout.pieces &&
           !s.closed.value.load(std::memory_order_relaxed)) {
        sum += read_piece(s, t, k);
        mark[++k] = counter_read_ordered();
    }
    if (k == s.cell.layout.pieces)
        s.closed.value.store(1, std::memory_order_relaxed);
    lane.marked = static_cast<std::size_t>(k + 1);
    note_sample(lane, k, sum);
    return sum;
}

// What the sample just gathered credits, for team_window_cycles.
void settle_window(TeamState &s) {
    const TeamCell &c = s.cell;
    std::vector<std::span<const std::uint64_t>> marks;
    for (const Lane &lane : s.lanes)
        marks.emplace_back(lane.marks.data(), lane.marked);
    const double piece_bytes =
        team_piece_bytes(*c.kernel, c.layout, c.part_elems, c.stride);
    s.last_window = s.own_counters
                        ? own_counter_credit(marks, piece_bytes)
                        : window_credit(s.window_start, marks, piece_bytes);
    s.last_sample_cycles = window_sample_cycles(
        s.last_window,
        team_credited_bytes(*c.kernel, static_cast<int>(s.lanes.size()),
                            c.passes, c.elems * elem_bytes,
                            static_cast<int>(c.stride)));
}

// Thread t's share of the cell's start: every part of its working set
// filled as the kernel's check needs it, and nothing of the cell read yet.
void prepare_own(TeamState &s, int t) {
    const TeamCell &c = s.cell;
    for (std::int64_t part = 0; part < c.layout.parts; ++part)
        kernel_prepare(*c.kernel, s.working_sets[t] + part * c.part_elems,
                       c.part_elems);
    Lane &lane = s.lanes[t];
    lane.pieces = lane.most_pieces = 0;
    lane.sum = 0;
}

// Thread t's share of the cell's check: every part of its working set as
// the kernel leaves it, the parts its samples reached stored to. A piece
// is a whole call over its part, and a sample's pieces run over the parts
// in turn, so a sample of k pieces reached the first k parts.
void check_own(TeamState &s, int t) {
    const TeamCell &c = s.cell;
    Lane &lane = s.lanes[t];
    const std::int64_t reached = std::min(lane.most_pieces, c.layout.parts);
    lane.wrong.reset();
    for (std::int64_t part = 0; part < c.layout.parts && !lane.wrong; ++part) {
        lane.wrong = kernel_part_fault(
            *c.kernel, s.working_sets[t] + part * c.part_elems, c.part_elems,
            c.stride, part < reached);
        if (lane.wrong) lane.wrong->elem += part * c.part_elems;
    }
}

void run_job(TeamState &s, int t) {
    if (s.job == Job::prepare)
        prepare_own(s, t);
    else
        check_own(s, t);
}

// Where thread t runs now, kept unless an earlier look found it off its
// CPU: a thread seen there once is reported there. Looked at after the
// set-up and after the last sample, outside every timed read.
void note_cpu(TeamState &s, int t) {
    if (s.found_cpus[t] < 0 || s.found_cpus[t] == s.cpus[t])
        s.found_cpus[t] = sched_getcpu();
}

// Pinned first, so the allocation and the first write happen on the
// thread's own CPU and the pages land on its NUMA node. Mapped at run
// time, unlike the table's static array, because each thread needs its
// own set, on its own node, of a size only the command line gives; the
// pages are anonymous memory like the array's, so transparent huge pages
// apply to both alike (see data in table/driver.cpp).
void set_up(TeamState &s, int t) {
    const int cpu = s.cpus[t];
    const auto bytes = static_cast<std::size_t>(s.working_set_bytes);
    if (!topology_bind_thread(*s.topology, cpu))
        s.problems[t] = "cannot pin a thread to CPU " + std::to_string(cpu);
    s.memories[t] = pages_alloc_near(*s.topology, cpu, bytes, s.pages);
    auto *p = static_cast<std::int64_t *>(s.memories[t].start);
    if (!p) {
        s.problems[t] = "cannot allocate " + std::to_string(bytes) +
                        " bytes near CPU " + std::to_string(cpu) +
                        ", expected memory for every thread's working set "
                        "(smaller --sizes or fewer threads)";
        return;
    }
    std::int64_t n = s.working_set_bytes / elem_bytes;
    for (std::int64_t i = 0; i < n; ++i) p[i] = i;
    s.working_sets[t] = p;
    note_cpu(s, t);
    s.huge_shares[t] = huge_share_of(p, bytes);
}

void worker(TeamState &s, int t) {
    set_up(s, t);
    std::uint64_t seen = s.generation.value.load(std::memory_order_acquire);
    s.ready.value.fetch_add(1, std::memory_order_release);
    for (;;) {
        std::uint64_t g;
        while ((g = s.generation.value.load(std::memory_order_acquire)) == seen)
            spin_pause();
        seen = g;
        if (s.quit.load(std::memory_order_relaxed)) {
            note_cpu(s, t);
            return;
        }
        if (s.working_sets[t] && s.job != Job::sample)
            run_job(s, t);
        else if (s.working_sets[t])
            s.gathered.sum.fetch_add(read_window(s, t), std::memory_order_relaxed);
        s.gathered.finished.fetch_add(1, std::memory_order_release);
    }
}

void release_workers(TeamState &s) {
    s.gathered.finished.store(0, std::memory_order_relaxed);
    s.gathered.sum.store(0, std::memory_order_relaxed);
    s.generation.value.fetch_add(1, std::memory_order_release);
}

// Waits for the others to finish the sample; returns the sum of their reads.
std::uint32_t gather(TeamState &s, std::uint64_t others) {
    while (s.gathered.finished.load(std::memory_order_acquire) < others)
        spin_pause();
    // The acquire above saw every worker's count, and so its sum before it.
    return s.gathered.sum.load(std::memory_order_relaxed);
}

// The job on every thread at once, the caller's share too; returns when
// all are done.
void run_everywhere(TeamState &s, Job job) {
    s.job = job;
    release_workers(s);
    run_job(s, 0);
    gather(s, s.workers.size());
    s.job = Job::sample;
}

// "thread 1's element 40 holds 40.5, expected 283, what the kernel stores
// there".
std::string wrong_element_text(const Kernel &kernel, std::size_t t,
                               const WrongElement &w) {
    return "thread " + std::to_string(t) + "'s element " +
           std::to_string(w.elem) + " holds " + element_text(kernel, w.held) +
           ", expected " + element_text(kernel, w.expected) +
           (w.stored ? ", what the kernel stores there"
                     : ", as it was filled (no pass stores there)");
}

// The first thread whose last sample did not sum what its pieces load,
// each its passes over a prepared part; "" when every one did.
std::string sums_fault(const TeamState &s) {
    const TeamCell &c = s.cell;
    const std::uint32_t piece_sum =
        static_cast<std::uint32_t>(c.layout.passes) *
        kernel_pass_sum(*c.kernel, c.part_elems, c.stride);
    for (std::size_t t = 0; t < s.lanes.size(); ++t) {
        const Lane &lane = s.lanes[t];
        const std::uint32_t expected =
            static_cast<std::uint32_t>(lane.pieces) * piece_sum;
        if (lane.sum != expected)
            return "thread " + std::to_string(t) + "'s last sample of " +
                   counted(lane.pieces, "piece", "pieces") + " " +
                   sum_fault_text(lane.sum, expected);
    }
    return "";
}

// Starts a thread for every CPU but the first, until one cannot be
// started; returns why not, or an empty string.
std::string start_workers(TeamState &s) {
    for (std::size_t t = 1; t < s.cpus.size(); ++t) {
        try {
            s.workers.emplace_back(worker, std::ref(s), static_cast<int>(t));
        } catch (const std::system_error &e) {
            return "cannot start a thread for CPU " + std::to_string(s.cpus[t]) +
                   ": " + e.code().message();
        }
    }
    return "";
}

// The state of a team not started: every thread's place empty.
void reset(TeamState &s, const Topology &topology, const std::vector<int> &cpus,
           std::int64_t bytes_per_thread, Pages pages) {
    s.topology = &topology;
    s.cpus = cpus;
    s.working_set_bytes = bytes_per_thread;
    s.pages = pages;
    s.working_sets.assign(cpus.size(), nullptr);
    s.memories.assign(cpus.size(), PagesMemory{});
    s.huge_shares.assign(cpus.size(), 0.0);
    s.problems.assign(cpus.size(), "");
    s.found_cpus.assign(cpus.size(), -1);
    s.lanes.assign(cpus.size(), Lane{});
    s.quit = false;
    s.cancelled = false;
    s.ready.value = 0;
    s.caller_cpus = topology_thread_cpus(topology);
}

int call_sample(void *team) { return team_sample(*static_cast<Team *>(team)); }

bool team_stopped(void *team) {
    return team_cancelled(*static_cast<const Team *>(team));
}

double window_count(void *team) {
    return team_window_cycles(*static_cast<const Team *>(team));
}

}  // namespace

Team::Team() : state(std::make_unique<TeamState>()) {}

Team::~Team() { team_stop(*this); }

std::string team_start(Team &team, const Topology &topology,
                       const std::vector<int> &cpus,
                       std::int64_t bytes_per_thread, Pages pages) {
    team_stop(team);
    TeamState &s = *team.state;
    reset(s, topology, cpus, bytes_per_thread, pages);
    s.running = true;
    std::string problem = start_workers(s);
    if (problem.empty()) set_up(s, 0);
    // The threads that did start are stopped only once they are set up.
    while (s.ready.value.load(std::memory_order_acquire) < s.workers.size())
        spin_pause();
    for (const std::string &p : s.problems)
        if (problem.empty()) problem = p;
    if (!problem.empty()) team_stop(team);
    lay_out_cell(s);
    return problem;
}

void team_stop(Team &team) {
    TeamState &s = *team.state;
    if (!s.running) return;
    s.running = false;
    note_cpu(s, 0);
    s.quit = true;
    s.generation.value.fetch_add(1, std::memory_order_release);
    for (std::thread &w : s.workers) w.join();
    s.workers.clear();
    for (const PagesMemory &m : s.memories) pages_free(*s.topology, m);
    s.memories.clear();
    s.working_sets.clear();
    if (!s.caller_cpus.empty())
        topology_bind_thread_to(*s.topology, s.caller_cpus);
}

std::vector<double> team_huge_shares(const Team &team) {
    return team.state->huge_shares;
}

void team_set_cell(Team &team, std::int64_t elems, std::int64_t stride,
                   int passes) {
    TeamCell &c = team.state->cell;
    c.elems = elems;
    c.stride = stride;
    c.passes = passes;
    lay_out_cell(*team.state);
}

void team_use_own_counters(Team &team, bool own) {
    team.state->own_counters = own;
}

void team_set_kernel(Team &team, const Kernel *kernel) {
    team.state->cell.kernel = kernel;
    lay_out_cell(*team.state);
}

void team_set_chain(Team &team, ChaseOrder order, std::uint64_t seed) {
    team.state->cell.order = order;
    team.state->cell.seed = seed;
    lay_out_cell(*team.state);
}

void team_prepare_cell(Team &team) {
    TeamState &s = *team.state;
    if (s.running && kernel_result(*s.cell.kernel) != Result::none)
        run_everywhere(s, Job::prepare);
}

std::string team_cell_fault(Team &team) {
    TeamState &s = *team.state;
    const Kernel &kernel = *s.cell.kernel;
    if (!s.running || kernel_result(kernel) == Result::none) return "";
    run_everywhere(s, Job::check);
    for (std::size_t t = 0; t < s.lanes.size(); ++t)
        if (s.lanes[t].wrong)
            return wrong_element_text(kernel, t, *s.lanes[t].wrong);
    return kernel_result(kernel) == Result::sum ? sums_fault(s) : "";
}

int team_sample(Team &team) {
    TeamState &s = *team.state;
    if (team_cancelled(team)) return 0;
    const std::uint64_t others = s.workers.size();
    // One thread: its passes over the whole set, timed around the call by
    // fcyc2 as the table times its one read.
    if (!others) {
        const std::uint32_t sum = read_piece(s, 0, 0);
        note_sample(s.lanes[0], 1, sum);
        return static_cast<int>(sum);
    }
    const bool window = windowed(s);
    s.window_start = s.own_counters
                         ? 0
                         : counter_read() + (window ? window_lead_cycles : 0);
    s.closed.value.store(0, std::memory_order_relaxed);
    s.arrived.value.store(0, std::memory_order_relaxed);
    release_workers(s);
    std::uint32_t sum = read_window(s, 0);
    sum += gather(s, others);
    if (window) settle_window(s);
    return static_cast<int>(sum);
}

double team_window_cycles(const Team &team) {
    return team.state->last_sample_cycles;
}

Measurement team_measure(Team &team, const CellLimit *limit) {
    MeasuredWork work{call_sample, &team, team_stopped};
    if (windowed(*team.state)) work.own_count = window_count;
    return measure(work, limit);
}

std::vector<std::int64_t> team_pieces_read(const Team &team) {
    std::vector<std::int64_t> pieces;
    for (const Lane &lane : team.state->lanes)
        pieces.push_back(static_cast<std::int64_t>(lane.marked) - 1);
    return pieces;
}

WindowCredit team_last_window(const Team &team) {
    return team.state->last_window;
}

void team_cancel(Team &team) {
    team.state->cancelled.store(true, std::memory_order_relaxed);
}

bool team_cancelled(const Team &team) {
    return team.state->cancelled.load(std::memory_order_relaxed) ||
           stop_signal_caught() != 0;
}

double team_piece_bytes(const Kernel &kernel, const WindowLayout &layout,
                        std::int64_t part_elems, std::int64_t stride) {
    return static_cast<double>(layout.passes) *
           static_cast<double>(pass_bytes(kernel, part_elems, stride));
}

double team_credited_bytes(const Kernel &kernel, int threads, int passes,
                           std::int64_t size_bytes, int stride) {
    std::int64_t elems = size_bytes / elem_bytes;
    WindowLayout l =
        window_layout(windowed_threads(kernel, threads), size_bytes,
                      pass_bytes(kernel, elems, stride), passes);
    return static_cast<double>(threads) * static_cast<double>(l.pieces) *
           team_piece_bytes(kernel, l, elems / l.parts, stride);
}

std::vector<int> team_found_cpus(const Team &team) {
    return team.state->found_cpus;
}

std::vector<int> team_memory_nodes(const Team &team) {
    const TeamState &s = *team.state;
    std::vector<int> nodes;
    for (const std::int64_t *p : s.working_sets)
        nodes.push_back(
            memory_node_of(p, static_cast<std::size_t>(s.working_set_bytes)));
    return nodes;
}

const std::int64_t *team_working_set(const Team &team, int t) {
    const TeamState &s = *team.state;
    return t < static_cast<int>(s.working_sets.size()) ? s.working_sets[t]
                                                        : nullptr;
}
