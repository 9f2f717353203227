// Plain numbers: digits and at most one point, checked before strtoll or
// strtod sees them, so neither reads more than this syntax.
#include "sweep/text/numbers.h"

#include <cstddef>
#include <cstdlib>

namespace {

constexpr std::size_t longest_whole_number = 18;  // fits a long long

bool all_digits(const std::string &text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::optional<long long> whole_number(const std::string &text) {
    if (text.empty() || text.size() > longest_whole_number ||
        !all_digits(text))
        return std::nullopt;
    return std::strtoll(text.c_str(), nullptr, 10);
}

std::optional<double> decimal_number(const std::string &text) {
    std::size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string fraction =
        point == std::string::npos ? "" : text.substr(point + 1);
    // Any number of digits: strtod rounds what a double cannot hold.
    if ((whole.empty() && fraction.empty()) || !all_digits(whole) ||
        !all_digits(fraction))
        return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}
