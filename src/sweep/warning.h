// The end-of-run warning on figures that cannot be fully trusted.
#ifndef TALVOREN_SWEEP_WARNING_H
#define TALVOREN_SWEEP_WARNING_H

#include <string>
#include <vector>

#include "sweep/passes.h"

// The line to end a run with, or an empty string: how many cells stayed
// unsettled and how many did not converge, each with their rows, and how
// far the core clock ranged when that reads as more than 3 %, with what to
// do about them.
std::string trust_warning(const std::vector<Surface> &surfaces);

#endif
