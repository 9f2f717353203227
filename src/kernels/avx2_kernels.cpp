// The 256-bit kernels. Only these functions are compiled for AVX2 (target
// attributes, not a flag for the file), so no AVX2 instruction reaches code
// that runs on a CPU without it; noipa keeps each one a single out-of-line
// copy that nothing inlines or clones.
#include "kernels/avx2_kernels.h"

#include <immintrin.h>

#include "kernels/read_kernel.h"

#define AVX2_KERNEL [[gnu::target("avx2"), gnu::noipa]]
#define AVX2_INLINE [[gnu::target("avx2"), gnu::always_inline]] inline

namespace {

// Eight accesses a step, each read into its own sum: with two 256-bit
// loads a cycle and a one-cycle add, eight keep both load ports busy with
// slack for the loop's own instructions. The accesses after the last whole
// step are made one by one, still 256 bits wide.
constexpr int unroll = 8;

using Slot = __m256i;

// The steps of unroll accesses that fit in slots at stride: the first
// access of a step is at a multiple of unroll * stride, its last
// (unroll - 1) * stride further on, below slots.
std::int64_t whole_steps(std::int64_t slots, std::int64_t stride) {
    const std::int64_t reach = (unroll - 1) * stride, step = unroll * stride;
    return slots > reach ? (slots - reach + step - 1) / step : 0;
}

AVX2_INLINE Slot *slots_of(std::int64_t *base) {
    return reinterpret_cast<Slot *>(base);
}

// A cached store, or a non-temporal one that goes past the caches to
// memory through the write-combining buffers.
template <bool non_temporal>
AVX2_INLINE void store(Slot *at, Slot value) {
    if constexpr (non_temporal)
        _mm256_stream_si256(at, value);
    else
        _mm256_store_si256(at, value);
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
AVX2_INLINE std::int64_t lines_written(std::int64_t slots,
                                       std::int64_t stride) {
    constexpr std::int64_t slots_per_line = cache_line_bytes / sizeof(Slot);
    return stride >= slots_per_line ? (slots + stride - 1) / stride
                                    : slots / slots_per_line;
}

template <bool non_temporal>
AVX2_INLINE void end_pass(bool fence) {
    if constexpr (non_temporal)
        if (fence) _mm_sfence();
}

// reads passes of value stored to the slots of p a stride apart; returns
// the stores made.
template <bool non_temporal>
AVX2_INLINE std::uint32_t stores(Slot *p, std::int64_t slots,
                                 std::int64_t stride, int reads, Slot value) {
    const std::int64_t steps = whole_steps(slots, stride);
    const std::int64_t step = unroll * stride, tail = steps * step;
    const bool few_lines = lines_written(slots, stride) < unfenced_pass_lines;
    for (int r = 0; r < reads; ++r) {
        Slot *q = p;
        for (std::int64_t n = steps; n > 0; --n, q += step)
            for (int k = 0; k < unroll; ++k)
                store<non_temporal>(q + k * stride, value);
        for (std::int64_t i = tail; i < slots; i += stride)
            store<non_temporal>(p + i, value);
        end_pass<non_temporal>(few_lines || r == reads - 1);
    }
    return static_cast<std::uint32_t>(reads) *
           static_cast<std::uint32_t>((slots + stride - 1) / stride);
}

// reads passes of copies from the slots of from a stride apart to the same
// slots of to; returns the copies made. A step loads all its slots before
// it stores any, so its loads are in flight together.
template <bool non_temporal>
AVX2_INLINE std::uint32_t copies(const Slot *from, Slot *to,
                                 std::int64_t slots, std::int64_t stride,
                                 int reads) {
    const std::int64_t steps = whole_steps(slots, stride);
    const std::int64_t step = unroll * stride, tail = steps * step;
    const bool few_lines = lines_written(slots, stride) < unfenced_pass_lines;
    for (int r = 0; r < reads; ++r) {
        const Slot *src = from;
        Slot *dst = to;
        for (std::int64_t n = steps; n > 0; --n, src += step, dst += step) {
            Slot v[unroll];
            for (int k = 0; k < unroll; ++k)
                v[k] = _mm256_load_si256(src + k * stride);
            for (int k = 0; k < unroll; ++k)
                store<non_temporal>(dst + k * stride, v[k]);
        }
        for (std::int64_t i = tail; i < slots; i += stride)
            store<non_temporal>(to + i, _mm256_load_si256(from + i));
        end_pass<non_temporal>(few_lines || r == reads - 1);
    }
    return static_cast<std::uint32_t>(reads) *
           static_cast<std::uint32_t>((slots + stride - 1) / stride);
}

AVX2_INLINE std::uint32_t lanes_sum(Slot s) {
    __m128i half = _mm_add_epi64(_mm256_castsi256_si128(s),
                                 _mm256_extracti128_si256(s, 1));
    return static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(half)) +
        static_cast<std::uint64_t>(_mm_extract_epi64(half, 1)));
}

}  // namespace

AVX2_KERNEL int read_avx2(std::int64_t *base, std::int64_t elems,
                          std::int64_t stride, int reads) {
    const Slot *p = slots_of(base);
    const std::int64_t slots = elems / slot_elems;
    const std::int64_t steps = whole_steps(slots, stride);
    const std::int64_t step = unroll * stride, tail = steps * step;
    Slot sums[unroll];
    for (Slot &s : sums) s = _mm256_setzero_si256();
    for (int r = 0; r < reads; ++r) {
        const Slot *q = p;
        for (std::int64_t n = steps; n > 0; --n, q += step)
            for (int k = 0; k < unroll; ++k)
                sums[k] = _mm256_add_epi64(sums[k],
                                           _mm256_load_si256(q + k * stride));
        for (std::int64_t i = tail; i < slots; i += stride)
            sums[0] = _mm256_add_epi64(sums[0], _mm256_load_si256(p + i));
    }
    for (int k = 1; k < unroll; ++k)
        sums[0] = _mm256_add_epi64(sums[0], sums[k]);
    return static_cast<int>(lanes_sum(sums[0]));
}

AVX2_KERNEL int write_avx2(std::int64_t *base, std::int64_t elems,
                           std::int64_t stride, int reads) {
    return static_cast<int>(stores<false>(slots_of(base), elems / slot_elems,
                                          stride, reads,
                                          _mm256_set1_epi64x(stored_element)));
}

AVX2_KERNEL int write_nt(std::int64_t *base, std::int64_t elems,
                         std::int64_t stride, int reads) {
    return static_cast<int>(stores<true>(slots_of(base), elems / slot_elems,
                                         stride, reads,
                                         _mm256_set1_epi64x(stored_element)));
}

AVX2_KERNEL int copy_avx2(std::int64_t *base, std::int64_t elems,
                          std::int64_t stride, int reads) {
    const std::int64_t half = elems / slot_elems / 2;
    return static_cast<int>(copies<false>(slots_of(base), slots_of(base) + half,
                                          half, stride, reads));
}

AVX2_KERNEL int copy_nt(std::int64_t *base, std::int64_t elems,
                        std::int64_t stride, int reads) {
    const std::int64_t half = elems / slot_elems / 2;
    return static_cast<int>(copies<true>(slots_of(base), slots_of(base) + half,
                                         half, stride, reads));
}
