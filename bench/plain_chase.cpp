// A plain pointer chase to hold the sweep's figures against: the same
// chain (chain_write), followed by a loop of its own, timed by the
// monotonic clock over stretches as long as the sweep's samples (2^16
// loads, whole cycles of a small chain), the fastest of 200. Equal
// lengths matter on a shared machine: a longer stretch takes in more of
// the other programs' traffic through the shared L3 and memory.
// Usage: plain_chase SIZE_BYTES STRIDE random|sequential [SEED [PAGES]]
// (PAGES: small or huge) prints the nanoseconds per load.
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernels/chase.h"

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: plain_chase SIZE_BYTES STRIDE random|sequential [SEED [small|huge]]\n");
        return 2;
    }
    const long long size = std::atoll(argv[1]), stride = std::atoll(argv[2]);
    const bool huge = argc > 5 && std::strcmp(argv[5], "huge") == 0;
    const long long align = 2 << 20, mapped = (size + 2 * align) / align * align;
    char *raw = static_cast<char *>(mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    auto *ws = reinterpret_cast<long long *>((reinterpret_cast<unsigned long>(raw) + align - 1) / align * align);
    madvise(ws, size, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    chain_write(reinterpret_cast<std::int64_t *>(ws), size, static_cast<int>(stride),
                std::strcmp(argv[3], "random") == 0 ? ChaseOrder::random : ChaseOrder::sequential,
                argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1);
    const long long slots = size / (stride * 8), least = 1 << 16;
    const long long loads = slots >= least ? least : slots * ((least + slots - 1) / slots);
    void **p = reinterpret_cast<void **>(ws);
    for (long long i = 0; i < slots; ++i) p = static_cast<void **>(*p);
    double best = 1e30;
    for (int run = 0; run < 200; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        for (long long i = 0; i < loads; ++i) p = static_cast<void **>(*p);
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        if (ns < best) best = ns;
    }
    std::printf("%.3f %p\n", best / loads, static_cast<void *>(p));
    return 0;
}
