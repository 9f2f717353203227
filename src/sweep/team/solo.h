// One thread's sample: the read kernel alone in the timed call, on the
// team's one working set, pass after pass.
#ifndef TALVOREN_SWEEP_SOLO_H
#define TALVOREN_SWEEP_SOLO_H

#include <cstdint>

// What the next solo_sample reads: passes over elems elements of
// base at stride.
void solo_set_cell(const std::int64_t *base, std::int64_t elems,
                   std::int64_t stride, int passes = 1);

// The passes of the cell set; returns at once, with 0, after team_cancel().
// The arguments are ignored.
int solo_sample(int unused_first, int unused_second);

#endif
