// The 512-bit kernels: the bodies of kernels/bodies.h over AVX-512F's
// vector operations, and their rows. Everything from the target region on
// is compiled for AVX-512F, and only that: no EVEX instruction reaches code
// that runs on a CPU without it. noipa keeps each kernel a single
// out-of-line copy that nothing inlines or clones; C names, so their
// machine code is found by name (tests/kernels_codegen.py).
#include <immintrin.h>

#include <span>

#include "kernels/kernel.h"

#pragma GCC push_options
#pragma GCC target("avx512f")

#include "kernels/bodies.h"

namespace {

// One access is a whole 64-byte line: two loads and one store a cycle on
// the cores this is for, twice the 256-bit kernels' bytes per access.
struct Avx512 {
    using Vec = __m512i;
    static constexpr int bytes = 64;
    // Two slots a step of the triad (bodies.h), not eight: its two loads
    // and one store an element are all the ports take a cycle, and how
    // near it comes to them turned on the loop's machine code here. At
    // 16 KiB, one pinned core, the sweep's cells (medians of 5) made 170
    // bytes a core cycle at stride 1, 125 at 2 and 107 at 8 in steps of
    // eight, 190, 152 and 141 in steps of two, of the 192 the ports
    // allow; larger sets, bound by the caches below, moved alike. The
    // 256-bit and scalar triads lost up to 4 % at stride 1 in steps of
    // two, and keep eight.
    static constexpr int triad_unroll = 2;
    static Vec load(const Vec *p) { return _mm512_load_si512(p); }
    static void store(Vec *p, Vec v) { _mm512_store_si512(p, v); }
    static void stream(Vec *p, Vec v) { _mm512_stream_si512(p, v); }
    static void fence() { _mm_sfence(); }
    static Vec add(Vec a, Vec b) { return _mm512_add_epi64(a, b); }
    static Vec zero() { return _mm512_setzero_si512(); }
    static Vec splat(std::int64_t x) { return _mm512_set1_epi64(x); }
    static Vec splat_f64(double x) {
        return _mm512_castpd_si512(_mm512_set1_pd(x));
    }
    // Through memory, once per call: the library's reduction reads an
    // undefined half the compiler warns of.
    static std::uint32_t sum(Vec v) {
        alignas(bytes) std::uint64_t lanes[bytes / sizeof(std::uint64_t)];
        _mm512_store_si512(lanes, v);
        std::uint64_t total = 0;
        for (std::uint64_t lane : lanes) total += lane;
        return static_cast<std::uint32_t>(total);
    }
    static Vec triad(Vec b, Vec c, Vec s) {
        __m512d product = _mm512_mul_pd(_mm512_castsi512_pd(s),
                                        _mm512_castsi512_pd(c));
        return _mm512_castpd_si512(
            _mm512_add_pd(_mm512_castsi512_pd(b), product));
    }
};

}  // namespace

TALVOREN_KERNEL(kernel_read_avx512, (read_body<Avx512>))
TALVOREN_KERNEL(kernel_write_avx512, (store_body<Avx512, false>))
TALVOREN_KERNEL(kernel_write_nt_avx512, (store_body<Avx512, true>))
TALVOREN_KERNEL(kernel_copy_avx512, (copy_body<Avx512, false>))
TALVOREN_KERNEL(kernel_copy_nt_avx512, (copy_body<Avx512, true>))
TALVOREN_KERNEL(kernel_triad_avx512, (triad_body<Avx512, false>))
TALVOREN_KERNEL(kernel_triad_nt_avx512, (triad_body<Avx512, true>))

#pragma GCC pop_options

namespace {

using enum Access;
constexpr Feature f = Feature::avx512f;
constexpr int width = Avx512::bytes;

const Kernel rows[] = {
    strided_kernel("read-avx512", f, width, {load}, kernel_read_avx512,
                   "512-bit loads into eight sums"),
    strided_kernel("write-avx512", f, width, {store}, kernel_write_avx512,
                   "512-bit stores"),
    strided_kernel("write-nt-avx512", f, width, {nt_store},
                   kernel_write_nt_avx512,
                   "512-bit non-temporal stores, fenced as write-nt"),
    strided_kernel("copy-avx512", f, width, {load, store}, kernel_copy_avx512,
                   "512-bit loads from one half of the working set, stores "
                   "to the other"),
    strided_kernel("copy-nt-avx512", f, width, {load, nt_store},
                   kernel_copy_nt_avx512,
                   "as copy-avx512 with non-temporal stores, fenced as "
                   "write-nt"),
    triad_kernel("triad-avx512", f, width, store, kernel_triad_avx512,
                 "a = b + 3 c over thirds of the working set, 512 bits wide"),
    triad_kernel("triad-nt-avx512", f, width, nt_store,
                 kernel_triad_nt_avx512,
                 "as triad-avx512 with non-temporal stores to a, fenced as "
                 "write-nt"),
};

}  // namespace

std::span<const Kernel> kernel_rows_avx512() { return rows; }
