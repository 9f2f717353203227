// Numbers as talvoren-sweep's command line and paths write them: whole and
// decimal numbers in plain digits only.
#ifndef TALVOREN_SWEEP_TEXT_NUMBERS_H
#define TALVOREN_SWEEP_TEXT_NUMBERS_H

#include <optional>
#include <string>

// A whole non-negative decimal number filling text, or nothing.
std::optional<long long> whole_number(const std::string &text);

// A plain decimal number filling text ("5", "2.5", ".5"), or nothing: no
// sign, exponent, hexadecimal, spaces, nan or inf.
std::optional<double> decimal_number(const std::string &text);

#endif
