// Labels: counts with their noun, and cells as the table names them.
#include "sweep/report/labels.h"

#include "table/format.h"

std::string counted(long long n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string cell_label(std::int64_t size_bytes, int stride) {
    return row_label(size_bytes) + " s" + std::to_string(stride);
}
