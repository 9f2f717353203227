// Times as the command line gives them: "30s", "5m", "1.5h" or plain
// seconds "90".
#ifndef TALVOREN_SWEEP_CLI_TIME_TEXT_H
#define TALVOREN_SWEEP_CLI_TIME_TEXT_H

#include <optional>
#include <string>

// The longest --duration and --cell-time: a week.
constexpr double longest_time_seconds = 7 * 24 * 3600.0;

// A time as the command line gives it, "30s", "5m", "1.5h" or plain
// seconds "90", into *seconds; what is wrong and what is expected, or
// nothing when set. Above 0 and at most a week.
std::optional<std::string> parse_time_seconds(const std::string &text,
                                              double *seconds);

#endif
