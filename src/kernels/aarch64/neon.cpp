// The 128-bit NEON kernels: the bodies of kernels/bodies.h over NEON's
// vector operations, and their rows. NEON is every aarch64 processor's, so
// nothing here needs a target region; the file is built without
// vectorizing like every kernel file, so the only vector instructions are
// the ones written here. noipa keeps each kernel a single out-of-line
// copy; C names, so their machine code is found by name
// (tests/kernels_codegen_aarch64.py).
#include <arm_neon.h>

#include <span>

#include "kernels/bodies.h"
#include "kernels/kernel.h"

namespace {

struct Neon {
    using Vec = int64x2_t;
    static constexpr int bytes = 16;
    static Vec load(const Vec *p) {
        return vld1q_s64(reinterpret_cast<const std::int64_t *>(p));
    }
    static void store(Vec *p, Vec v) {
        vst1q_s64(reinterpret_cast<std::int64_t *>(p), v);
    }
    // NEON has no non-temporal store of one vector: STNP stores a pair of
    // registers, here the vector's two halves, so one instruction is still
    // one 16-byte slot.
    static void stream(Vec *p, Vec v) {
        asm volatile("stnp %d1, %d2, %0"
                     : "=Q"(*p)
                     : "w"(vget_low_s64(v)), "w"(vget_high_s64(v)));
    }
    // Waits until the stores before it are done: STNP's are weakly ordered
    // and may still be on their way when the pass ends.
    static void fence() { asm volatile("dsb ishst" ::: "memory"); }
    static Vec add(Vec a, Vec b) { return vaddq_s64(a, b); }
    static Vec zero() { return vdupq_n_s64(0); }
    static Vec splat(std::int64_t x) { return vdupq_n_s64(x); }
    static Vec splat_f64(double x) {
        return vreinterpretq_s64_f64(vdupq_n_f64(x));
    }
    static std::uint32_t sum(Vec v) {
        return static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(vgetq_lane_s64(v, 0)) +
            static_cast<std::uint64_t>(vgetq_lane_s64(v, 1)));
    }
    // Separate intrinsics, and the build contracts no floating-point
    // expression: a multiply and an add, never one fused FMLA.
    static Vec triad(Vec b, Vec c, Vec s) {
        const float64x2_t product =
            vmulq_f64(vreinterpretq_f64_s64(s), vreinterpretq_f64_s64(c));
        return vreinterpretq_s64_f64(
            vaddq_f64(vreinterpretq_f64_s64(b), product));
    }
};

}  // namespace

TALVOREN_KERNEL(kernel_read_neon, (read_body<Neon>))
TALVOREN_KERNEL(kernel_write_neon, (store_body<Neon, false>))
TALVOREN_KERNEL(kernel_write_nt_neon, (store_body<Neon, true>))
TALVOREN_KERNEL(kernel_copy_neon, (copy_body<Neon, false>))
TALVOREN_KERNEL(kernel_copy_nt_neon, (copy_body<Neon, true>))
TALVOREN_KERNEL(kernel_triad_neon, (triad_body<Neon, false>))

namespace {

using enum Access;

const Kernel rows[] = {
    strided_kernel("read-neon", Feature::neon, Neon::bytes, {load},
                   kernel_read_neon, "128-bit NEON loads into eight sums"),
    strided_kernel("write-neon", Feature::neon, Neon::bytes, {store},
                   kernel_write_neon, "128-bit NEON stores"),
    strided_kernel("write-nt-neon", Feature::neon, Neon::bytes, {nt_store},
                   kernel_write_nt_neon,
                   "128-bit non-temporal stores (STNP of a vector's halves)"),
    strided_kernel("copy-neon", Feature::neon, Neon::bytes, {load, store},
                   kernel_copy_neon,
                   "128-bit NEON loads from one half of the working set, "
                   "stores to the other"),
    strided_kernel("copy-nt-neon", Feature::neon, Neon::bytes,
                   {load, nt_store}, kernel_copy_nt_neon,
                   "as copy-neon with non-temporal stores"),
    triad_kernel("triad-neon", Feature::neon, Neon::bytes, store,
                 kernel_triad_neon,
                 "a = b + 3 c over thirds of the working set, 128 bits wide"),
};

}  // namespace

std::span<const Kernel> kernel_rows_neon() { return rows; }
