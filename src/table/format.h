// The throughput table as both programs write it: the fixed grid of
// talvoren, the clock and title lines, the stride header, the row labels
// and the cells. Every line after the title ends in a tab.
#ifndef TALVOREN_TABLE_FORMAT_H
#define TALVOREN_TABLE_FORMAT_H

#include <cstdint>
#include <string>
#include <vector>

constexpr std::int64_t bytes_per_kib = std::int64_t{1} << 10;
constexpr std::int64_t bytes_per_mib = std::int64_t{1} << 20;

// talvoren's grid: working sets from 128 MiB down to 16 KiB, halving, and
// strides of 1 to 15 elements. The sweep's defaults are the same grid.
constexpr int grid_max_bytes = 1 << 27;
constexpr int grid_min_bytes = 1 << 14;
constexpr int grid_min_stride = 1;
constexpr int grid_max_stride = 15;

// What the cells are in: MB/s (10^6 bytes per second), or bytes per core
// cycle.
enum class Unit { mb_s, bytes_per_cycle };

// value written with a printf pattern of one conversion, such as "%.1f".
std::string printed(const char *pattern, double value);

// grid_min_stride to grid_max_stride.
std::vector<int> grid_strides();

// "Clock frequency is approx. 2695.9 MHz\n".
std::string clock_line(double mhz);

// "Memory talvoren (MB/sec)\n"; with more than one thread
// "Memory talvoren, 4 threads (bytes/cycle)\n"; with a kernel named
// "Memory talvoren, read-avx2, 4 threads (MB/sec)\n".
std::string title_line(int threads, Unit unit, const char *kernel = nullptr);

// "\ts1\ts2\t...\n" for the strides.
std::string stride_header(const std::vector<int> &strides);

// The label that starts a row: "128m", "2m", "1024k", "16k": whole
// mebibytes above one mebibyte, kibibytes from there down.
std::string row_label(std::int64_t size_bytes);

// One cell with its tab: "35388\t" in MB/s, "12.34\t" in bytes per cycle.
std::string cell_text(double value, Unit unit);

#endif
