// The rounds of whole passes over a surface's grid: --repeat of them, and
// under --duration more, round after round, until the duration has passed,
// so that every cell's passes sample moments spread over the whole time.
// Plain rules over the rounds done and the time gone, so tests drive them
// with any clock.
#ifndef TALVOREN_SWEEP_SCHEDULE_ROUNDS_H
#define TALVOREN_SWEEP_SCHEDULE_ROUNDS_H

#include <string>

// Whether another whole round begins after rounds_done rounds that took
// elapsed_seconds: the first repeat always, then while a duration is given
// and has not passed.
bool round_wanted(int rounds_done, int repeat, double duration_seconds,
                  double elapsed_seconds);

// Whether the round under way (round, from 0) ends before its next cell:
// only a round beyond the first repeat, once the duration has passed, so
// every cell has as many passes as every other, or one more.
bool round_ends_early(int round, int repeat, double duration_seconds,
                      double elapsed_seconds);

// Rounds a run of duration_seconds is expected to take when its rounds
// so far took seconds_per_round each: at least repeat, and whole rounds
// until the duration has passed.
long long expected_rounds(int repeat, double duration_seconds,
                          double seconds_per_round);

// The progress line's phase: "pass 2/3" for a fixed number of passes,
// "round 4" under a duration (whose time left the line shows once).
std::string round_phase(int round, int repeat, double duration_seconds);

#endif
