// The table program's driver: its working set, the read of it, the
// per-cell measurement and the whole table, for the program and for its
// tests and benchmarks.
#ifndef TALVOREN_TABLE_DRIVER_H
#define TALVOREN_TABLE_DRIVER_H

#include <cstdint>

#include "kernels/read_kernel.h"
#include "measure/measure.h"
#include "table/format.h"

constexpr int max_elems = grid_max_bytes / elem_bytes;

extern std::int64_t data[max_elems];

// Writes element i = i for i = 0 .. count - 1.
void init_data(std::int64_t *array, int count);

// Reads elems elements of data at the given stride (in elements) with four
// accumulators; returns the low 32 bits of their sum.
int test(int elems, int stride);

// Throughput in MB/s of one call that read size bytes at the given stride
// in cycles counter cycles: size / stride whole bytes over cycles / rate_mhz
// microseconds.
double cell_mb_s(int size, int stride, double cycles, double rate_mhz);

// Read throughput in MB/s for size bytes at the given stride, with the
// counter running at rate_mhz, each sample lasting min_sample_cycles or
// more (see measure()).
double run(int size, int stride, double rate_mhz, double min_sample_cycles = 0);

// The least a sample of the table lasts, in counter cycles, with a counter
// of that resolution: 0, one read a sample as the table has always made,
// unless the counter is coarse; then long enough that its resolution is
// under 1 % of a sample.
double table_min_sample_cycles(const CounterResolution &counter);

// Measures every cell of the grid and prints the table on standard output,
// each row as it is measured, with the counter running at rate_mhz. Exits
// with status 1 and one line on standard error when standard output cannot
// be written, or its reader has gone, before the table is whole.
void print_table(double rate_mhz);

#endif
