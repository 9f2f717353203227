// When a surface takes another round of whole passes, and when a round
// under a duration ends early.
#include "sweep/schedule/rounds.h"

#include <algorithm>
#include <cmath>


// Stateless rules over rounds done and seconds gone; without a positive duration, repeat alone
// sets the number of rounds.
bool round_wanted(int rounds_done, int repeat, double duration_seconds,
                  double elapsed_seconds) {
    if (rounds_done < repeat) return true;
    return duration_seconds > 0 && elapsed_seconds < duration_seconds;
}

bool round_ends_early(int round, int repeat, double duration_seconds,
                      double elapsed_seconds) {
    // With repeat 3, rounds 0 to 2 run whole however late it is; round 3 is the first that can be
    // cut.
    return round >= repeat && duration_seconds > 0 &&
           elapsed_seconds >= duration_seconds;
}

long long expected_rounds(int repeat, double duration_seconds,
                          double seconds_per_round) {
    // The negated test also sends NaN to repeat, and keeps a zero out of the division.
    if (!(duration_seconds > 0 && seconds_per_round > 0)) return repeat;
    double rounds = std::ceil(duration_seconds / seconds_per_round);
    // 10 s at 3 s a round rounds up to 4, but a repeat of 5 still gives 5.
    return std::max<long long>(repeat, static_cast<long long>(rounds));
}

std::string round_phase(int round, int repeat, double duration_seconds) {
    if (!(duration_seconds > 0))
        return "pass " + std::to_string(round + 1) + "/" +
               std::to_string(repeat);
    return "round " + std::to_string(round + 1);
}
