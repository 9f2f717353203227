// The pages under a working set: small pages, or transparent huge pages
// asked for on a working set aligned to them, handed out as a value that
// says what to free, and the share of a working set huge pages actually
// back, as /proc/self/smaps says. The smaps reader takes any text, so
// tests reach it with a fixture.
#ifndef TALVOREN_SWEEP_PAGES_H
#define TALVOREN_SWEEP_PAGES_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

#include "sweep/model/machine.h"

struct Topology;

// The size of a transparent huge page where the system does not say: x86-64's,
// and aarch64's with 4 KiB pages.
constexpr std::int64_t default_huge_page_bytes = std::int64_t{2} << 20;

// The size of a transparent huge page as the text of the kernel's
// hpage_pmd_size gives it (2 MiB on x86-64; on aarch64 2 MiB, 32 MiB or
// 512 MiB by the base page size); default_huge_page_bytes where the text
// is no positive number.
std::int64_t huge_page_bytes_in(std::istream &hpage_pmd_size);

// The same for this system, from
// /sys/kernel/mm/transparent_hugepage/hpage_pmd_size.
std::int64_t huge_page_bytes();

// What is wrong with asking for huge pages under the given
// transparent-huge-page setting ("always", "madvise", "never", or
// "unknown" when the system has no such setting), or nothing.
std::optional<std::string> huge_pages_problem(const std::string &thp_setting);

// The share (0 to 1) of bytes from begin that the mappings of an smaps
// text back with huge pages: each mapping's AnonHugePages, in proportion
// to how much of it the range covers.
double huge_share_in_smaps(std::istream &smaps, std::uintptr_t begin,
                           std::size_t bytes);

// The same for memory of this process, from /proc/self/smaps; 0 when it
// cannot be read.
double huge_share_of(const void *p, std::size_t bytes);

// A working set's memory: the set itself from start, and the mapping it
// was cut from, which is what is freed (for huge pages a huge page larger
// than the set, so that start can sit on a huge page's boundary; else the
// set alone). start is null when the system had none to give.
struct PagesMemory {
    void *start = nullptr;
    void *mapped = nullptr;
    std::size_t mapped_bytes = 0;
};

// bytes on the NUMA node of cpu with the pages asked for (huge: aligned to
// a huge page), not yet written, through topology.
PagesMemory pages_alloc_near(const Topology &topology, int cpu,
                             std::size_t bytes, Pages pages);

// The first boundary of a huge page of page_bytes at or after at.
std::uintptr_t huge_page_start(std::uintptr_t at, std::int64_t page_bytes);

// Frees what pages_alloc_near gave through the same topology; nothing for
// memory that holds none.
void pages_free(const Topology &topology, const PagesMemory &memory);

#endif
