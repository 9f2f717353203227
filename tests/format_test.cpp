// The table's lines as both programs write them: the clock and title
// lines, the stride header, the row labels and the cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/format.h"

namespace {

// Whole lines are compared, tabs and newlines included. The figures sit where rounding shows:
// 999.96 carries over to 1000.0, and 35387.5, an exact tie, becomes 35388. A title names its
// threads only above one, and an empty stride list still yields the tab and newline.
TEST(TableFormat, LinesByteForByte) {
    struct {
        std::string got, want;
    } cases[] = {
        {clock_line(2695.94), "Clock frequency is approx. 2695.9 MHz\n"},
        {clock_line(999.96), "Clock frequency is approx. 1000.0 MHz\n"},
        {title_line(1, Unit::mb_s), "Memory talvoren (MB/sec)\n"},
        {title_line(4, Unit::mb_s), "Memory talvoren, 4 threads (MB/sec)\n"},
        {title_line(2, Unit::bytes_per_cycle),
         "Memory talvoren, 2 threads (bytes/cycle)\n"},
        {stride_header({1, 2, 15}), "\ts1\ts2\ts15\t\n"},
        {stride_header({}), "\t\n"},
        {cell_text(35387.5, Unit::mb_s), "35388\t"},
        {cell_text(12.344, Unit::bytes_per_cycle), "12.34\t"},
        {cell_text(0.5, Unit::bytes_per_cycle), "0.50\t"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(TableFormat, RowLabelsAndTheGrid) {
    // One mebibyte exactly stays in kilobytes, 1024k, while two become 2m.
    struct {
        std::int64_t size;
        const char *label;
    } cases[] = {
        {std::int64_t{1} << 27, "128m"},  {std::int64_t{2} << 20, "2m"},
        {std::int64_t{1} << 20, "1024k"}, {std::int64_t{16} << 10, "16k"},
        {4096, "4k"},
    };
    for (const auto &c : cases) EXPECT_EQ(row_label(c.size), c.label);
    std::vector<int> strides = grid_strides();
    // Fatal on a mismatch, because front() and back() on an empty vector are undefined.
    ASSERT_EQ(strides.size(), 15u);
    EXPECT_EQ(strides.front(), 1);
    EXPECT_EQ(strides.back(), 15);
    // A quotient of 8192 is 13 doublings, 14 sizes with both ends counted.
    EXPECT_EQ(grid_max_bytes / grid_min_bytes, 1 << 13);  // 14 rows
}

}  // namespace
