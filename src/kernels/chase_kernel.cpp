// The chase kernel over a chain that holds its own state.
#include "kernels/chase_kernel.h"

#include "kernels/read_kernel.h"

std::int64_t chase_loads(std::int64_t elems, std::int64_t stride, int passes) {
    return chase_loads_per_sample(
               chain_slots(elems * elem_bytes, static_cast<int>(stride))) *
           passes;
}

// The chain is built by the thread that chases it, in the untimed run
// that starts every measurement, so its writes are long done and its
// lines in that thread's caches, as a chase's own loads would leave them.
int chase_on(Chain &chain, std::int64_t *base, std::int64_t elems,
             std::int64_t stride, int passes) {
    if (!chain.built) {
        chain_write(base, elems * elem_bytes, static_cast<int>(stride),
                    chain.order, chain.seed);
        chain.cursor = base;
        chain.built = true;
    }
    chain.cursor = chase(chain.cursor, chase_loads(elems, stride, passes));
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(chain.cursor));
}

int chase_passes(std::int64_t *base, std::int64_t elems, std::int64_t stride,
                 int passes) {
    Chain chain;
    return chase_on(chain, base, elems, stride, passes);
}

std::int64_t chase_pass_bytes(std::int64_t elems, std::int64_t stride) {
    return chase_loads(elems, stride, 1) * elem_bytes;
}
