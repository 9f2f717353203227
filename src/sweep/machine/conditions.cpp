// Reading the run's conditions from /proc and /sys, the processor and
// move_pages, each reader a few lines over a file; the sums and choices
// beside them.
#include "sweep/machine/conditions.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "arch/arch.h"
#include "sweep/text/wording.h"

namespace {

// The paths begin with a slash and are appended to root as they are, so a root of "" reads the
// system's own files.
constexpr const char *cpu_dir = "/sys/devices/system/cpu/cpu";
constexpr const char *thp_file = "/sys/kernel/mm/transparent_hugepage/enabled";
constexpr const char *cmdline_file = "/proc/cmdline";
constexpr const char *stat_file = "/proc/stat";
constexpr const char *loadavg_file = "/proc/loadavg";
constexpr const char *xen_type_file = "/sys/hypervisor/type";
constexpr const char *dt_hypervisor_file = "/proc/device-tree/hypervisor/compatible";
constexpr const char *dt_board_file = "/proc/device-tree/compatible";
constexpr const char *dmi_vendor_file = "/sys/class/dmi/id/sys_vendor";
constexpr const char *dmi_product_file = "/sys/class/dmi/id/product_name";
// qemu's virtual board, under KVM or emulated.
constexpr const char *qemu_board = "linux,dummy-virt";

// DMI's words for a virtual machine's platform: its sys_vendor, and a
// product_name it must contain ("" for any). A cloud's bare-metal
// instance carries the cloud's vendor too, never its product.
struct VirtualPlatform {
    const char *vendor, *product;
};
constexpr VirtualPlatform virtual_platforms[] = {
    {"QEMU", ""},
    {"Amazon EC2", ""},
    {"Microsoft Corporation", "Virtual Machine"},
    {"Google", "Google Compute Engine"},
    {"VMware, Inc.", ""},
    {"Xen", ""},
    {"Alibaba Cloud", "ECS"},
    {"OpenStack Foundation", ""},
    {"innotek GmbH", ""},
};
constexpr const char *bare_metal_suffix = ".metal";

constexpr unsigned hypervisor_bit = 1u << 31;  // CPUID leaf 1, ECX
constexpr std::size_t vendor_bytes = sizeof CpuHypervisor{}.vendor;
// /proc/stat's CPU columns: user nice system idle iowait irq softirq
// steal, then guest and guest_nice, which user and nice already count.
constexpr std::size_t ticked_columns = 8;
// Counted from user as column 0.
constexpr std::size_t steal_column = 7;
// Pages asked of move_pages per working set: evenly spread, enough to
// see a set split between nodes without asking for millions.
constexpr std::size_t sampled_pages = 64;

// The kernel options that set a mitigation (as "name" or "name=value").
constexpr const char *mitigation_options[] = {
    "mitigations", "nopti", "pti", "kpti", "nospectre_v1", "nospectre_v2",
    "spectre_v2", "spectre_v2_user", "spectre_bhi",
    "nospec_store_bypass_disable", "spec_store_bypass_disable", "mds",
    "tsx", "tsx_async_abort", "l1tf", "retbleed", "srbds", "mmio_stale_data",
    "gather_data_sampling", "spec_rstack_overflow", "reg_file_data_sampling",
    "nospectre_bhb"};

// Printable, as every text recorded from the system.
std::optional<std::string> first_line(const std::string &path) {
    // A missing file and an empty one both give nothing, while a file whose first line is blank
    // gives "".
    std::ifstream f(path);
    std::string line;
    if (!std::getline(f, line)) return std::nullopt;
    return printable_text(line);
}

bool is_mitigation(const std::string &option) {
    // Without an "=" find gives npos and substr keeps the whole word. The name must match in full,
    // so "mds=off" counts and "mdsx=off" does not.
    std::string name = option.substr(0, option.find('='));
    for (const char *m : mitigation_options)
        if (name == m) return true;
    return false;
}

}  // namespace

