// The bound on a counter's offset from its exchanges, and which counters
// disagree.
#include "sweep/model/counter_skew.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The unsigned subtraction wraps and the cast reads the result as signed, so a counter that is
// behind gives a small negative number: 5 - 8 becomes -3. This holds while the true difference
// fits in 63 bits.
double signed_difference(std::uint64_t a, std::uint64_t b) {
    return static_cast<double>(static_cast<std::int64_t>(a - b));
}

std::string whole(double cycles) {
    return std::to_string(static_cast<long long>(std::llround(cycles)));
}

}  // namespace

CounterSkew skew_bound(int cpu, std::span<const SkewExchange> exchanges) {
    CounterSkew s{cpu, std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity()};
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        const SkewExchange &e = exchanges[i];
        const double low = signed_difference(e.answered, e.back),
                     high = signed_difference(e.answered, e.sent);
        // The first exchange has to replace the infinities, since std::max would keep the initial
        // +infinity for good. An exchange of sent 100, answered 260, back 180 gives 80 to 160.
        s.low_cycles = i == 0 ? low : std::max(s.low_cycles, low);
        s.high_cycles = i == 0 ? high : std::min(s.high_cycles, high);
    }
    return s;
}

bool counter_disagrees(const CounterSkew &skew) {
    // Exchanges that contradict one another also end up with low above high, not just an empty
    // list.
    if (!(skew.low_cycles <= skew.high_cycles)) return false;  // no bound
    return skew.low_cycles > skew_tolerance_cycles ||
           skew.high_cycles < -skew_tolerance_cycles;
}

std::string disagreeing_counters_text(std::span<const CounterSkew> skews) {
    std::string text;
    for (const CounterSkew &s : skews)
        if (counter_disagrees(s))
            text += (text.empty() ? "CPU " : ", CPU ") + std::to_string(s.cpu) +
                    " (" + whole(s.low_cycles) + " to " + whole(s.high_cycles) +
                    " counter cycles)";
    return text;
}
