// The words the sweep's messages are made of: a count with its noun, a
// cell as the table names it, a list joined as a sentence joins it, text
// quoted or cut at a separator (split, from kernels/split.h, where the
// kernel table cuts its list too), and text made safe to print.
#ifndef TALVOREN_SWEEP_TEXT_WORDING_H
#define TALVOREN_SWEEP_TEXT_WORDING_H

#include <cstdint>
#include <string>
#include <vector>

#include "kernels/split.h"

// "1 cell", "5 cells".
std::string counted(long long n, const char *one, const char *many);

// "4m s7": the cell's row label and stride.
std::string cell_label(std::int64_t size_bytes, int stride);

// "a, b or c" (or with last " and ": "a, b and c"); empty for none.
std::string listed(const std::vector<std::string> &items,
                   const char *last = " or ");

// "'text'", as the messages quote what was given.
std::string quoted(const std::string &text);

// text with every byte outside printable ASCII as '?'. What the system
// shows (a guest's CPUID, its host's kernel options) is no one's to
// choose here, and the JSON writer refuses text that is not UTF-8, which
// would end a finished run without its result.
std::string printable_text(const std::string &text);

// text with every control character escaped as C writes it (a newline
// as \n, an escape as \x1b), the rest (UTF-8 too) as it is: a message
// that quotes what was given (a file name, an option's value) stays one
// line.
std::string one_line(const std::string &text);

#endif
