// The window arithmetic: the layout of a sample and what its window credits.
#include "sweep/team/window.h"

#include <algorithm>
#include <limits>

namespace {

// What a piece moves, at the least: several passes over a smaller set,
// one part of a larger one. Counted in bytes moved, not in bytes of the
// working set, as a pass's time goes with its accesses (a stride of 15
// moves a fifteenth as much in about the time of fifteen). Each piece
// costs its thread about 90 counter cycles beside its accesses: the
// ordered counter read that ends it, which lets no later load start
// until the piece's loads are done, and the kernel's call. In a core's
// own caches, 190 bytes a counter cycle from the first level here, that
// was 6 % of a 256 KiB piece: read-avx512 at 16 KiB on one pinned thread
// timing its pieces as a team's thread does read 177 bytes a counter
// cycle in 256 KiB pieces, 187 in 1 MiB ones and 188 in 4 MiB ones (on
// every core: bench/window_vs_likwid.py). A larger set comes from shared
// caches or memory at a few tens of bytes a counter cycle, where 256 KiB
// takes over 6000 counter cycles and the cost stays near 1 %; pieces of
// 1 MiB there would only make its samples longer (64 of them are four
// passes over a set of 16 MiB).
constexpr std::int64_t private_piece_bytes = std::int64_t{1} << 20;
constexpr std::int64_t shared_piece_bytes = std::int64_t{256} << 10;
// The largest working set a thread is taken to read from its core's own
// caches: a second level of 1 MiB or more on the cores this is for.
constexpr std::int64_t private_set_bytes = std::int64_t{1} << 20;

// At least this many pieces per thread and sample: the piece lost at the
// window's end is about half a piece a thread, 0.8 % of 64, against a
// sample's length (64 MiB a thread from a core's own caches, 0.15 ms from
// the first level; 16 MiB or one pass over a larger set) that fcyc2 takes
// tens of times a cell.
constexpr std::int64_t window_min_pieces = 64;

// The largest power of two not above v (v >= 1).
std::int64_t floor_power_of_two(std::int64_t v) {
    std::int64_t p = 1;
    while (p <= v / 2) p *= 2;
    return p;
}

}  // namespace

WindowLayout window_layout(int threads, std::int64_t set_bytes,
                           std::int64_t pass_bytes, int passes) {
    if (threads <= 1) return {passes, 1, 1};
    const std::int64_t least =
        set_bytes <= private_set_bytes ? private_piece_bytes : shared_piece_bytes;
    WindowLayout l;
    if (pass_bytes >= least)
        // Parts of a power-of-two set in a power of two: equal, whole
        // cache lines, and each halves evenly for a copy.
        l.parts = floor_power_of_two(pass_bytes / least);
    else if (pass_bytes > 0)
        l.passes = static_cast<int>((least + pass_bytes - 1) / pass_bytes);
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
