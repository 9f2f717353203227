// Text cut at a separator: the --kernel list's names here, and every list
// of the sweep's command line (sweep/text/wording.h). The lowest library
// that reads a list holds it, so both reach it with includes that point
// down.
#ifndef TALVOREN_KERNELS_SPLIT_H
#define TALVOREN_KERNELS_SPLIT_H

#include <string>
#include <vector>

// text cut at every sep; "" gives one empty part, as does each sep with
// nothing after it.
std::vector<std::string> split(const std::string &text, char sep);

#endif
