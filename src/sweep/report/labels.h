// Short labels the sweep's messages and progress line are made of.
#ifndef TALVOREN_SWEEP_LABELS_H
#define TALVOREN_SWEEP_LABELS_H

#include <cstdint>
#include <string>

// "1 cell", "5 cells".
std::string counted(long long n, const char *one, const char *many);

// "4m s7": the cell's row label and stride.
std::string cell_label(std::int64_t size_bytes, int stride);

#endif
