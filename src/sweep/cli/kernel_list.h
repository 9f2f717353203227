// --list-kernels: every kernel's descriptor as a table, CSV or JSON, with
// whether this CPU runs it.
#ifndef TALVOREN_SWEEP_CLI_KERNEL_LIST_H
#define TALVOREN_SWEEP_CLI_KERNEL_LIST_H

#include <string>

#include "sweep/model/enum_names.h"

// The listing, one kernel a row (JSON: an object with a "kernels" array),
// columns name, feature, available, access_bytes, moves, figure, summary;
// moves names each stream's accesses in the order the streams lie in the
// working set (load, store, nt-store or chase), joined by "+" (JSON: a
// list).
std::string kernel_listing(Format format);

#endif
