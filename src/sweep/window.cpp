// The window arithmetic: the layout of a sample and what its window credits.
#include "sweep/window.h"

#include <algorithm>
#include <limits>

namespace {

// A piece covers this much of the working set: several reads of a smaller
// set, one part of a larger one. Long enough that the counter reading at
// its end (a few tens of cycles) is a fraction of a per cent of the piece
// even when it comes from the first-level cache; short enough that a
// sample has many, since the piece each thread is in the middle of when
// the window closes is not credited.
constexpr std::int64_t piece_cover_bytes = std::int64_t{256} << 10;

// At least this many pieces per thread and sample: the piece lost at the
// window's end is half a piece a thread on average, 0.4 % of 128.
constexpr std::int64_t window_min_pieces = 128;

}  // namespace

WindowLayout window_layout(int threads, std::int64_t size_bytes) {
    if (threads <= 1) return {};
    WindowLayout l;
    l.reads = static_cast<int>(std::max<std::int64_t>(
        1, piece_cover_bytes / size_bytes));
    l.parts = std::max<std::int64_t>(1, size_bytes / piece_cover_bytes);
    // Every part at least once: a sample reads all of the working set, so
    // what does not fit a cache is read from the level below, as in a
    // single thread's whole read.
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

double window_sample_cycles(const WindowCredit &credit, double nominal_bytes) {
    if (credit.bytes <= 0) return std::numeric_limits<double>::infinity();
    return credit.cycles * nominal_bytes / credit.bytes;
}
