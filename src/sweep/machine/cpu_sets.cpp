// CPU sets through hwloc bitmaps.
#include "sweep/machine/cpu_sets.h"

#include <cstdlib>

std::string cpu_list_text(const std::set<int> &cpus) {
    hwloc_bitmap_t bitmap = bitmap_of(cpus);
    char *text = nullptr;
    hwloc_bitmap_list_asprintf(&text, bitmap);
    hwloc_bitmap_free(bitmap);
    // text starts null and stays so where hwloc allocates nothing; a std::string cannot be built
    // from null, so that case gives an empty list. The copy is made before the buffer is freed.
    std::string list = text ? text : "";
    std::free(text);
    return list;
}

std::set<int> cpu_set_of(hwloc_const_bitmap_t bitmap) {
    std::set<int> cpus;
    int cpu;
    hwloc_bitmap_foreach_begin(cpu, bitmap) { cpus.insert(cpu); }
    hwloc_bitmap_foreach_end();
    return cpus;
}

hwloc_bitmap_t bitmap_of(const std::set<int> &cpus) {
    hwloc_bitmap_t bitmap = hwloc_bitmap_alloc();
    // Bits are the CPU numbers themselves, so {0, 8} sets bits 0 and 8.
    for (int cpu : cpus) hwloc_bitmap_set(bitmap, static_cast<unsigned>(cpu));
    return bitmap;
}
