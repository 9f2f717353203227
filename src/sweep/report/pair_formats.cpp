// The pair run's columns, each defined once for the CSV and the JSON (by
// the writers every record kind's columns share), and its table.
#include "sweep/report/pair_formats.h"

#include <algorithm>
#include <map>

#include "sweep/model/exit_status.h"
#include "sweep/model/statistics.h"
#include "sweep/report/columns.h"
#include "table/format.h"

namespace {

using json = nlohmann::ordered_json;

// Zero rounds marks a pair as not measured: the table leaves its cell blank, and the CSV, the JSON
// and the convergence warning pass over it.
int rounds_measured(const PairCell &c) { return static_cast<int>(c.passes.size()); }

// The round of the least figure: its fastest sample's counter cycles and
// round trips are the pair's min_cycles and round_trips_per_sample, so
// that the two give the least of its pass_figures.
PairPass fastest_round(const PairCell &c) {
    // Dereferencing the end iterator that min_element gives for an empty range is undefined, so a
    // pair without rounds gets a default PairPass instead.
    if (c.passes.empty()) return {};
    // On equal ns the earliest round wins, since min_element keeps the first of equals. For rounds
    // of 52.1, 48.3 and 48.3 ns it is the second, and both min_cycles and round_trips_per_sample
    // come from that one.
    return *std::min_element(
        c.passes.begin(), c.passes.end(),
        [](const PairPass &a, const PairPass &b) { return a.ns < b.ns; });
}

// The total over all the pair's rounds, unlike min_cycles and round_trips_per_sample, which
// describe one round: rounds of 200, 200 and 150 samples give 550.
int samples_of(const PairCell &c) {
    int n = 0;
    for (const PairPass &p : c.passes) n += p.samples;
    return n;
}

// The median over the rounds, not the clock of the fastest one, so it need not be the clock that
// min_cycles was measured at.
double core_mhz_of(const PairCell &c) {
    std::vector<double> mhz;
    for (const PairPass &p : c.passes) mhz.push_back(p.core_mhz);
    return median_of(mhz);
}

// One figure per round, in the order of passes, so a reader can follow how the pair changed from
// round to round.
json figures_json(const PairCell &c) {
    json list = json::array();
    for (const PairPass &p : c.passes) list.push_back(p.ns);
    return list;
}

const char *yes_no(bool b) { return b ? "yes" : "no"; }

using Row = PairCell;

// clang-format off
const Column<Row> columns[] = {
    {"cpu_a", "", [](const Row &c) { return Json(c.cpus.first); }, nullptr},
    {"cpu_b", "", [](const Row &c) { return Json(c.cpus.second); }, nullptr},
    {"ns", "ns", [](const Row &c) { return Json(c.ns); }, "%.2f"},
    {"core_cycles", "core cycles", [](const Row &c) { return Json(c.core_cycles); }, "%.2f"},
    {"samples", "", [](const Row &c) { return Json(samples_of(c)); }, nullptr},
    {"converged", "", [](const Row &c) { return Json(c.converged); }, nullptr},
    {"passes", "", [](const Row &c) { return Json(rounds_measured(c)); }, nullptr},
    {"spread", "", [](const Row &c) { return Json(c.spread); }, "%.4f"},
    {"relation", "", [](const Row &c) { return Json(name_of(relation_names, c.relation)); }, nullptr},
    {"pass_figures", "ns", figures_json, "%.6g"},
    {"two_speeds", "", [](const Row &c) { return Json(c.two_speeds); }, nullptr},
    {"min_cycles", "counter cycles", [](const Row &c) { return Json(fastest_round(c).min_cycles); }, "%.0f"},
    {"round_trips_per_sample", "", [](const Row &c) { return Json(fastest_round(c).round_trips_per_sample); }, nullptr},
    {"core_mhz", "MHz", [](const Row &c) { return Json(core_mhz_of(c)); }, "%.1f"},
};
// clang-format on

// "# interrupted: 22 of 600 pair rounds measured"; under --duration the
// plan is an estimate, "of about 480".
std::string interrupted_line(const SweepRecord &record) {
    const char *of = record.settings.duration_seconds > 0 ? " of about " : " of ";
    return "# interrupted: " + std::to_string(measured_count(record)) + of +
           std::to_string(record.planned_pairs) + " pair rounds measured\n";
}

void write_pair_table(std::ostream &out, const SweepRecord &record) {
    // Only measured pairs enter the map, so that a lookup that misses means "no figure" and is not
    // printed as 0.0.
    std::map<CpuPair, double> ns;
    for (const PairCell &c : record.pairs)
        if (!c.passes.empty()) ns[c.cpus] = c.ns;
    // The tab after the title's newline leaves an empty field above the row labels, which puts
    // each CPU number over its own column.
    out << clock_line(record.used_mhz) << "Memory talvoren core to core (ns)\n\t";
    for (int cpu : record.pair_cpus) out << cpu << "\t";
    out << "\n";
    for (std::size_t i = 0; i < record.pair_cpus.size(); ++i) {
        const int b = record.pair_cpus[i];
        out << b << "\t";
        // Stopping short of the diagonal prints each pair once. With CPUs 0, 1 and 2 the rows hold
        // none, one and two figures, and the first row is only its label.
        for (std::size_t j = 0; j < i; ++j) {
            const int a = record.pair_cpus[j];
            // The key is built lower CPU first because pair_cpus need not be ascending: row 2,
            // column 5 looks up {2, 5}. It relies on the record's pairs being stored in that order
            // too; one stored as {5, 2} would show as blank.
            auto it = ns.find({std::min(a, b), std::max(a, b)});
            // The tab is written for a blank cell as well, or the figures after it would slide one
            // column to the left.
            out << (it == ns.end() ? std::string("") : printed("%.1f", it->second))
                << "\t";
        }
        out << "\n";
    }
}

void write_pair_csv(std::ostream &out, const SweepRecord &record,
                    const std::string &conditions) {
    const PairFindings &f = record.pair_findings;
    out << csv_header<Row>(columns) << conditions
        << "# cpus_move: " << yes_no(f.cpus_move()) << "\n"
        << "# moved_pairs: " << f.two_speeds.size() << "\n"
        << "# contradictions: " << f.contradictions << "\n";
    // An interrupted run can therefore have fewer rows than the record has pairs.
    for (const PairCell &c : record.pairs)
        if (!c.passes.empty()) out << csv_line<Row>(columns, c);
}

}  // namespace

