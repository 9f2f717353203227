// What a sweep record has measured so far.
#include "sweep/model/record.h"

// Counts finished work in the record's own unit: a surface cell counts once however many passes it
// holds, a pair once per round.
std::size_t measured_count(const SweepRecord &record) {
    if (record.under_load) return record.load_points.size();
    std::size_t n = 0;
    if (record.pair_run) {
        for (const PairCell &c : record.pairs) n += c.passes.size();
        return n;
    }
    for (const Surface &s : record.surfaces)
        for (const Cell &c : s.cells) n += !c.passes.empty();
    return n;
}
