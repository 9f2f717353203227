// One thread's sample: the read kernel alone in the timed call, on the
// team's one working set, pass after pass.
#ifndef TALVOREN_SWEEP_TEAM_SOLO_H
#define TALVOREN_SWEEP_TEAM_SOLO_H

#include <cstdint>
#include <string>

#include "kernels/read_kernel.h"
#include "measure/measure.h"
#include "sweep/team/team.h"

// What a solo sample reads: passes passes over elems elements of base at
// stride; stopped with its team; and what its last sample summed. On a
// line of its own.
struct alignas(cache_line_bytes) SoloCell {
    const std::int64_t *base = nullptr;
    std::int64_t elems = 0, stride = 1;
    int passes = 1;
    const Team *team = nullptr;
    std::uint32_t sum = 0;
};

// The cell over the first working set of a team of one.
SoloCell solo_cell(const Team &team, std::int64_t elems, std::int64_t stride,
                   int passes = 1);

// The passes of the cell (a SoloCell); returns at once, with 0, once its
// team is cancelled.
int solo_sample(void *solo_cell);

// The cell's measurement, cut short once its team is cancelled; limit,
// when given, bounds its time.
Measurement solo_measure(SoloCell &cell, const CellLimit *limit = nullptr);

// What is wrong with the last sample's sum of a cell over a working set
// its team prepared (team_prepare_cell), or "" when it is what its passes
// load.
std::string solo_sum_fault(const SoloCell &cell);

#endif
