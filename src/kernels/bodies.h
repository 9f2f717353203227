// The kernel bodies, written once over a vector-ops type V and
// instantiated by each instruction set's file for its own V, inside that
// file's target region; nothing here names an instruction set. V gives:
//
//   V::Vec                 one access's worth of 64-bit elements
//   V::bytes               its width in bytes
//   V::load(p), V::store(p, v), V::stream(p, v)
//                          a load, a cached store, a non-temporal store
//   V::fence()             waits for the non-temporal stores to leave
//   V::add(a, b), V::zero(), V::splat(x), V::sum(v)
//                          64-bit integer lanes: add, zero, broadcast, and
//                          the sum of the lanes modulo 2^32
//   V::splat_f64(x)        x in every 64-bit floating-point lane
//   V::triad(b, c, s)      b + s * c in 64-bit floating-point lanes, a
//                          multiply and then an add (never fused: the
//                          kernels are built with -ffp-contract=off, so
//                          every width makes the same operations)
//   V::triad_unroll        optional: the slots a step of the triad makes
//                          when it stores through the caches (unroll
//                          where it is not given)
//
// Each body is always inlined into its set's kernel, so the kernel's own
// machine code is its loops. Included only by the instruction sets'
// files: its definitions are in an unnamed namespace, so each file's
// copies keep its own target and no linker ever merges one file's
// instructions into another's callers.
#ifndef TALVOREN_KERNELS_BODIES_H
#define TALVOREN_KERNELS_BODIES_H

#include <cstdint>

#include "kernels/kernel.h"
#include "kernels/read_kernel.h"

