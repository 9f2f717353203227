// The 256-bit kernels: the bodies of kernels/bodies.h over AVX2's vector
// operations, and their rows. Everything from the target region on is
// compiled for AVX2, and only that: no AVX2 instruction reaches code that
// runs on a CPU without it. noipa keeps each kernel a single out-of-line
// copy that nothing inlines or clones; C names, so their machine code is
// found by name (tests/kernels_codegen.py).
#include <immintrin.h>

#include <span>

#include "kernels/kernel.h"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "kernels/bodies.h"

namespace {

// Gives the shared loop bodies their 256-bit vector type and operations, so the kernels below
// differ only in body and kind of store. The kernels are instantiated inside the target region,
// while the rows after it only take their addresses and a constant width. Each row carries
// Feature::avx2, which the kernel table checks against the CPU before it accepts the kernel for a
// run.
struct Avx2 {
    using Vec = __m256i;
    static constexpr int bytes = 32;
    // The aligned form: p must be a multiple of 32 or the load faults. The store and the stream
    // below need the same.
    static Vec load(const Vec *p) { return _mm256_load_si256(p); }
    static void store(Vec *p, Vec v) { _mm256_store_si256(p, v); }
    static void stream(Vec *p, Vec v) { _mm256_stream_si256(p, v); }
    // Streamed stores are weakly ordered; the fence makes them visible before any store that
    // follows it.
    static void fence() { _mm_sfence(); }
    static Vec add(Vec a, Vec b) { return _mm256_add_epi64(a, b); }
    static Vec zero() { return _mm256_setzero_si256(); }
    static Vec splat(std::int64_t x) { return _mm256_set1_epi64x(x); }
    // Keeps the double's bit pattern rather than converting its value, so one integer Vec serves
    // every body; triad casts it back.
    static Vec splat_f64(double x) {
        return _mm256_castpd_si256(_mm256_set1_pd(x));
    }
    // Adds the upper two lanes to the lower two, then the remaining pair: lanes 1, 2, 3, 4 become
    // 4, 6, then 10. The last addition is unsigned so that it may wrap, and the low 32 bits are
    // kept.
    static std::uint32_t sum(Vec v) {
        __m128i half = _mm_add_epi64(_mm256_castsi256_si128(v),
                                     _mm256_extracti128_si256(v, 1));
        return static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(half)) +
            static_cast<std::uint64_t>(_mm_extract_epi64(half, 1)));
    }
    // A separate multiply and add, each rounding, because the avx2 target does not include fused
    // multiply-add. The casts only reinterpret bits.
    static Vec triad(Vec b, Vec c, Vec s) {
        __m256d product = _mm256_mul_pd(_mm256_castsi256_pd(s),
                                        _mm256_castsi256_pd(c));
        return _mm256_castpd_si256(
            _mm256_add_pd(_mm256_castsi256_pd(b), product));
    }
};

}  // namespace

// The bool in the bodies below selects non-temporal stores. The parentheses keep the comma between
// template arguments from splitting the macro's argument.
TALVOREN_KERNEL(kernel_read_avx2, (read_body<Avx2>))
TALVOREN_KERNEL(kernel_write_avx2, (store_body<Avx2, false>))
TALVOREN_KERNEL(kernel_write_nt, (store_body<Avx2, true>))
TALVOREN_KERNEL(kernel_copy_avx2, (copy_body<Avx2, false>))
TALVOREN_KERNEL(kernel_copy_nt, (copy_body<Avx2, true>))
TALVOREN_KERNEL(kernel_triad_avx2, (triad_body<Avx2, false>))
TALVOREN_KERNEL(kernel_triad_nt_avx2, (triad_body<Avx2, true>))

#pragma GCC pop_options

namespace {

using enum Access;

// The kernel table keeps this order, so it is also the order in which "all" picks these kernels
// and messages list them.
const Kernel rows[] = {
    strided_kernel("read-avx2", Feature::avx2, Avx2::bytes, {load},
                   kernel_read_avx2, "256-bit loads into eight sums"),
    strided_kernel("write-avx2", Feature::avx2, Avx2::bytes, {store},
                   kernel_write_avx2, "256-bit stores"),
    strided_kernel("write-nt", Feature::avx2, Avx2::bytes, {nt_store},
                   kernel_write_nt,
                   "256-bit non-temporal stores, fenced after a pass over "
                   "few lines"),
    strided_kernel("copy-avx2", Feature::avx2, Avx2::bytes, {load, store},
                   kernel_copy_avx2,
                   "256-bit loads from one half of the working set, stores "
                   "to the other"),
    strided_kernel("copy-nt", Feature::avx2, Avx2::bytes, {load, nt_store},
                   kernel_copy_nt,
                   "as copy-avx2 with non-temporal stores, fenced as "
                   "write-nt"),
    triad_kernel("triad-avx2", Feature::avx2, Avx2::bytes, store,
                 kernel_triad_avx2,
                 "a = b + 3 c over thirds of the working set, 256 bits wide"),
    triad_kernel("triad-nt-avx2", Feature::avx2, Avx2::bytes, nt_store,
                 kernel_triad_nt_avx2,
                 "as triad-avx2 with non-temporal stores to a, fenced as "
                 "write-nt"),
};

}  // namespace

std::span<const Kernel> kernel_rows_avx2() { return rows; }