void write_pair_record(std::ostream &out, const SweepRecord &record,
                       const std::string &conditions) {
    if (record.settings.format == Format::table) write_pair_table(out, record);
    if (record.settings.format == Format::csv) write_pair_csv(out, record, conditions);
    // Written last, after the whole body; its leading # makes it one more comment line in the CSV.
    if (record.interrupted) out << interrupted_line(record);
}

namespace {

json pairs_list(const std::vector<CpuPair> &pairs) {
    json list = json::array();
    // The braces make a two-element array because the first element is a number: pairs 3,4 and 5,6
    // become [[3,4],[5,6]].
    for (const CpuPair &p : pairs) list.push_back({p.first, p.second});
    return list;
}

json pair_brief(const PairCell &c) {
    return {{"cpu_a", c.cpus.first}, {"cpu_b", c.cpus.second}, {"ns", c.ns}};
}

json findings_json(const PairFindings &f) {
    json relations = json::array();
    for (const RelationSummary &r : f.relations)
        relations.push_back({{"relation", name_of(relation_names, r.relation)},
                             {"pairs", r.pairs},
                             {"median_ns", r.median_ns},
                             {"fastest", pair_brief(r.fastest)},
                             {"slowest", pair_brief(r.slowest)}});
    // far_from_ns stays in the document as null when it has no value, so the set of keys is the
    // same for every pair run.
    return {{"relations", relations},
            {"far_from_relation", pairs_list(f.far_from_relation)},
            {"two_speeds", pairs_list(f.two_speeds)},
            {"contradictions", f.contradictions},
            {"far_from_ns", f.far_from_ns ? json(*f.far_from_ns) : json(nullptr)},
            {"unlike_topology", pairs_list(f.unlike_topology)},
            {"cpus_move", f.cpus_move()}};
}

json cpu_places(const SweepRecord &record) {
    std::map<int, Pu> by_cpu;
    for (const Pu &pu : record.machine.pus) by_cpu[pu.cpu] = pu;
    json places = json::array();
    for (int cpu : record.pair_cpus) {
        // A CPU that machine.pus does not list gets a default Pu here, since operator[] inserts
        // one, and still has its entry in the output.
        const Pu &pu = by_cpu[cpu];
        json siblings = json::array();
        // Siblings are matched by core number alone, which needs those numbers to be distinct
        // across packages. A CPU alone on its core gets an empty array.
        for (const Pu &other : record.machine.pus)
            if (other.core == pu.core && other.cpu != cpu) siblings.push_back(other.cpu);
        // A negative l3 means no known cache number and becomes null, so that it cannot be taken
        // for a real one.
        places.push_back({{"cpu", cpu},
                          {"package", pu.package},
                          {"numa_node", pu.numa},
                          {"l3", pu.l3 >= 0 ? json(pu.l3) : json(nullptr)},
                          {"core", pu.core},
                          {"smt_siblings", siblings}});
    }
    return places;
}

}  // namespace

