// The SVE kernels, vector-length agnostic: one access is one whole vector
// of this processor's (128 to 2048 bits), LD1D, ST1D or the non-temporal
// STNT1D, and their rows, whose access width is the vector length this
// process runs with. SVE's vectors are sizeless (no array or member can
// hold one), so the bodies of kernels/bodies.h, which keep their sums in
// an array, are written out here over the same steps. Everything in the
// target region is compiled for SVE, and only that: it runs only where
// the kernel reports SVE (AT_HWCAP). noipa keeps each kernel a single
// out-of-line copy; C names, so their machine code is found by name
// (tests/kernels_codegen_aarch64.py).
#include <span>

#include "kernels/bodies.h"
#include "kernels/kernel.h"

#pragma GCC push_options
#pragma GCC target("+sve")

#include <arm_sve.h>

namespace {

// Inlined into the kernels, like every helper here, so no SVE instruction
// lies outside them.
//
// The slots of one of streams equal shares of elems elements, a slot one
// vector of svcntd() elements.
[[gnu::always_inline]] inline std::int64_t sve_slots(std::int64_t elems, int streams) {
    return elems / static_cast<std::int64_t>(svcntd()) / streams;
}

// The cache lines one pass of stores a stride apart writes to.
[[gnu::always_inline]] inline std::int64_t sve_lines_written(std::int64_t slots, std::int64_t stride) {
    const std::int64_t bytes = static_cast<std::int64_t>(svcntb());
    const std::int64_t slots_per_line =
        bytes >= cache_line_bytes ? 1 : cache_line_bytes / bytes;
    return stride >= slots_per_line ? (slots + stride - 1) / stride
                                    : slots / slots_per_line;
}

// As bodies.h's end_pass: after a pass of non-temporal stores over few
// lines, and after the last, wait until they are done.
[[gnu::always_inline]] inline void end_sve_pass(bool non_temporal, bool fence) {
    if (non_temporal && fence) asm volatile("dsb ishst" ::: "memory");
}

[[gnu::always_inline]] inline void put(bool non_temporal, std::int64_t *at, svint64_t value) {
    if (non_temporal)
        svstnt1_s64(svptrue_b64(), at, value);
    else
        svst1_s64(svptrue_b64(), at, value);
}

}  // namespace

// Every stride-th vector, summed into eight sums (as read_body).
extern "C" [[gnu::noipa]] int kernel_read_sve(std::int64_t *base,
                                              std::int64_t elems,
                                              std::int64_t stride, int reads) {
    const svbool_t all = svptrue_b64();
    const std::int64_t vl = static_cast<std::int64_t>(svcntd());
    const std::int64_t slots = sve_slots(elems, 1), gap = stride * vl;
    const std::int64_t steps = whole_steps(slots, stride);
    const std::int64_t tail = steps * unroll * stride;
    svint64_t s0 = svdup_s64(0), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0,
              s6 = s0, s7 = s0;
    for (int r = 0; r < reads; ++r) {
        const std::int64_t *q = base;
        for (std::int64_t n = steps; n > 0; --n, q += unroll * gap) {
            s0 = svadd_x(all, s0, svld1(all, q));
            s1 = svadd_x(all, s1, svld1(all, q + gap));
            s2 = svadd_x(all, s2, svld1(all, q + 2 * gap));
            s3 = svadd_x(all, s3, svld1(all, q + 3 * gap));
            s4 = svadd_x(all, s4, svld1(all, q + 4 * gap));
            s5 = svadd_x(all, s5, svld1(all, q + 5 * gap));
            s6 = svadd_x(all, s6, svld1(all, q + 6 * gap));
            s7 = svadd_x(all, s7, svld1(all, q + 7 * gap));
        }
        for (std::int64_t i = tail; i < slots; i += stride)
            s0 = svadd_x(all, s0, svld1(all, base + i * vl));
    }
    const svint64_t sum = svadd_x(
        all, svadd_x(all, svadd_x(all, s0, s1), svadd_x(all, s2, s3)),
        svadd_x(all, svadd_x(all, s4, s5), svadd_x(all, s6, s7)));
    return static_cast<int>(static_cast<std::uint32_t>(svaddv(all, sum)));
}

