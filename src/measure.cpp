// The read kernel, the per-cell measurement and its arithmetic, shared by
// talvoren and talvoren-sweep. Built without vectorizing, so the kernel is
// the scalar four-load loop it claims to be.
#include "measure.h"

#include <cmath>

#include "timing_internal.h"

namespace {

constexpr int elems_per_pass = 4;
constexpr double rate_agreement = 0.01;

// The core-clock chain: this many dependent one-cycle additions per call,
// timed like any operation, so its count is the chain's length in core
// cycles and its duration in counter cycles.
constexpr int chain_adds_per_block = 100;
constexpr int chain_blocks = 200;

// noipa: called through a pointer by the harness; must stay as written.
__attribute__((noipa)) int dependent_chain(int blocks, int) {
    unsigned long x = 1;
    for (int i = 0; i < blocks; ++i)
        // Each addition needs the one before: one core cycle apiece.
        asm volatile(".rept 100\n\tadd %0, %0\n\t.endr" : "+r"(x));
    return static_cast<int>(x);
}
static_assert(chain_adds_per_block == 100, "matches the .rept above");

}  // namespace

// noipa: one out-of-line copy that both programs call, never inlined or
// cloned into a caller where the compiler could reshape its loads.
__attribute__((noipa)) int read_kernel(const std::int64_t *base,
                                       std::int64_t elems,
                                       std::int64_t stride) {
    std::int64_t sx = elems_per_pass * stride;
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
    std::int64_t step = elems_per_pass * stride;
    // The unrolled loop runs at 0, step, 2 step, ... while i < elems - step:
    // ceil((elems - step) / step) times, that is (elems - 1) / step.
    std::int64_t steps = elems > step ? (elems - 1) / step : 0;
    return elems_per_pass * steps + (elems - steps * step);
}

Measurement measure(measured_op op, int first, int second,
                    bool (*stopped)()) {
    const Measurement cut{.cut_short = true};
    if (stopped && stopped()) return cut;
    // One untimed pass brings the working set into whatever cache holds it.
    op(first, second);
    Measurement m;
    m.min_cycles = fcyc2(op, first, second, 0);
    m.samples = samplecount;
    m.converged = has_converged(fcyc2_best_count, fcyc2_tolerance,
                                fcyc2_max_samples) > 0;
    // A stop during any sample leaves samples of nothing, and their
    // minimum is what a figure would be built on: the whole goes.
    if (stopped && stopped()) return cut;
    return m;
}

double credited_mb_s(double bytes, double cycles, double rate_mhz) {
    return bytes / (cycles / rate_mhz);
}

double table_rate_mhz(double read_mhz, double counter_mhz) {
    if (!(counter_mhz > 0.0 && std::isfinite(counter_mhz))) return read_mhz;
    // A read rate that is no positive finite number agrees with nothing.
    if (!(read_mhz > 0.0 && std::isfinite(read_mhz))) return counter_mhz;
    if (std::fabs(read_mhz - counter_mhz) > rate_agreement * counter_mhz)
        return counter_mhz;
    return read_mhz;
}

double core_mhz_from_chain(double chain_cycles, double counter_mhz,
                           double counter_cycles) {
    return chain_cycles * counter_mhz / counter_cycles;
}

double measure_core_mhz(double counter_mhz) {
    double cycles = fcyc2(dependent_chain, chain_blocks, 0, 0);
    return core_mhz_from_chain(
        static_cast<double>(chain_adds_per_block) * chain_blocks, counter_mhz,
        cycles);
}
