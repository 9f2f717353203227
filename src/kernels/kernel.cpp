// What follows from a kernel's descriptor alone: its streams and the bytes
// a pass moves.
#include "kernels/kernel.h"

#include "kernels/chase_kernel.h"
#include "kernels/read_kernel.h"

int stream_count(const Kernel &kernel) {
    // The triad fills all three entries and leaves no Access::none, so the bound ends its count.
    int n = 0;
    while (n < max_streams && kernel.streams[n] != Access::none) ++n;
    return n;
}

std::int64_t pass_bytes(const Kernel &kernel, std::int64_t elems,
                        std::int64_t stride) {
    if (kernel.pairs) return 0;
    if (kernel.streams[0] == Access::chase)
        return chase_pass_bytes(elems, stride);
    // The tail is loaded element by element, so the formula below would undercount: 100 elements
    // at stride 8 make 16 loads, not 13.
    if (kernel.table_read) return kernel_loads(elems, stride) * elem_bytes;
    const int streams = stream_count(kernel);
    const std::int64_t slots =
        elems * elem_bytes / kernel.access_bytes / streams;
    // Rounded up, as slot 0 is touched at any stride: 2048 elements in 64-byte triad slots give 85
    // a stream, 11 touched at stride 8, 2112 bytes.
    return streams * ((slots + stride - 1) / stride) * kernel.access_bytes;
}

bool is_read(const Kernel &kernel) {
    // A copy's first stream loads too, hence the count.
    return stream_count(kernel) == 1 && kernel.streams[0] == Access::load;
}

bool stores_non_temporal(const Kernel &kernel) {
    for (Access a : kernel.streams)
        if (a == Access::nt_store) return true;
    return false;
}