namespace {

// stored_element into every stride-th vector, unroll a step and then one
// by one; the stores made (as store_body).
[[gnu::always_inline]] inline int store_sve(std::int64_t *base,
                                            std::int64_t elems,
                                            std::int64_t stride, int reads,
                                            bool non_temporal) {
    const std::int64_t vl = static_cast<std::int64_t>(svcntd());
    const svint64_t value = svdup_s64(stored_element);
    const std::int64_t slots = sve_slots(elems, 1), gap = stride * vl;
    const std::int64_t steps = whole_steps(slots, stride);
    const std::int64_t tail = steps * unroll * stride;
    const bool few_lines =
        sve_lines_written(slots, stride) < unfenced_pass_lines;
    for (int r = 0; r < reads; ++r) {
        std::int64_t *q = base;
        for (std::int64_t n = steps; n > 0; --n, q += unroll * gap)
#pragma GCC unroll 8
            for (int k = 0; k < unroll; ++k)
                put(non_temporal, q + k * gap, value);
        for (std::int64_t i = tail; i < slots; i += stride)
            put(non_temporal, base + i * vl, value);
        end_sve_pass(non_temporal, few_lines || r == reads - 1);
    }
    return static_cast<int>(accesses_made(slots, stride, reads));
}

// Vector i of the first half to vector i of the second, every stride-th;
// the copies made (as copy_body).
[[gnu::always_inline]] inline int copy_sve(std::int64_t *base,
                                           std::int64_t elems,
                                           std::int64_t stride, int reads,
                                           bool non_temporal) {
    const svbool_t all = svptrue_b64();
    const std::int64_t vl = static_cast<std::int64_t>(svcntd());
    const std::int64_t slots = sve_slots(elems, 2), gap = stride * vl;
    const std::int64_t steps = whole_steps(slots, stride);
    const std::int64_t tail = steps * unroll * stride;
    const std::int64_t *from = base;
    std::int64_t *to = base + slots * vl;
    const bool few_lines =
        sve_lines_written(slots, stride) < unfenced_pass_lines;
    for (int r = 0; r < reads; ++r) {
        for (std::int64_t n = 0; n < steps; ++n)
#pragma GCC unroll 8
            for (int k = 0; k < unroll; ++k) {
                const std::int64_t at = (n * unroll + k) * gap;
                put(non_temporal, to + at, svld1(all, from + at));
            }
        for (std::int64_t i = tail; i < slots; i += stride)
            put(non_temporal, to + i * vl, svld1(all, from + i * vl));
        end_sve_pass(non_temporal, few_lines || r == reads - 1);
    }
    return static_cast<int>(accesses_made(slots, stride, reads));
}

}  // namespace

#define SVE_KERNEL(symbol, body, non_temporal)                               \
    extern "C" [[gnu::noipa]] int symbol(std::int64_t *base,                 \
                                         std::int64_t elems,                 \
                                         std::int64_t stride, int reads) {   \
        return body(base, elems, stride, reads, non_temporal);               \
    }

SVE_KERNEL(kernel_write_sve, store_sve, false)
SVE_KERNEL(kernel_write_nt_sve, store_sve, true)
SVE_KERNEL(kernel_copy_sve, copy_sve, false)
SVE_KERNEL(kernel_copy_nt_sve, copy_sve, true)

// a = b + s * c over the three thirds (a, b, c), every stride-th vector: a
// multiply and then an add, never fused (as triad_body); the stores made.
extern "C" [[gnu::noipa]] int kernel_triad_sve(std::int64_t *base,
                                               std::int64_t elems,
                                               std::int64_t stride,
                                               int reads) {
    const svbool_t all = svptrue_b64();
    const std::int64_t vl = static_cast<std::int64_t>(svcntd());
    const std::int64_t slots = sve_slots(elems, 3);
    double *a = reinterpret_cast<double *>(base);
    const double *b = a + slots * vl, *c = b + slots * vl;
    const svfloat64_t s = svdup_f64(triad_scalar);
    const std::int64_t steps = whole_steps(slots, stride);
    const std::int64_t tail = steps * unroll * stride;
    auto one = [&](std::int64_t at) {
        const svfloat64_t product = svmul_x(all, s, svld1(all, c + at));
        svst1(all, a + at, svadd_x(all, svld1(all, b + at), product));
    };
    for (int r = 0; r < reads; ++r) {
        for (std::int64_t n = 0; n < steps; ++n)
#pragma GCC unroll 8
            for (int k = 0; k < unroll; ++k) one((n * unroll + k) * stride * vl);
        for (std::int64_t i = tail; i < slots; i += stride) one(i * vl);
    }
    return static_cast<int>(accesses_made(slots, stride, reads));
}

// Out of line and by its C name: the one function of this file besides
// the kernels with an SVE instruction, called only where SVE runs.
extern "C" [[gnu::noipa]] int sve_vector_bytes() {
    return static_cast<int>(svcntb());
}

#pragma GCC pop_options

namespace {

using enum Access;

// SVE's least vector, the width listed where the processor has no SVE.
constexpr int least_sve_bytes = 16;

// The vector length this process runs with; read only where SVE runs.
int sve_bytes() {
    return cpu_feature_present(Feature::sve) ? sve_vector_bytes()
                                             : least_sve_bytes;
}

}  // namespace

// Built on first use: the width is this processor's.
std::span<const Kernel> kernel_rows_sve() {
    static const int bytes = sve_bytes();
    static const Kernel rows[] = {
        strided_kernel("read-sve", Feature::sve, bytes, {load},
                       kernel_read_sve,
                       "SVE loads of a whole vector into eight sums"),
        strided_kernel("write-sve", Feature::sve, bytes, {store},
                       kernel_write_sve, "SVE stores of a whole vector"),
        strided_kernel("write-nt-sve", Feature::sve, bytes, {nt_store},
                       kernel_write_nt_sve,
                       "SVE non-temporal stores (STNT1D) of a whole vector"),
        strided_kernel("copy-sve", Feature::sve, bytes, {load, store},
                       kernel_copy_sve,
                       "SVE loads from one half of the working set, stores "
                       "to the other"),
        strided_kernel("copy-nt-sve", Feature::sve, bytes, {load, nt_store},
                       kernel_copy_nt_sve,
                       "as copy-sve with non-temporal stores"),
        triad_kernel("triad-sve", Feature::sve, bytes, store,
                     kernel_triad_sve,
                     "a = b + 3 c over thirds of the working set, a whole "
                     "vector wide"),
    };
    return rows;
}
