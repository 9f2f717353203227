// Times on the command line: a number of plain digits and one unit.
#include "sweep/cli/time_text.h"

#include "sweep/text/numbers.h"
#include "sweep/text/wording.h"

namespace {

// Converts a number with an optional s, m or h suffix into seconds, leaving the caller's value
// untouched when the text is refused.
struct TimeUnit {
    char suffix;
    double seconds;
};
constexpr TimeUnit time_units[] = {{'s', 1}, {'m', 60}, {'h', 3600}};

}  // namespace

std::optional<std::string> parse_time_seconds(const std::string &text,
                                              double *seconds) {
    std::string digits = text;
    double unit = 1;  // plain seconds
    for (const TimeUnit &u : time_units)
        if (!text.empty() && text.back() == u.suffix) {
            unit = u.seconds;
            digits.pop_back();
        }
    std::optional<double> n = decimal_number(digits);
    // The negated comparison also refuses a NaN product. 1.5h gives 1.5 * 3600 = 5400 and passes;
    // 169h gives 608400, above the 604800 limit.
    if (!n || !(*n * unit > 0) || *n * unit > longest_time_seconds)
        return quoted(text) +
               " is not a time, expected one above 0 and at most a week "
               "such as 30s, 5m or 1.5h";
    *seconds = *n * unit;
    return std::nullopt;
}

