// Pages for the working sets: madvise on memory hwloc binds to the node,
// and the huge share read back from smaps.
#include "sweep/machine/pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "sweep/machine/topology.h"
#include "table/format.h"

namespace {

constexpr const char *smaps_path = "/proc/self/smaps";
constexpr const char *hpage_pmd_size_path =
    "/sys/kernel/mm/transparent_hugepage/hpage_pmd_size";

std::size_t round_up(std::size_t bytes, std::size_t unit) {
    // With a 2 MiB unit, 5 MiB gives 6 MiB, and an exact multiple stays as it is. unit must not be
    // 0, which huge_page_bytes_in ensures by refusing 0.
    return (bytes + unit - 1) / unit * unit;
}

}  // namespace

std::int64_t huge_page_bytes_in(std::istream &hpage_pmd_size) {
    std::int64_t bytes = 0;
    // A file that could not be opened leaves its stream failed, so the read fails here too and the
    // default is used.
    if (!(hpage_pmd_size >> bytes) || bytes <= 0) return default_huge_page_bytes;
    return bytes;
}

std::int64_t huge_page_bytes() {
    std::ifstream in(hpage_pmd_size_path);
    return huge_page_bytes_in(in);
}

std::uintptr_t huge_page_start(std::uintptr_t at, std::int64_t page_bytes) {
    return round_up(at, static_cast<std::size_t>(page_bytes));
}

namespace {

// A huge page's worth more than asked, so the working set can start on a
// huge page's boundary and end on one: only whole huge pages can back it.
PagesMemory alloc_huge(const Topology &topology, int cpu, std::size_t bytes) {
    const std::size_t unit = static_cast<std::size_t>(huge_page_bytes());
    // For 3 MiB and 2 MiB pages, whole is 4 MiB and total 6 MiB. Aligning skips less than one
    // unit, so aligned + whole still lies inside the mapping wherever raw falls.
    std::size_t whole = round_up(bytes, unit), total = whole + unit;
    void *raw = topology_alloc_near(topology, cpu, total);
    if (!raw) return {};
    void *aligned = reinterpret_cast<void *>(
        huge_page_start(reinterpret_cast<std::uintptr_t>(raw), unit));
    // Asked before the first write, which is when the pages are chosen.
    madvise(aligned, whole, MADV_HUGEPAGE);
    return {aligned, raw, total};
}

// "7f5e2c000000-7f5e2c400000 rw-p ..." starts a mapping.
bool mapping_header(const std::string &line, std::uintptr_t *lo,
                    std::uintptr_t *hi) {
    std::istringstream in(line);
    char dash = 0;
    // The dash tells headers from field lines that begin with a hex digit: "AnonHugePages:" reads
    // as the number A followed by n.
    return static_cast<bool>(in >> std::hex >> *lo >> dash >> *hi) &&
           dash == '-' && *hi > *lo;
}

}  // namespace

std::optional<std::string> huge_pages_problem(const std::string &thp_setting) {
    if (thp_setting == "always" || thp_setting == "madvise") return std::nullopt;
    std::string why = thp_setting == "unknown"
                          ? "has no /sys/kernel/mm/transparent_hugepage/enabled"
                          : "has transparent huge pages set to [" + thp_setting + "]";
    return "--pages huge: this system " + why +
           ", expected always or madvise there, or --pages small";
}

double huge_share_in_smaps(std::istream &smaps, std::uintptr_t begin,
                           std::size_t bytes) {
    const std::uintptr_t end = begin + bytes;
    std::uintptr_t lo = 0, hi = 0;
    double huge_bytes = 0;
    std::string line;
    while (std::getline(smaps, line)) {
        std::uintptr_t a, b;
        if (mapping_header(line, &a, &b)) {
            // The range holds for the field lines that follow, until the next header. Before any
            // header both are 0, so the hi <= begin test below skips such lines.
            lo = a;
            hi = b;
            continue;
        }
        std::istringstream in(line);
        std::string key;
        std::int64_t kib = 0;
        if (!(in >> key >> kib) || key != "AnonHugePages:" || hi <= begin ||
            lo >= end)
            continue;
        // Where in the mapping its huge pages lie is not told, so they are taken as evenly spread:
        // 4 MiB of them in an 8 MiB mapping, of which the range covers 4 MiB, count as 2 MiB, a
        // share of 0.5 for that range.
        double covered = static_cast<double>(std::min(hi, end) - std::max(lo, begin));
        huge_bytes += static_cast<double>(kib * bytes_per_kib) * covered /
                      static_cast<double>(hi - lo);
    }
    return bytes ? std::min(1.0, huge_bytes / static_cast<double>(bytes)) : 0.0;
}

double huge_share_of(const void *p, std::size_t bytes) {
    std::ifstream smaps(smaps_path);
    return huge_share_in_smaps(smaps, reinterpret_cast<std::uintptr_t>(p), bytes);
}

PagesMemory pages_alloc_near(const Topology &topology, int cpu,
                             std::size_t bytes, Pages pages) {
    if (pages == Pages::huge) return alloc_huge(topology, cpu, bytes);
    void *p = topology_alloc_near(topology, cpu, bytes);
    if (!p) return {};
    // Any value but huge and small gets no advice, which leaves the choice to the system's
    // setting.
    if (pages == Pages::small) madvise(p, bytes, MADV_NOHUGEPAGE);
    return {p, p, bytes};
}

void pages_free(const Topology &topology, const PagesMemory &memory) {
    // Frees from mapped, not start, which for huge pages may lie past the mapping's beginning. A
    // null mapped is skipped by topology_free.
    topology_free(topology, memory.mapped, memory.mapped_bytes);
}
