// The kernels of the architecture's base instructions: talvoren's own
// read, the scalar triad (the bodies of kernels/bodies.h over one 64-bit
// element), the chase and the pair kernel; and their rows. Built without
// vectorizing (see src/CMakeLists.txt), so each access is the one element
// it claims.
#include <bit>
#include <span>

#include "kernels/bodies.h"
#include "kernels/chase_kernel.h"
#include "kernels/kernel.h"
#include "kernels/pingpong.h"
#include "kernels/read_kernel.h"

namespace {

struct Scalar {
    using Vec = std::uint64_t;
    static constexpr int bytes = elem_bytes;
    static Vec load(const Vec *p) { return *p; }
    static void store(Vec *p, Vec v) { *p = v; }
    static Vec splat_f64(double x) { return std::bit_cast<Vec>(x); }
    static Vec triad(Vec b, Vec c, Vec s) {
        return std::bit_cast<Vec>(std::bit_cast<double>(b) +
                                  std::bit_cast<double>(s) *
                                      std::bit_cast<double>(c));
    }
};

}  // namespace

// The scalar kernel as the table runs it, pass after pass. The sum only
// shows that every pass was made (the tests check it); wrapping it modulo
// 2^32 loses nothing, where an int would overflow after two passes of
// 512 KiB at stride 1, and a caller may drop it, because read_kernel is
// noipa: its loads are made whether the sum is used or not.
extern "C" int kernel_read(std::int64_t *base, std::int64_t elems,
                           std::int64_t stride, int passes) {
    std::uint32_t sum = 0;
    for (int r = 0; r < passes; ++r)
        sum += static_cast<std::uint32_t>(read_kernel(base, elems, stride));
    return static_cast<int>(sum);
}

TALVOREN_KERNEL(kernel_triad, (triad_body<Scalar, false>))

namespace {

using enum Access;

const Kernel rows[] = {
    {"read", Feature::none, Measures::throughput, elem_bytes, {load},
     kernel_read, true, false,
     "scalar 8-byte loads, four a step into four sums (talvoren's kernel)"},
    triad_kernel("triad", Feature::none, Scalar::bytes, store, kernel_triad,
                 "a = b + 3 c over thirds of the working set, one 8-byte "
                 "element at a time"),
    {"chase", Feature::none, Measures::latency, elem_bytes, {chase},
     chase_passes, false, true,
     "dependent loads along a chain through the working set, one a slot of "
     "the stride (latency, in ns)"},
    {.name = "pingpong",
     .feature = Feature::none,
     .measures = Measures::latency,
     .access_bytes = ping_transfer_bytes,
     .streams = {bounce},
     .run = nullptr,
     .table_read = false,
     .one_pass = true,
     .summary = "one cache line bounced between two CPUs, every pair of "
                "--cpus (one-way latency, in ns)",
     .pairs = true},
};

}  // namespace

std::span<const Kernel> kernel_rows_scalar() { return rows; }
