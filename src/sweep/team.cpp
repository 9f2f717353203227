// The thread team: pinned threads, their own working sets, and a spin
// barrier whose release costs a cache-line transfer, not a system call.
#include "sweep/team.h"

#include <immintrin.h>
#include <sched.h>

#include <atomic>
#include <set>
#include <system_error>
#include <thread>

#include "measure/measure.h"
#include "sweep/conditions.h"
#include "sweep/topology.h"

namespace {

constexpr std::int64_t team_sample_min_bytes = std::int64_t{1} << 20;

// Each on its own cache line: the release and the arrivals would otherwise
// bounce one line between every core.
struct alignas(cache_line_bytes) Counter {
    std::atomic<std::uint64_t> value{0};
};
Counter generation;  // bumped once per release
Counter ready;       // workers set up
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

// The current cell, written before the release that publishes it.
std::int64_t cell_elems = 0;
std::int64_t cell_stride = 1;
int cell_reads = 1;
const Kernel *cell_kernel = &default_kernel();

// The kernel's check of its work (the tests read it); wrapped modulo
// 2^32, it may be dropped by fcyc2, as the kernels are noipa.
std::uint32_t read_share(int t) {
    return static_cast<std::uint32_t>(
        cell_kernel->run(working_sets[t], cell_elems, cell_stride, cell_reads));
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
            _mm_pause();
        seen = g;
        if (quit.load(std::memory_order_relaxed)) {
            note_cpu(t);
            return;
        }
        if (working_sets[t])
            gathered.sum.fetch_add(read_share(t), std::memory_order_relaxed);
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
        _mm_pause();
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
    quit = false;
    cancelled = false;
    ready.value = 0;
    caller_cpus = topology_thread_cpus();
    std::string problem = start_workers();
    if (problem.empty()) set_up(0);
    // The threads that did start are stopped only once they are set up.
    while (ready.value.load(std::memory_order_acquire) < workers.size())
        _mm_pause();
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

void team_set_cell(std::int64_t elems, std::int64_t stride, int reads) {
    cell_elems = elems;
    cell_stride = stride;
    cell_reads = reads;
}

void team_set_kernel(const Kernel *kernel) { cell_kernel = kernel; }

int team_sample(int, int) {
    if (cancelled.load(std::memory_order_relaxed)) return 0;
    const std::uint64_t others = workers.size();
    if (others) release_workers();
    std::uint32_t sum = read_share(0);
    if (others) sum += gather(others);
    return static_cast<int>(sum);
}

void team_cancel() { cancelled.store(true, std::memory_order_relaxed); }

bool team_cancelled() { return cancelled.load(std::memory_order_relaxed); }

int reads_per_sample(std::int64_t size_bytes, int threads) {
    if (threads <= 1 || size_bytes >= team_sample_min_bytes) return 1;
    return static_cast<int>(team_sample_min_bytes / size_bytes);
}

double team_credited_bytes(const Kernel &kernel, int threads, int reads,
                           std::int64_t size_bytes, int stride) {
    return static_cast<double>(threads) * reads *
           static_cast<double>(
               kernel.pass_bytes(size_bytes / elem_bytes, stride));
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
