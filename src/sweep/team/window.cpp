// The window arithmetic: the layout of a sample and what its window credits.
#include "sweep/team/window.h"

#include <algorithm>
#include <limits>

namespace {

// A piece moves at least this much: several passes over a smaller set,
// one part of a larger one. Counted in bytes moved, not in bytes of the
// working set, as a pass's time goes with its accesses (a stride of 15
// moves a fifteenth as much in about the time of fifteen). Each piece
// costs its thread about 90 counter cycles beside its accesses: the
// ordered counter read that ends it, which lets no later load start
// until the piece's loads are done, and the kernel's call. At the first-
// level cache's 512-bit rate (190 bytes a counter cycle here) that was
// 6 % of a piece of 256 KiB: read-avx512 at 16 KiB on one pinned thread
// timing its pieces as a team's thread does read 177 bytes a counter
// cycle in 256 KiB pieces, 187 in 1 MiB ones and 188 in 4 MiB ones (on
// every core: bench/window_vs_likwid.py). 1 MiB keeps it near 1 % and a
// sample of a set past the last cache as long as before (64 parts of a
// 64 MiB set, one piece each); the piece each thread is in when the
// window closes is not credited, so a sample still has many
// (window_min_pieces).
constexpr std::int64_t piece_min_bytes = std::int64_t{1} << 20;

// At least this many pieces per thread and sample: the piece lost at the
// window's end is about half a piece a thread, 0.8 % of 64, against a
// sample's length (64 MiB a thread at the least: about 0.15 ms from the
// first-level cache, some 15 ms from memory with every core reading)
// that fcyc2 takes tens of times a cell.
constexpr std::int64_t window_min_pieces = 64;

// The largest power of two not above v (v >= 1).
std::int64_t floor_power_of_two(std::int64_t v) {
    std::int64_t p = 1;
    while (p <= v / 2) p *= 2;
    return p;
}

}  // namespace

WindowLayout window_layout(int threads, std::int64_t pass_bytes, int passes) {
    if (threads <= 1) return {passes, 1, 1};
    WindowLayout l;
    if (pass_bytes >= piece_min_bytes)
        // Parts of a power-of-two set in a power of two: equal, whole
        // cache lines, and each halves evenly for a copy.
        l.parts = floor_power_of_two(pass_bytes / piece_min_bytes);
    else if (pass_bytes > 0)
        l.passes = static_cast<int>((piece_min_bytes + pass_bytes - 1) /
                                   pass_bytes);
    // Every part at least once: a sample passes over all of the working
    // set, so what does not fit a cache comes from the level below, as in
    // a single thread's pass.
    l.pieces = std::max(window_min_pieces, l.parts);
    return l;
}

WindowCredit window_credit(std::uint64_t start,
                           std::span<const std::span<const std::uint64_t>> marks,
                           double piece_bytes) {
    // The window closes when the first thread stops: after it, fewer
    // threads read, and each may read faster for it.
    std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
    bool any = false;
    for (std::span<const std::uint64_t> m : marks)
        if (m.size() >= 2) {
            end = std::min(end, m.back());
            any = true;
        }
    if (!any || end <= start) return {};
    WindowCredit c;
    c.cycles = static_cast<double>(end - start);
    for (std::span<const std::uint64_t> m : marks)
        for (std::size_t k = 1; k < m.size(); ++k)
            if (m[k - 1] >= start && m[k] <= end) c.bytes += piece_bytes;
    return c;
}

WindowCredit own_counter_credit(
    std::span<const std::span<const std::uint64_t>> marks, double piece_bytes) {
    WindowCredit c;
    double rate = 0;  // bytes a counter cycle, every thread's own
    for (std::span<const std::uint64_t> m : marks) {
        if (m.size() < 2 || m.back() <= m.front()) continue;
        const double own = static_cast<double>(m.back() - m.front());
        rate += static_cast<double>(m.size() - 1) * piece_bytes / own;
        c.cycles = c.cycles > 0 ? std::min(c.cycles, own) : own;
    }
    c.bytes = rate * c.cycles;
    return c;
}

double window_sample_cycles(const WindowCredit &credit, double nominal_bytes) {
    if (credit.bytes <= 0) return std::numeric_limits<double>::infinity();
    return credit.cycles * nominal_bytes / credit.bytes;
}