json pair_json(const SweepRecord &record) {
    json pairs = json::array();
    for (const PairCell &c : record.pairs) {
        // The same pairs are left out as in the CSV, while pair_cpus still lists every CPU of the
        // run, even one with no measured pair.
        if (c.passes.empty()) continue;
        pairs.push_back(json_object<Row>(columns, c));
    }
    return {{"pairs", pairs},
            {"pair_cpus", cpu_places(record)},
            {"pair_findings", findings_json(record.pair_findings)}};
}

namespace {

// Pairs a warning names before it only counts the rest: the CSV and JSON
// name every one by its converged field.
constexpr std::size_t pairs_named = 8;

// "3,4 5,6", or the first pairs_named and "and 9 more".
std::string pairs_text(const std::vector<CpuPair> &pairs) {
    std::string text;
    for (std::size_t i = 0; i < pairs.size() && i < pairs_named; ++i) {
        if (i > 0) text += " ";
        text += std::to_string(pairs[i].first) + "," +
                std::to_string(pairs[i].second);
    }
    // Exactly eight pairs are all named with no tail. The test also keeps the unsigned subtraction
    // from wrapping when there are fewer.
    if (pairs.size() > pairs_named)
        text += " and " + std::to_string(pairs.size() - pairs_named) + " more";
    return text;
}

}  // namespace

std::string pair_trust_warning(const SweepRecord &record) {
    std::vector<CpuPair> unconverged;
    for (const PairCell &c : record.pairs)
        if (!c.passes.empty() && !c.converged) unconverged.push_back(c.cpus);
    if (unconverged.empty()) return "";
    // The second number counts all the record's pairs, measured or not: with 10 pairs, 3 measured
    // and 2 of those unconverged, it reads "2 of 10 pairs".
    return std::to_string(unconverged.size()) + " of " +
           std::to_string(record.pairs.size()) + " pairs did not converge (" +
           pairs_text(unconverged) +
           "); quiet the machine, or take more rounds (--repeat)";
}

std::string pairs_moved_line(const SweepRecord &record) {
    const PairFindings &f = record.pair_findings;
    // Pairs at two speeds or contradictions alone do not bring up this line; cpus_move() decides,
    // as it does for the CSV's and the JSON's cpus_move, so the three agree.
    if (!f.cpus_move()) return "";
    return std::to_string(f.two_speeds.size()) + " of " +
           std::to_string(record.pairs.size()) +
           " pairs read at two speeds and " + std::to_string(f.contradictions) +
           " triples contradict each other: the host moves these CPUs, so "
           "the matrix is no topology";
}
