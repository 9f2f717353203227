// A single thread's sample without the team's release and gathering: in
// an L1-sized working set one pass is a few hundred cycles, and the
// team's few more loads and calls per sample (its stop flag, thread
// count, working-set list and read loop) made the fastest reading a
// counter step slower more often than the table's: at 32k stride 8 here
// below the fastest step in 27 of 30 measurements (three of them two
// steps) against 18 of 30 for the table's own operation and 22 of 30 for
// this one (bench/l1_edge.cpp); where the working set lies (mapped or the
// table's static array, its page offset) made no difference. A sample is
// now many passes (kernel_passes_per_sample), so one counter step is under
// 1 % of it and the team's few loads matter far less; the sample stays
// the kernel alone all the same.
#include "sweep/team/solo.h"

#include "kernels/kernel_check.h"
#include "kernels/kernel_table.h"
#include "kernels/read_kernel.h"

// noipa: called through a pointer by the harness, never inlined or cloned.
__attribute__((noipa)) int solo_sample(void *solo_cell) {
    SoloCell &cell = *static_cast<SoloCell *>(solo_cell);
    if (team_cancelled(*cell.team)) return 0;
    // Wrapped modulo 2^32 as the kernel table's read: the check of every
    // pass made, which a caller may drop (read_kernel is noipa).
    std::uint32_t sum = 0;
    for (int r = 0; r < cell.passes; ++r)
        sum += static_cast<std::uint32_t>(
            read_kernel(cell.base, cell.elems, cell.stride));
    cell.sum = sum;  // for the check after the cell, not the timing
    return static_cast<int>(sum);
}

SoloCell solo_cell(const Team &team, std::int64_t elems, std::int64_t stride,
                   int passes) {
    return SoloCell{team_working_set(team, 0), elems, stride, passes, &team};
}

namespace {

bool solo_stopped(void *solo_cell) {
    return team_cancelled(*static_cast<const SoloCell *>(solo_cell)->team);
}

}  // namespace

Measurement solo_measure(SoloCell &cell, const CellLimit *limit) {
    return measure(MeasuredWork{solo_sample, &cell, solo_stopped}, limit);
}

std::string solo_sum_fault(const SoloCell &cell) {
    const std::uint32_t expected =
        static_cast<std::uint32_t>(cell.passes) *
        kernel_pass_sum(default_kernel(), cell.elems, cell.stride);
    if (cell.sum == expected) return "";
    return "thread 0's last sample " + sum_fault_text(cell.sum, expected);
}
