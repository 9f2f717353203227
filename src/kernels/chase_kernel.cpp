// The chase kernel's state: the chain asked for, a generation that tells
// each thread its chain is stale, and each thread's place on its chain.
#include "kernels/chase_kernel.h"

#include <atomic>

#include "kernels/read_kernel.h"

namespace {

ChaseOrder chain_order = ChaseOrder::random;
std::uint64_t chain_seed = 1;
std::atomic<std::uint64_t> generation{1};

// Each thread's own: the chain generation it built and where it stopped.
thread_local std::uint64_t built = 0;
thread_local const std::int64_t *cursor = nullptr;

}  // namespace

void chase_set_chain(ChaseOrder order, std::uint64_t seed) {
    chain_order = order;
    chain_seed = seed;
    chase_renew();
}

void chase_renew() { generation.fetch_add(1, std::memory_order_release); }

std::int64_t chase_loads(std::int64_t elems, std::int64_t stride, int passes) {
    return chase_loads_per_sample(
               chain_slots(elems * elem_bytes, static_cast<int>(stride))) *
           passes;
}

// The chain is built by the thread that chases it, in the untimed run
// that starts every measurement, so its writes are long done and its
// lines in that thread's caches, as a chase's own loads would leave them.
int chase_passes(std::int64_t *base, std::int64_t elems, std::int64_t stride,
                 int passes) {
    std::uint64_t now = generation.load(std::memory_order_acquire);
    if (built != now) {
        chain_write(base, elems * elem_bytes, static_cast<int>(stride),
                    chain_order, chain_seed);
        cursor = base;
        built = now;
    }
    cursor = chase(cursor, chase_loads(elems, stride, passes));
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(cursor));
}

std::int64_t chase_pass_bytes(std::int64_t elems, std::int64_t stride) {
    return chase_loads(elems, stride, 1) * elem_bytes;
}
