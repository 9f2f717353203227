// The read kernel, one out-of-line copy for both programs. Built without
// vectorizing (see CMakeLists.txt), so it is the scalar four-load loop it
// claims to be.
#include "kernels/read_kernel.h"

// noipa: one out-of-line copy that both programs call, never inlined or
// cloned into a caller where the compiler could reshape its loads.
__attribute__((noipa)) int read_kernel(const std::int64_t *base,
                                       std::int64_t elems,
                                       std::int64_t stride) {
    std::int64_t sx = read_kernel_step_elems * stride;
    std::int64_t limit = elems - sx;
    std::int64_t acc0 = 0, acc1 = 0, acc2 = 0, acc3 = 0;
    std::int64_t i = 0;
    // Four independent accumulators let four loads be in flight at once.
    for (; i < limit; i += sx) {
        acc0 += base[i];
        acc1 += base[i + stride];
        acc2 += base[i + 2 * stride];
        acc3 += base[i + 3 * stride];
    }
    for (; i < elems; ++i) acc0 += base[i];
    std::int64_t sum = (acc0 + acc1) + (acc2 + acc3);
    return static_cast<int>(static_cast<std::uint32_t>(sum));
}

std::int64_t kernel_loads(std::int64_t elems, std::int64_t stride) {
    std::int64_t step = read_kernel_step_elems * stride;
    // The unrolled loop runs at 0, step, 2 step, ... while i < elems - step:
    // ceil((elems - step) / step) times, that is (elems - 1) / step.
    std::int64_t steps = elems > step ? (elems - 1) / step : 0;
    return read_kernel_step_elems * steps + (elems - steps * step);
}
