// A plain ping-pong to hold the sweep's core-to-core figures against: two
// threads pinned to CPUs A and B bounce one 64-byte-aligned line on its own
// 128 bytes, written here from scratch rather than through the sweep's
// kernel, timed by the monotonic clock over stretches of ROUND_TRIPS round
// trips, the fastest of SAMPLES.
// Usage: plain_pingpong A B [ROUND_TRIPS [SAMPLES]] prints the one-way
// nanoseconds (half a round trip).
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

struct alignas(128) Line {
    std::atomic<long> v{0};
};

bool pin(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: plain_pingpong A B [ROUND_TRIPS [SAMPLES]]\n");
        return 2;
    }
    const int a = std::atoi(argv[1]), b = std::atoi(argv[2]);
    const long trips = argc > 3 ? std::atol(argv[3]) : 2000;
    const int samples = argc > 4 ? std::atoi(argv[4]) : 200;
    static Line line;
    std::thread answer([&] {
        if (!pin(b)) std::exit(1);
        for (long want = 1;; want += 2) {
            while (line.v.load(std::memory_order_acquire) != want) {
            }
            if (want == 2 * trips * samples - 1) {
                line.v.store(want + 1, std::memory_order_release);
                return;
            }
            line.v.store(want + 1, std::memory_order_release);
        }
    });
    if (!pin(a)) return 1;
    double best_ns = 1e30;
    long v = 0;
    for (int s = 0; s < samples; ++s) {
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < trips; ++i) {
            line.v.store(v + 1, std::memory_order_release);
            v += 2;
            while (line.v.load(std::memory_order_acquire) != v) {
            }
        }
        auto t1 = std::chrono::steady_clock::now();
        double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
        if (ns < best_ns) best_ns = ns;
    }
    answer.join();
    std::printf("%.1f\n", best_ns / (2.0 * trips));
    return 0;
}
