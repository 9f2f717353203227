// talvoren: fills a 128 MiB working set, times a strided read of it for
// every working-set size and stride, and prints the throughput in MB/s as
// one tab-separated table.
#include "talvoren.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "talvoren/clock.h"
#include "talvoren/fcyc2.h"

namespace {

constexpr int bytes_per_kilobyte = 1 << 10;
constexpr int bytes_per_megabyte = 1 << 20;
constexpr int elems_per_pass = 4;
constexpr double rate_agreement = 0.01;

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
    const std::int64_t st = stride;
    std::int64_t sx = elems_per_pass * st;
    std::int64_t limit = elems - sx;
    std::int64_t acc0 = 0, acc1 = 0, acc2 = 0, acc3 = 0;
    std::int64_t i = 0;
    // Four independent accumulators let four loads be in flight at once.
    for (; i < limit; i += sx) {
        acc0 += data[i];
        acc1 += data[i + st];
        acc2 += data[i + 2 * st];
        acc3 += data[i + 3 * st];
    }
    for (; i < elems; ++i) acc0 += data[i];
    std::int64_t sum = (acc0 + acc1) + (acc2 + acc3);
    return static_cast<int>(static_cast<std::uint32_t>(sum));
}

double cell_mb_s(int size, int stride, double cycles, double rate_mhz) {
    // Whole bytes credited per call; a stride that does not divide the size
    // leaves the remainder uncounted.
    return (size / stride) / (cycles / rate_mhz);
}

double run(int size, int stride, double rate_mhz) {
    int elems = size / elem_bytes;
    // One untimed pass brings the working set into whatever cache holds it.
    test(elems, stride);
    double cycles = fcyc2(test, elems, stride, 0);
    return cell_mb_s(size, stride, cycles, rate_mhz);
}

double table_rate_mhz(double read_mhz, double counter_mhz) {
    if (!(counter_mhz > 0.0 && std::isfinite(counter_mhz))) return read_mhz;
    // A read rate that is no positive finite number agrees with nothing.
    if (!(read_mhz > 0.0 && std::isfinite(read_mhz))) return counter_mhz;
    if (std::fabs(read_mhz - counter_mhz) > rate_agreement * counter_mhz)
        return counter_mhz;
    return read_mhz;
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
