// The table program's driver: the working set, its read, the per-cell
// measurement and the table written row by row, for the program and its
// tests and benchmarks.
#include "table/driver.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "measure/measure.h"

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

void print(const std::string &text) { std::fputs(text.c_str(), stdout); }

}  // namespace

// One static array, as the table has always read: a single thread, a fixed
// size, no NUMA node to choose, so nothing needs mapping at run time (the
// sweep maps each thread's working set near its CPU instead). Either way
// the pages are anonymous memory: with transparent huge pages "always" the
// kernel may back them with 2 MiB pages, which spares the large working
// sets TLB misses and lifts their rows; "madvise" and "never" leave 4 KiB
// pages, as neither program asks for more. The sweep records the setting.
// Cache-line aligned, so every working set starts on a line boundary.
alignas(cache_line_bytes) std::int64_t data[max_elems];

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

double run(int size, int stride, double rate_mhz, double min_sample_cycles) {
    int elems = size / elem_bytes;
    Measurement m =
        measure(test, elems, stride, nullptr, nullptr, nullptr, min_sample_cycles);
    return cell_mb_s(size, stride, m.min_cycles, rate_mhz);
}

double table_min_sample_cycles(const CounterResolution &counter) {
    return counter_is_coarse(counter)
               ? min_sample_resolutions * resolution_cycles(counter)
               : 0;
}

void print_table(double rate_mhz) {
    const double min_sample_cycles =
        table_min_sample_cycles(measure_counter_resolution());
    print(clock_line(rate_mhz) + title_line(1, Unit::mb_s) +
          stride_header(grid_strides()));
    flush_or_exit();
    for (int size = grid_max_bytes; size >= grid_min_bytes; size >>= 1) {
        print(row_label(size) + "\t");
        for (int stride = grid_min_stride; stride <= grid_max_stride;
             ++stride) {
            // Writing to a reader that has gone fails here and ends the run.
            if (reader_gone()) flush_or_exit();
            print(cell_text(run(size, stride, rate_mhz, min_sample_cycles),
                            Unit::mb_s));
        }
        print("\n");
        flush_or_exit();
    }
}