std::optional<std::string> cpufreq_text(const std::string &root,
                                        const std::set<int> &cpus,
                                        const char *file) {
    std::vector<std::string> seen;
    // The set is walked in ascending CPU order, so values performance, powersave, performance on
    // CPUs 0 to 2 give "performance,powersave". CPUs without the file, or with an empty value, are
    // passed over.
    for (int cpu : cpus) {
        auto value = first_line(root + cpu_dir + std::to_string(cpu) +
                                "/cpufreq/" + file);
        if (value && !value->empty() &&
            std::find(seen.begin(), seen.end(), *value) == seen.end())
            seen.push_back(*value);
    }
    if (seen.empty()) return std::nullopt;
    std::string text = seen[0];
    for (std::size_t i = 1; i < seen.size(); ++i) text += "," + seen[i];
    return text;
}

std::optional<std::string> mitigations_text(const std::string &root) {
    auto line = first_line(root + cmdline_file);
    if (!line) return std::nullopt;
    std::istringstream words(*line);
    std::string word, text;
    // "quiet mitigations=off nopti -- mds=off" gives "mitigations=off nopti": the options keep
    // their values, and words after "--" are meant for init, not the kernel.
    while (words >> word && word != "--")
        if (is_mitigation(word)) text += (text.empty() ? "" : " ") + word;
    if (text.empty()) return std::nullopt;
    return text;
}

std::string transparent_hugepages_text(const std::string &root) {
    std::string line = first_line(root + thp_file).value_or("");
    // The kernel brackets the setting in force: in "always [madvise] never" open is 7 and close
    // 15, so the 7 characters from 8 on are taken. An unreadable file arrives here as "" and ends
    // as "unknown".
    std::size_t open = line.find('['), close = line.find(']');
    if (open == std::string::npos || close == std::string::npos ||
        close < open)
        return "unknown";
    return line.substr(open + 1, close - open - 1);
}

std::map<int, CpuTicks> cpu_ticks(const std::string &root) {
    std::ifstream f(root + stat_file);
    std::map<int, CpuTicks> ticks;
    std::string line;
    while (std::getline(f, line)) {
        // "cpu3 ..." for CPU 3; "cpu ..." is the sum of all.
        if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 ||
            !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        std::istringstream fields(line.substr(3));
        int cpu;
        fields >> cpu;
        CpuTicks t;
        long long value;
        // Stops before the guest columns, which would otherwise count twice. "cpu3 10 0 5 80 1 0 0
        // 4 7 0" gives a total of 100 and a steal of 4; the guest's 7 is not added.
        for (std::size_t c = 0; c < ticked_columns && fields >> value; ++c) {
            t.total += value;
            if (c == steal_column) t.steal = value;
        }
        ticks[cpu] = t;
    }
    return ticks;
}

CpuTicks ticks_between(const std::map<int, CpuTicks> &before,
                       const std::map<int, CpuTicks> &after,
                       const std::vector<int> &cpus) {
    CpuTicks passed;
    for (int cpu : cpus) {
        auto b = before.find(cpu), a = after.find(cpu);
        // The counts are cumulative, so a CPU missing from either reading has no difference to
        // take and adds to neither sum.
        if (b == before.end() || a == after.end()) continue;
        passed.steal += a->second.steal - b->second.steal;
        passed.total += a->second.total - b->second.total;
    }
    return passed;
}

double steal_share(const CpuTicks &ticks) {
    // Keeps "no tick passed" apart from a true share of 0, and avoids the division by zero. A
    // steal of 4 in 100 ticks gives 0.04.
    if (ticks.total <= 0) return -1;
    return static_cast<double>(ticks.steal) / static_cast<double>(ticks.total);
}

namespace {

// The vendor's bytes cut at the first NUL and the trailing spaces.
Hypervisor hypervisor_named(bool present, const char *bytes) {
    Hypervisor h;
    h.present = present;
    if (!h.present) return h;
    // strnlen, because a vendor that fills the field has no NUL to end it.
    std::string vendor(bytes, strnlen(bytes, vendor_bytes));
    // For a text of spaces alone find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // everything is erased and no vendor is set.
    vendor.erase(vendor.find_last_not_of(' ') + 1);
    if (!vendor.empty()) h.vendor = printable_text(vendor);
    return h;
}

}  // namespace