namespace {

// Eight accesses a step, each into its own sum or register: with two
// loads a cycle and a one-cycle add, eight keep both load ports busy with
// slack for the loop's own instructions. The accesses after the last
// whole step are made one by one, still the full width.
constexpr int unroll = 8;

// The steps of per_step accesses that fit in slots at stride: the first
// access of a step is at a multiple of per_step * stride, its last
// (per_step - 1) * stride further on, below slots.
inline std::int64_t whole_steps(std::int64_t slots, std::int64_t stride,
                                int per_step = unroll) {
    const std::int64_t reach = (per_step - 1) * stride,
                       step = per_step * stride;
    return slots > reach ? (slots - reach + step - 1) / step : 0;
}

// The slots a step of the triad stores through the caches: V::triad_unroll
// where the instruction set gives its own (its file says why), else
// unroll. The non-temporal triad, bound by memory, keeps unroll.
template <class V, bool non_temporal>
constexpr int triad_step_slots() {
    if constexpr (!non_temporal && requires { V::triad_unroll; })
        return V::triad_unroll;
    return unroll;
}

// Slots of one of streams equal shares of elems elements.
template <class V>
std::int64_t stream_slots(std::int64_t elems, int streams) {
    return elems / (V::bytes / elem_bytes) / streams;
}

template <class V>
typename V::Vec *slots_of(std::int64_t *base) {
    return reinterpret_cast<typename V::Vec *>(base);
}

// After a pass of non-temporal stores over few lines, a fence: it waits
// until the pass's stores have left the write-combining buffers. Without
// it a pass over a few lines (a small working set, or a large stride)
// would find the previous pass's partial lines still in the buffers and
// merge into them, so the stores credited would never reach memory and
// the figure could pass what memory takes. A pass over many more lines
// than a core has buffers (a few dozen at most) has pushed its first
// lines out long before the next pass reaches them, so there the fence
// would only add its wait to every pass; the last pass of a call is
// always fenced, so no call ends with stores still on their way.
constexpr std::int64_t unfenced_pass_lines = 128;

// The cache lines one pass of stores a stride apart writes to.
template <class V>
std::int64_t lines_written(std::int64_t slots, std::int64_t stride) {
    constexpr std::int64_t slots_per_line =
        V::bytes >= cache_line_bytes ? 1 : cache_line_bytes / V::bytes;
    return stride >= slots_per_line ? (slots + stride - 1) / stride
                                    : slots / slots_per_line;
}

// Accesses one pass of a stream makes, modulo 2^32 for the returned check.
inline std::uint32_t accesses_made(std::int64_t slots, std::int64_t stride,
                                   int passes) {
    return static_cast<std::uint32_t>(passes) *
           static_cast<std::uint32_t>((slots + stride - 1) / stride);
}

template <class V, bool non_temporal>
[[gnu::always_inline]] inline void put(typename V::Vec *at,
                                       typename V::Vec value) {
    if constexpr (non_temporal)
        V::stream(at, value);
    else
        V::store(at, value);
}

template <class V, bool non_temporal>
[[gnu::always_inline]] inline void end_pass(bool fence) {
    if constexpr (non_temporal)
        if (fence) V::fence();
}

// Every stride-th slot of the one stream, summed into unroll sums.
template <class V>
[[gnu::always_inline]] inline int read_body(std::int64_t *base,
                                            std::int64_t elems,
                                            std::int64_t stride, int passes) {
    using Vec = typename V::Vec;
    const Vec *p = slots_of<V>(base);
    const std::int64_t slots = stream_slots<V>(elems, 1);
    const std::int64_t step = unroll * stride;
    const std::int64_t steps = whole_steps(slots, stride), tail = steps * step;
    Vec sums[unroll];
    for (Vec &s : sums) s = V::zero();
    for (int r = 0; r < passes; ++r) {
        const Vec *q = p;
        for (std::int64_t n = steps; n > 0; --n, q += step)
            for (int k = 0; k < unroll; ++k)
                sums[k] = V::add(sums[k], V::load(q + k * stride));
        for (std::int64_t i = tail; i < slots; i += stride)
            sums[0] = V::add(sums[0], V::load(p + i));
    }
    for (int k = 1; k < unroll; ++k) sums[0] = V::add(sums[0], sums[k]);
    return static_cast<int>(V::sum(sums[0]));
}

// stored_element into every stride-th slot; returns the stores made.
template <class V, bool non_temporal>
[[gnu::always_inline]] inline int store_body(std::int64_t *base,
                                             std::int64_t elems,
                                             std::int64_t stride, int passes) {
    using Vec = typename V::Vec;
    Vec *p = slots_of<V>(base);
    const Vec value = V::splat(stored_element);
    const std::int64_t slots = stream_slots<V>(elems, 1);
    const std::int64_t step = unroll * stride;
    const std::int64_t steps = whole_steps(slots, stride), tail = steps * step;
    const bool few_lines =
        lines_written<V>(slots, stride) < unfenced_pass_lines;
    for (int r = 0; r < passes; ++r) {
        Vec *q = p;
        for (std::int64_t n = steps; n > 0; --n, q += step)
            for (int k = 0; k < unroll; ++k)
                put<V, non_temporal>(q + k * stride, value);
        for (std::int64_t i = tail; i < slots; i += stride)
            put<V, non_temporal>(p + i, value);
        end_pass<V, non_temporal>(few_lines || r == passes - 1);
    }
    return static_cast<int>(accesses_made(slots, stride, passes));
}

// Slot i of the first half to slot i of the second, every stride-th;
// returns the copies made. A step loads all its slots before it stores
// any, so its loads are in flight together.
template <class V, bool non_temporal>
[[gnu::always_inline]] inline int copy_body(std::int64_t *base,
                                            std::int64_t elems,
                                            std::int64_t stride, int passes) {
    using Vec = typename V::Vec;
    const std::int64_t slots = stream_slots<V>(elems, 2);
    const Vec *from = slots_of<V>(base);
    Vec *to = slots_of<V>(base) + slots;
    const std::int64_t step = unroll * stride;
    const std::int64_t steps = whole_steps(slots, stride), tail = steps * step;
    const bool few_lines =
        lines_written<V>(slots, stride) < unfenced_pass_lines;
    for (int r = 0; r < passes; ++r) {
        const Vec *src = from;
        Vec *dst = to;
        for (std::int64_t n = steps; n > 0; --n, src += step, dst += step) {
            Vec v[unroll];
            for (int k = 0; k < unroll; ++k) v[k] = V::load(src + k * stride);
            for (int k = 0; k < unroll; ++k)
                put<V, non_temporal>(dst + k * stride, v[k]);
        }
        for (std::int64_t i = tail; i < slots; i += stride)
            put<V, non_temporal>(to + i, V::load(from + i));
        end_pass<V, non_temporal>(few_lines || r == passes - 1);
    }
    return static_cast<int>(accesses_made(slots, stride, passes));
}

// a = b + s * c over the three thirds (a, b, c) of the working set, every
// stride-th slot; returns the slots of a stored.
template <class V, bool non_temporal>
[[gnu::always_inline]] inline int triad_body(std::int64_t *base,
                                             std::int64_t elems,
                                             std::int64_t stride, int passes) {
    using Vec = typename V::Vec;
    const std::int64_t slots = stream_slots<V>(elems, 3);
    Vec *a = slots_of<V>(base);
    const Vec *b = a + slots, *c = b + slots;
    const Vec s = V::splat_f64(triad_scalar);
    constexpr int per_step = triad_step_slots<V, non_temporal>();
    const std::int64_t step = per_step * stride;
    const std::int64_t steps = whole_steps(slots, stride, per_step),
                       tail = steps * step;
    const bool few_lines =
        lines_written<V>(slots, stride) < unfenced_pass_lines;
    for (int r = 0; r < passes; ++r) {
        for (std::int64_t n = 0; n < steps; ++n)
            for (int k = 0; k < per_step; ++k) {
                const std::int64_t i = n * step + k * stride;
                put<V, non_temporal>(
                    a + i, V::triad(V::load(b + i), V::load(c + i), s));
            }
        for (std::int64_t i = tail; i < slots; i += stride)
            put<V, non_temporal>(a + i,
                                 V::triad(V::load(b + i), V::load(c + i), s));
        end_pass<V, non_temporal>(few_lines || r == passes - 1);
    }
    return static_cast<int>(accesses_made(slots, stride, passes));
}

}  // namespace

// A set's kernel under its C name: the body instantiated for the set, one
// out-of-line copy (noipa: nothing inlines or clones it), so its machine
// code is found by name (tests/kernels_codegen.py).
#define TALVOREN_KERNEL(symbol, body)                                        \
    extern "C" [[gnu::noipa]] int symbol(std::int64_t *base,                 \
                                         std::int64_t elems,                 \
                                         std::int64_t stride, int passes) {  \
        return body(base, elems, stride, passes);                            \
    }

#endif
