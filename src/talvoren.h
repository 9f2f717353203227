// The throughput table's working set, read kernel and per-cell measurement,
// for the program and for its tests and benchmarks.
#ifndef TALVOREN_DRIVER_H
#define TALVOREN_DRIVER_H

#include <cstdint>

#include "measure.h"

constexpr int max_bytes = 1 << 27;  // largest working set
constexpr int min_bytes = 1 << 14;  // smallest working set
constexpr int max_elems = max_bytes / elem_bytes;
constexpr int min_stride = 1;
constexpr int max_stride = 15;
constexpr int megabyte_label_above_bytes = 1 << 20;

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
// counter running at rate_mhz.
double run(int size, int stride, double rate_mhz);

#endif
