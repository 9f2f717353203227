// What follows from a kernel's descriptor alone: its streams, the bytes a
// pass moves, and the triad's start and check.
#include "kernels/kernel.h"

#include <bit>

#include "kernels/chase_kernel.h"
#include "kernels/read_kernel.h"

namespace {

// The prepared values: small whole numbers and a half, so a sum of them
// and three times another is exact and whole.
constexpr std::int64_t prepared_span = 61;

double prepared_value(std::int64_t i) {
    return static_cast<double>(i % prepared_span) + 0.5;
}

double element(const std::int64_t *base, std::int64_t i) {
    return std::bit_cast<double>(base[i]);
}

// Whether element i of a (b and c a third further each) is b + s c, or
// as prepared; counts the first in *stored.
bool triad_element_holds(const std::int64_t *a, std::int64_t third,
                         std::int64_t i, std::int64_t *stored) {
    const double got = element(a, i), b = element(a, third + i),
                 c = element(a, 2 * third + i);
    if (got == b + triad_scalar * c) {
        ++*stored;
        return true;
    }
    return got == prepared_value(i);
}

}  // namespace

int stream_count(const Kernel &kernel) {
    int n = 0;
    while (n < max_streams && kernel.streams[n] != Access::none) ++n;
    return n;
}

std::int64_t pass_bytes(const Kernel &kernel, std::int64_t elems,
                        std::int64_t stride) {
    if (kernel.pairs) return 0;
    if (kernel.streams[0] == Access::chase)
        return chase_pass_bytes(elems, stride);
    if (kernel.table_read) return kernel_loads(elems, stride) * elem_bytes;
    const int streams = stream_count(kernel);
    const std::int64_t slots =
        elems * elem_bytes / kernel.access_bytes / streams;
    return streams * ((slots + stride - 1) / stride) * kernel.access_bytes;
}

bool is_read(const Kernel &kernel) {
    return stream_count(kernel) == 1 && kernel.streams[0] == Access::load;
}

bool stores_non_temporal(const Kernel &kernel) {
    for (Access a : kernel.streams)
        if (a == Access::nt_store) return true;
    return false;
}

void triad_prepare(std::int64_t *base, std::int64_t elems) {
    for (std::int64_t i = 0; i < elems; ++i)
        base[i] = std::bit_cast<std::int64_t>(prepared_value(i));
}

bool triad_result_holds(const std::int64_t *base, std::int64_t elems,
                        std::int64_t stride, int access_bytes,
                        std::int64_t *stored) {
    const std::int64_t slot_elems = access_bytes / elem_bytes;
    const std::int64_t slots = elems / slot_elems / 3;
    const std::int64_t third = slots * slot_elems;
    for (std::int64_t i = 0; i < elems; ++i) {
        const bool in_a = i < third, at_stride = (i / slot_elems) % stride == 0;
        if (in_a && at_stride ? !triad_element_holds(base, third, i, stored)
                              : element(base, i) != prepared_value(i))
            return false;
    }
    return true;
}