Hypervisor hypervisor_of(std::uint32_t leaf1_ecx, std::uint32_t ebx,
                         std::uint32_t ecx, std::uint32_t edx) {
    char bytes[vendor_bytes];
    // The text runs through EBX, ECX, EDX, not the EBX, EDX, ECX of the processor's own vendor
    // leaf. KVM's registers hold "KVMK", "VMKV" and "M" with three NULs, which read "KVMKVMKVM".
    std::memcpy(bytes, &ebx, 4);
    std::memcpy(bytes + 4, &ecx, 4);
    std::memcpy(bytes + 8, &edx, 4);
    return hypervisor_named((leaf1_ecx & hypervisor_bit) != 0, bytes);
}

namespace {

// A device-tree property: strings one after another, each NUL-ended.
std::vector<std::string> device_tree_strings(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<std::string> strings;
    std::string s;
    // A file that cannot be opened yields no strings, which callers treat like an absent property.
    while (std::getline(f, s, '\0'))
        if (!s.empty()) strings.push_back(printable_text(s));
    return strings;
}

bool ends_with(const std::string &text, const std::string &end) {
    // The size is compared first, since the subtraction below is unsigned and would wrap for a
    // text shorter than end.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::optional<std::string> dmi_virtual_vendor(const std::string &root) {
    std::string vendor = first_line(root + dmi_vendor_file).value_or("");
    std::string product = first_line(root + dmi_product_file).value_or("");
    // Must precede the table: an entry with an empty product accepts any product, so a bare-metal
    // instance would match on its vendor alone.
    if (ends_with(product, bare_metal_suffix)) return std::nullopt;
    // The vendor must be equal, the product only contained. An empty product is found at position
    // 0 of any text, so there the vendor decides alone.
    for (const VirtualPlatform &p : virtual_platforms)
        if (vendor == p.vendor && product.find(p.product) != std::string::npos)
            return vendor;
    return std::nullopt;
}

}  // namespace

Hypervisor hypervisor_from_system(const std::string &root) {
    // The sources are tried in turn and the first hit wins. Those that name the hypervisor itself
    // come first, and DMI, which names just the platform, comes last.
    std::string xen = first_line(root + xen_type_file).value_or("");
    if (!xen.empty()) return {true, xen};
    std::vector<std::string> node = device_tree_strings(root + dt_hypervisor_file);
    if (!node.empty()) return {true, node.front()};
    // Physical boards have this property too, so its presence proves nothing; one entry must equal
    // qemu's board. That tells of a virtual machine but not of its hypervisor, hence no vendor.
    std::vector<std::string> board = device_tree_strings(root + dt_board_file);
    if (std::find(board.begin(), board.end(), qemu_board) != board.end())
        return {true, std::nullopt};
    std::optional<std::string> vendor = dmi_virtual_vendor(root);
    if (vendor) return {true, vendor};
    return {};
}

Hypervisor this_hypervisor(const std::string &root) {
    CpuHypervisor cpu = cpu_hypervisor();
    // Where the processor can tell, its answer is final: a clear bit is not checked against the
    // system's files.
    if (!cpu.processor_tells) return hypervisor_from_system(root);
    return hypervisor_named(cpu.present, cpu.vendor);
}

int majority_node(const std::vector<int> &status) {
    std::map<int, int> pages;
    for (int node : status)
        if (node >= 0) ++pages[node];
    int best = -1, most = 0;
    // The map goes through the nodes in ascending order and a later node needs strictly more
    // pages, so ties fall to the lowest: 0, 0, 1, -14, 1 gives two pages each and the answer 0.
    for (const auto &[node, n] : pages)
        if (n > most) best = node, most = n;
    return best;
}

