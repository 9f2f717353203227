// The loaders: threads of their own beside the sweep's team, since they
// run freely while the team's chaser takes its samples.
#include "sweep/load/loaders.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "arch/arch.h"
#include "kernels/kernel_check.h"
#include "kernels/read_kernel.h"
#include "sweep/machine/topology.h"

namespace {

constexpr std::int64_t block_bytes = 4 << 10;

// Each loader's count on a line of its own, so counting costs no transfer
// of a line between the loaders.
struct alignas(cache_line_bytes) Loader {
    std::atomic<double> bytes{0};
    // Starts at 0 and takes the generation read before a block once that block's pause is over, so
    // a loader that has not finished a block lags behind any call of loaders_set_pause.
    std::atomic<std::uint64_t> paced{0};  // the pause generation applied
    // Null when allocation failed; such a loader leaves its thread early, and loaders_all_paced
    // skips it.
    std::int64_t *memory = nullptr;
    PagesMemory pages_memory;  // what memory is cut from
    int cpu = 0;
    // Needs no lock: the loader writes it before its release increment of ready, and loaders_start
    // reads it after the acquire load that saw the increment.
    std::string problem;
};

}  // namespace

struct LoadersState {
    std::unique_ptr<Loader[]> loaders;
    std::vector<std::thread> threads;
    std::atomic<bool> quit{false};
    std::atomic<int> pause_cycles{0};
    std::atomic<std::uint64_t> pause_generation{0};
    std::atomic<int> ready{0};
    const Topology *topology = nullptr;  // the one loaders_start was given
    std::int64_t bytes = 0;  // each loader's memory
    const Kernel *kernel = nullptr;
    Pages pages = Pages::system;
};

namespace {

// Runs on the loader's own thread, so the pin holds for the writes and reads that follow. A failed
// pin does not end the set-up, but its message stays in me.problem for loaders_start to report; a
// failed allocation replaces it.
void set_up(const LoadersState &s, Loader &me) {
    const auto bytes = static_cast<std::size_t>(s.bytes);
    if (!topology_bind_thread(*s.topology, me.cpu))
        me.problem = "cannot pin a loader to CPU " + std::to_string(me.cpu);
    me.pages_memory = pages_alloc_near(*s.topology, me.cpu, bytes, s.pages);
    me.memory = static_cast<std::int64_t *>(me.pages_memory.start);
    if (!me.memory) {
        me.problem = "cannot allocate " + std::to_string(bytes) +
                     " bytes near CPU " + std::to_string(me.cpu) +
                     ", expected memory for every loader's working set "
                     "(smaller --sizes or fewer --load-threads)";
        return;
    }
    // Touches the whole set from the pinned thread before ready is raised, so page faults are over
    // before the loader's bytes count.
    for (std::int64_t i = 0; i < s.bytes / elem_bytes; ++i) me.memory[i] = i;
    // Numbers a triad computes at its usual speed (not tiny subnormals).
    kernel_prepare(*s.kernel, me.memory, s.bytes / elem_bytes);
}

void run_loader(LoadersState &s, Loader &me) {
    set_up(s, me);
    // Raised after a failed set-up too, or loaders_start would spin forever.
    s.ready.fetch_add(1, std::memory_order_release);
    if (!me.memory) return;
    // Counts whole blocks: a set of 10 KiB has 2 of 4 KiB, and b runs 0, 1, 0, 1. The set must
    // hold at least one element, since block is a divisor here.
    const std::int64_t block = load_block_bytes(s.bytes) / elem_bytes,
                       blocks = s.bytes / elem_bytes / block;
    const double credited = static_cast<double>(pass_bytes(*s.kernel, block, 1));
    for (std::int64_t b = 0; !s.quit.load(std::memory_order_relaxed);
         b = b + 1 < blocks ? b + 1 : 0) {
        // Read before the pause is loaded, and its acquire pairs with the release in
        // loaders_set_pause, so paced can't name a generation whose pause was not yet visible. A
        // change that lands in mid-block is at worst acknowledged one block late.
        std::uint64_t generation =
            s.pause_generation.load(std::memory_order_acquire);
        s.kernel->run(me.memory + b * block, block, 1, 1);
        // A plain load and store suffice, as this thread is the count's sole writer.
        me.bytes.store(me.bytes.load(std::memory_order_relaxed) + credited,
                       std::memory_order_relaxed);
        dependent_adds(s.pause_cycles.load(std::memory_order_relaxed));
        me.paced.store(generation, std::memory_order_release);
    }
}

// Starts a loader per CPU until one cannot be started; returns why not,
// or "".
std::string start_threads(LoadersState &s, const std::vector<int> &cpus) {
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        s.loaders[i].cpu = cpus[i];
        try {
            // References, since std::thread copies its arguments and a Loader holds atomics. The
            // array is not resized while threads run, so they stay valid.
            s.threads.emplace_back(run_loader, std::ref(s), std::ref(s.loaders[i]));
        } catch (const std::system_error &e) {
            return "cannot start a loader for CPU " + std::to_string(cpus[i]) +
                   ": " + e.code().message();
        }
    }
    return "";
}

}  // namespace

