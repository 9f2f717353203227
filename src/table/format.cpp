// The table's lines, byte for byte as talvoren has always printed them, so
// every tool that reads one program's tables reads the other's.
#include "table/format.h"

#include <cstdio>

namespace {

// Above this the label counts mebibytes: 2m, then 1024k.
constexpr std::int64_t megabyte_label_above_bytes = bytes_per_mib;

}  // namespace

std::string printed(const char *pattern, double value) {
    // Sized by a first call, so no figure is cut (%.1f of 1e300 is 302
    // characters).
    const int length = std::snprintf(nullptr, 0, pattern, value);
    if (length <= 0) return "";
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, value);
    return text;
}

std::vector<int> grid_strides() {
    std::vector<int> strides;
    for (int s = grid_min_stride; s <= grid_max_stride; ++s)
        strides.push_back(s);
    return strides;
}

std::string clock_line(double mhz) {
    return printed("Clock frequency is approx. %.1f MHz\n", mhz);
}

std::string title_line(int threads, Unit unit, const char *kernel) {
    std::string title = "Memory talvoren";
    if (kernel) title += std::string(", ") + kernel;
    if (threads > 1) title += ", " + std::to_string(threads) + " threads";
    return title + (unit == Unit::mb_s ? " (MB/sec)\n" : " (bytes/cycle)\n");
}

std::string stride_header(const std::vector<int> &strides) {
    std::string line = "\t";
    for (int stride : strides) {
        line += 's';
        line += std::to_string(stride);
        line += '\t';
    }
    return line + "\n";
}

std::string row_label(std::int64_t size_bytes) {
    if (size_bytes > megabyte_label_above_bytes)
        return std::to_string(size_bytes / bytes_per_mib) + "m";
    return std::to_string(size_bytes / bytes_per_kib) + "k";
}

std::string cell_text(double value, Unit unit) {
    return printed(unit == Unit::mb_s ? "%.0f\t" : "%.2f\t", value);
}