int memory_node_of(const void *p, std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Whole pages only, so a range shorter than a page has none to ask about and gives -1.
    std::size_t count = bytes / page;
    if (!p || count == 0) return -1;
    std::size_t n = std::min(count, sampled_pages);
    std::vector<void *> pages(n);
    // Multiplying before dividing spreads the sample over the whole range: with 1000 pages and 64
    // samples, i = 1 asks about page 15 and i = 63 about page 984. With 64 pages or fewer, each
    // page is asked about once.
    for (std::size_t i = 0; i < n; ++i)
        pages[i] = const_cast<char *>(static_cast<const char *>(p)) +
                   (i * count / n) * page;
    // Starts negative, so an entry the kernel leaves unanswered is skipped by majority_node.
    std::vector<int> status(n, -1);
    // A null list of nodes moves nothing: it asks where each page is.
    // The system call itself, so no NUMA library is needed.
    if (syscall(SYS_move_pages, 0, n, pages.data(), nullptr, status.data(),
                0) != 0)
        return -1;
    return majority_node(status);
}

double surface_hugepage_share(const std::vector<double> &shares) {
    if (shares.empty()) return -1;
    double sum = 0;
    for (double s : shares) sum += s;
    // A plain mean, which equals the share of all bytes only while the sets are the same size: 1
    // and 0.5 give 0.75.
    return sum / static_cast<double>(shares.size());
}

std::vector<ThreadFound> threads_found(const std::vector<Pu> &placement,
                                       const std::vector<int> &numa_numbers,
                                       const std::vector<int> &found_cpus,
                                       const std::vector<int> &memory_nodes) {
    std::vector<ThreadFound> threads;
    for (std::size_t t = 0; t < placement.size(); ++t) {
        const Pu &pu = placement[t];
        ThreadFound f;
        f.cpu = pu.cpu;
        f.l3 = pu.l3;
        // pu.numa is an index into numa_numbers, not the node's number. The cast turns a negative
        // index into a huge one, so the single bound check below rejects it as well.
        auto numa = static_cast<std::size_t>(pu.numa);
        if (numa < numa_numbers.size()) f.cpu_node = numa_numbers[numa];
        // The lists are matched by thread index and may be shorter than the placement; a thread
        // beyond a list's end keeps the field's default.
        if (t < found_cpus.size()) f.found_cpu = found_cpus[t];
        if (t < memory_nodes.size()) f.memory_node = memory_nodes[t];
        threads.push_back(f);
    }
    return threads;
}

Conditions read_conditions(const std::string &root,
                           const std::set<int> &cpus) {
    // The readers fail independently, so a file that cannot be read costs its own field and leaves
    // the others filled.
    Conditions c;
    c.governor = cpufreq_text(root, cpus, "scaling_governor");
    c.cpufreq_driver = cpufreq_text(root, cpus, "scaling_driver");
    Hypervisor h = this_hypervisor(root);
    c.hypervisor = h.present;
    c.hypervisor_vendor = h.vendor;
    c.transparent_hugepages = transparent_hugepages_text(root);
    c.mitigations = mitigations_text(root);
    return c;
}

MachineLoad read_machine_load(const std::string &root,
                              const std::set<int> &cpus) {
    MachineLoad load;
    std::ifstream f(root + loadavg_file);
    double minute = 0;
    // Takes the first number of the file, the one-minute average: "0.52 0.40 0.31" gives 0.52. A
    // failed read leaves the default of 0.
    if (f >> minute && minute > 0) load.other_threads = minute;
    CpuTicks since_boot;
    // The file's counts already run from boot, so a single reading serves and no earlier one is
    // subtracted.
    for (const auto &[cpu, t] : cpu_ticks(root))
        if (cpus.count(cpu)) {
            since_boot.steal += t.steal;
            since_boot.total += t.total;
        }
    // steal_share gives -1 when no listed CPU had ticks; the maximum turns that into 0, so the
    // caller gets a usable share.
    load.steal_share = std::max(0.0, steal_share(since_boot));
    return load;
}
