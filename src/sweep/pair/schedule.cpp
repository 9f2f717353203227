// The round-robin tournament (the circle method): one CPU stays put, the
// others turn one place a stage; in each stage every CPU meets one other.
#include "sweep/pair/schedule.h"

#include <algorithm>

namespace {

// A place with no CPU, for an odd count: whoever meets it sits out.
constexpr int nobody = -1;

CpuPair ordered(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

}  // namespace

std::vector<CpuPair> pair_schedule(const std::vector<int> &cpus, int round) {
    std::vector<int> ring = cpus;
    if (ring.size() % 2 == 1) ring.push_back(nobody);
    const int places = static_cast<int>(ring.size());
    std::vector<CpuPair> order;
    if (places < 2) return order;
    const int stages = places - 1;
    for (int s = 0; s < stages; ++s) {
        int stage = (s + round) % stages;
        // Place 0 stays; place p > 0 holds ring[1 + (p - 1 + stage) % stages].
        auto at = [&](int p) {
            return p == 0 ? ring[0] : ring[1 + (p - 1 + stage) % stages];
        };
        for (int p = 0; p < places / 2; ++p) {
            int a = at(p), b = at(places - 1 - p);
            if (a != nobody && b != nobody) order.push_back(ordered(a, b));
        }
    }
    return order;
}

int pair_rounds(int repeat) { return std::max(repeat, least_pair_rounds); }
