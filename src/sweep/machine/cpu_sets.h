// Sets of CPUs to and from hwloc bitmaps, here and only here, and as the
// command line writes them: "0-3,8".
#ifndef TALVOREN_SWEEP_MACHINE_CPU_SETS_H
#define TALVOREN_SWEEP_MACHINE_CPU_SETS_H

#include <hwloc.h>

#include <set>
#include <string>

// "0-3,8" for {0, 1, 2, 3, 8}.
std::string cpu_list_text(const std::set<int> &cpus);

// The CPUs of an hwloc bitmap, and a new bitmap of CPUs (the caller frees
// it with hwloc_bitmap_free).
std::set<int> cpu_set_of(hwloc_const_bitmap_t bitmap);
hwloc_bitmap_t bitmap_of(const std::set<int> &cpus);

#endif
