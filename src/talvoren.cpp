// talvoren: fills a 128 MiB working set, times a strided read of it for
// every working-set size and stride, and prints the throughput in MB/s as
// one tab-separated table.
#include "talvoren.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "measure.h"
#include "talvoren/clock.h"

namespace {

constexpr int bytes_per_kilobyte = 1 << 10;
constexpr int bytes_per_megabyte = 1 << 20;

}  // namespace

// Cache-line aligned, so every working set starts on a line boundary.
alignas(64) std::int64_t data[max_elems];

void init_data(std::int64_t *array, int count) {
    for (int i = 0; i < count; ++i) array[i] = i;
}

// noipa: the harness calls this through a pointer and run() calls it once
// for its result's sake only; neither call may be inlined, cloned or
// dropped, or the reads it exists to make would vanish.
__attribute__((noipa)) int test(int elems, int stride) {
    return read_kernel(data, elems, stride);
}

double cell_mb_s(int size, int stride, double cycles, double rate_mhz) {
    // Whole bytes credited per call; a stride that does not divide the size
    // leaves the remainder uncounted.
    return credited_mb_s(size / stride, cycles, rate_mhz);
}

double run(int size, int stride, double rate_mhz) {
    int elems = size / elem_bytes;
    return cell_mb_s(size, stride, measure(test, elems, stride).min_cycles,
                     rate_mhz);
}

#ifndef TALVOREN_NO_MAIN
namespace {

// Ends the program at the first failed write: a table that did not reach
// its reader must not look like a finished run.
void flush_or_exit() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    int e = errno;
    std::fprintf(stderr, "talvoren: cannot write standard output: %s\n",
                 std::strerror(e));
    std::exit(EXIT_FAILURE);
}

// True once the reader of standard output has gone away (a pipe whose read
// end is closed), so the program can stop between cells, not after a row.
bool reader_gone() {
    pollfd p = {STDOUT_FILENO, 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP));
}

}  // namespace

int main() {
    init_data(data, max_elems);
    // Counts come from the time-stamp counter, so they are turned into time
    // with the counter's own rate whenever the reported core rate is not it.
    double rate = table_rate_mhz(mhz(0), tsc_mhz());
    std::printf("Clock frequency is approx. %.1f MHz\n", rate);
    std::printf("Memory talvoren (MB/sec)\n");
    std::printf("\t");
    for (int stride = min_stride; stride <= max_stride; ++stride)
        std::printf("s%d\t", stride);
    std::printf("\n");
    flush_or_exit();
    for (int size = max_bytes; size >= min_bytes; size >>= 1) {
        if (size > megabyte_label_above_bytes)
            std::printf("%dm\t", size / bytes_per_megabyte);
        else
            std::printf("%dk\t", size / bytes_per_kilobyte);
        for (int stride = min_stride; stride <= max_stride; ++stride) {
            // Writing to a reader that has gone fails here and ends the run.
            if (reader_gone()) flush_or_exit();
            std::printf("%.0f\t", run(size, stride, rate));
        }
        std::printf("\n");
        flush_or_exit();
    }
    return 0;
}
#endif