Loaders::Loaders() : state(std::make_unique<LoadersState>()) {}

Loaders::~Loaders() { loaders_stop(*this); }

std::int64_t load_block_bytes(std::int64_t bytes) {
    return bytes < block_bytes ? bytes : block_bytes;
}

std::string loaders_start(Loaders &load, const Topology &topology,
                          const std::vector<int> &cpus, std::int64_t bytes,
                          Pages pages, const Kernel &kernel) {
    // Comes before the state is overwritten: an earlier run's pages must be freed through the
    // topology they came from.
    loaders_stop(load);
    LoadersState &s = *load.state;
    s.topology = &topology;
    s.quit = false;
    s.ready = 0;
    s.bytes = bytes;
    s.kernel = &kernel;
    s.pages = pages;
    s.loaders = std::make_unique<Loader[]>(cpus.size());
    std::string problem = start_threads(s, cpus);
    // Waits for the threads that did start, which may be fewer than cpus when start_threads gave
    // up partway.
    while (s.ready.load(std::memory_order_acquire) <
           static_cast<int>(s.threads.size()))
        spin_pause();
    for (std::size_t i = 0; i < s.threads.size() && problem.empty(); ++i)
        problem = s.loaders[i].problem;
    if (!problem.empty()) loaders_stop(load);
    return problem;
}

void loaders_set_pause(Loaders &load, int cycles) {
    // The cycles go first and the generation second, with release: a loader that sees the new
    // generation also sees its pause.
    load.state->pause_cycles.store(cycles, std::memory_order_relaxed);
    load.state->pause_generation.fetch_add(1, std::memory_order_release);
}

double loaders_bytes(const Loaders &load) {
    // The counts are read one by one while the loaders run, so throughput comes from the
    // difference of two calls. A new start counts from zero again.
    const LoadersState &s = *load.state;
    double total = 0;
    for (std::size_t i = 0; i < s.threads.size(); ++i)
        total += s.loaders[i].bytes.load(std::memory_order_relaxed);
    return total;
}

bool loaders_all_paced(const Loaders &load) {
    const LoadersState &s = *load.state;
    // After a third loaders_set_pause this is 3, and a loader still at 2 makes the answer false.
    // With no loaders the answer is true.
    const std::uint64_t now = s.pause_generation.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < s.threads.size(); ++i)
        if (s.loaders[i].memory &&
            s.loaders[i].paced.load(std::memory_order_acquire) < now)
            return false;
    return true;
}

void loaders_stop(Loaders &load) {
    LoadersState &s = *load.state;
    s.quit = true;
    // The loaders look at quit once a block, so a join can last a block and its pause. Every
    // thread is joined before any memory is freed, as it may still be reading it.
    for (std::thread &t : s.threads) t.join();
    for (std::size_t i = 0; i < s.threads.size(); ++i)
        pages_free(*s.topology, s.loaders[i].pages_memory);
    s.threads.clear();
    s.loaders.reset();
}
