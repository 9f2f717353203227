// The loaders: threads of their own beside the sweep's team, since they
// run freely while the team's chaser takes its samples.
#include "sweep/load/loaders.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "arch/arch.h"
#include "kernels/read_kernel.h"
#include "sweep/machine/topology.h"

namespace {

constexpr std::int64_t block_bytes = 4 << 10;

// Each loader's count on a line of its own, so counting costs no transfer
// of a line between the loaders.
struct alignas(cache_line_bytes) Loader {
    std::atomic<double> bytes{0};
    std::atomic<std::uint64_t> paced{0};  // the pause generation applied
    std::int64_t *memory = nullptr;
    int cpu = 0;
    std::string problem;
};

std::unique_ptr<Loader[]> loaders;
std::vector<std::thread> threads;
std::atomic<bool> quit{false};
std::atomic<int> pause_cycles{0};
std::atomic<std::uint64_t> pause_generation{0};
std::atomic<int> ready{0};
std::int64_t loader_bytes = 0;
const Kernel *load_kernel = nullptr;
Pages load_pages = Pages::system;

void set_up(Loader &me) {
    if (!topology_bind_thread(me.cpu))
        me.problem = "cannot pin a loader to CPU " + std::to_string(me.cpu);
    me.memory = static_cast<std::int64_t *>(pages_alloc_near(
        me.cpu, static_cast<std::size_t>(loader_bytes), load_pages));
    if (!me.memory) {
        me.problem = "cannot allocate " + std::to_string(loader_bytes) +
                     " bytes near CPU " + std::to_string(me.cpu);
        return;
    }
    for (std::int64_t i = 0; i < loader_bytes / elem_bytes; ++i) me.memory[i] = i;
    if (load_kernel->prepare)
        load_kernel->prepare(me.memory, loader_bytes / elem_bytes);
}

void run_loader(Loader &me) {
    set_up(me);
    ready.fetch_add(1, std::memory_order_release);
    if (!me.memory) return;
    const std::int64_t block = load_block_bytes(loader_bytes) / elem_bytes,
                       blocks = loader_bytes / elem_bytes / block;
    const double credited =
        static_cast<double>(pass_bytes(*load_kernel, block, 1));
    for (std::int64_t b = 0; !quit.load(std::memory_order_relaxed);
         b = b + 1 < blocks ? b + 1 : 0) {
        std::uint64_t generation = pause_generation.load(std::memory_order_acquire);
        load_kernel->run(me.memory + b * block, block, 1, 1);
        me.bytes.store(me.bytes.load(std::memory_order_relaxed) + credited,
                       std::memory_order_relaxed);
        dependent_adds(pause_cycles.load(std::memory_order_relaxed));
        me.paced.store(generation, std::memory_order_release);
    }
}

}  // namespace

std::int64_t load_block_bytes(std::int64_t bytes) {
    return bytes < block_bytes ? bytes : block_bytes;
}

std::string loaders_start(const std::vector<int> &cpus, std::int64_t bytes,
                          Pages pages, const Kernel &kernel) {
    quit = false;
    ready = 0;
    loader_bytes = bytes;
    load_kernel = &kernel;
    load_pages = pages;
    loaders = std::make_unique<Loader[]>(cpus.size());
    std::string problem;
    for (std::size_t i = 0; i < cpus.size() && problem.empty(); ++i) {
        loaders[i].cpu = cpus[i];
        try {
            threads.emplace_back(run_loader, std::ref(loaders[i]));
        } catch (const std::system_error &e) {
            problem = "cannot start a loader for CPU " + std::to_string(cpus[i]) +
                      ": " + e.code().message();
        }
    }
    while (ready.load(std::memory_order_acquire) < static_cast<int>(threads.size()))
        spin_pause();
    for (std::size_t i = 0; i < threads.size() && problem.empty(); ++i)
        problem = loaders[i].problem;
    if (!problem.empty()) loaders_stop();
    return problem;
}

void loaders_set_pause(int cycles) {
    pause_cycles.store(cycles, std::memory_order_relaxed);
    pause_generation.fetch_add(1, std::memory_order_release);
}

double loaders_bytes() {
    double total = 0;
    for (std::size_t i = 0; i < threads.size(); ++i)
        total += loaders[i].bytes.load(std::memory_order_relaxed);
    return total;
}

bool loaders_all_paced() {
    const std::uint64_t now = pause_generation.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < threads.size(); ++i)
        if (loaders[i].memory &&
            loaders[i].paced.load(std::memory_order_acquire) < now)
            return false;
    return true;
}

void loaders_stop() {
    quit = true;
    for (std::thread &t : threads) t.join();
    for (std::size_t i = 0; i < threads.size(); ++i)
        pages_free(loaders[i].memory, static_cast<std::size_t>(loader_bytes));
    threads.clear();
    loaders.reset();
}
