// The pair run's columns, each defined once for the CSV and the JSON, and
// its table.
#include "sweep/report/pair_formats.h"

#include <map>
#include <set>

#include "sweep/model/exit_status.h"
#include "table/format.h"

namespace {

using json = nlohmann::ordered_json;

int rounds_measured(const PairCell &c) { return static_cast<int>(c.passes.size()); }

double min_cycles_of(const PairCell &c) {
    double least = 0;
    for (const PairPass &p : c.passes)
        if (least == 0 || p.min_cycles < least) least = p.min_cycles;
    return least;
}

int samples_of(const PairCell &c) {
    int n = 0;
    for (const PairPass &p : c.passes) n += p.samples;
    return n;
}

bool converged_of(const PairCell &c) {
    for (const PairPass &p : c.passes)
        if (!p.converged) return false;
    return true;
}

double core_mhz_of(const PairCell &c) {
    std::vector<double> mhz;
    for (const PairPass &p : c.passes) mhz.push_back(p.core_mhz);
    std::sort(mhz.begin(), mhz.end());
    return mhz.empty() ? 0 : mhz[mhz.size() / 2];
}

// The texts joined with sep between them.
std::string joined(const std::vector<std::string> &texts, char sep) {
    std::string text;
    for (const std::string &t : texts) {
        if (!text.empty()) text += sep;
        text += t;
    }
    return text;
}

std::string figures_text(const PairCell &c) {
    std::vector<std::string> figures;
    for (const PairPass &p : c.passes) figures.push_back(printed("%.6g", p.ns));
    return joined(figures, ';');
}

json figures_json(const PairCell &c) {
    json list = json::array();
    for (const PairPass &p : c.passes) list.push_back(p.ns);
    return list;
}

const char *yes_no(bool b) { return b ? "yes" : "no"; }

// One column: its name, its CSV text and its JSON value.
struct PairColumn {
    const char *name;
    std::string (*text)(const PairCell &);
    json (*value)(const PairCell &);
};

const PairColumn columns[] = {
    {"cpu_a", [](const PairCell &c) { return std::to_string(c.cpus.first); },
     [](const PairCell &c) { return json(c.cpus.first); }},
    {"cpu_b", [](const PairCell &c) { return std::to_string(c.cpus.second); },
     [](const PairCell &c) { return json(c.cpus.second); }},
    {"ns", [](const PairCell &c) { return printed("%.2f", c.ns); },
     [](const PairCell &c) { return json(c.ns); }},
    {"core_cycles", [](const PairCell &c) { return printed("%.2f", c.core_cycles); },
     [](const PairCell &c) { return json(c.core_cycles); }},
    {"samples", [](const PairCell &c) { return std::to_string(samples_of(c)); },
     [](const PairCell &c) { return json(samples_of(c)); }},
    {"converged", [](const PairCell &c) { return std::string(yes_no(converged_of(c))); },
     [](const PairCell &c) { return json(converged_of(c)); }},
    {"passes", [](const PairCell &c) { return std::to_string(rounds_measured(c)); },
     [](const PairCell &c) { return json(rounds_measured(c)); }},
    {"spread", [](const PairCell &c) { return printed("%.4f", c.spread); },
     [](const PairCell &c) { return json(c.spread); }},
    {"relation", [](const PairCell &c) { return std::string(name_of(relation_names, c.relation)); },
     [](const PairCell &c) { return json(name_of(relation_names, c.relation)); }},
    {"pass_figures", figures_text, figures_json},
    {"two_speeds", [](const PairCell &c) { return std::string(yes_no(c.two_speeds)); },
     [](const PairCell &c) { return json(c.two_speeds); }},
    {"min_cycles", [](const PairCell &c) { return printed("%.0f", min_cycles_of(c)); },
     [](const PairCell &c) { return json(min_cycles_of(c)); }},
    {"round_trips_per_sample",
     [](const PairCell &c) { return std::to_string(c.round_trips_per_sample); },
     [](const PairCell &c) { return json(c.round_trips_per_sample); }},
    {"core_mhz", [](const PairCell &c) { return printed("%.1f", core_mhz_of(c)); },
     [](const PairCell &c) { return json(core_mhz_of(c)); }},
};

std::string interrupted_line(const SweepRecord &record) {
    std::size_t done = 0;
    for (const PairCell &c : record.pairs) done += c.passes.size();
    return "# interrupted: " + std::to_string(done) + " of " +
           std::to_string(record.planned_pairs) + " pair rounds measured\n";
}

void write_pair_table(std::ostream &out, const SweepRecord &record) {
    std::map<CpuPair, double> ns;
    for (const PairCell &c : record.pairs)
        if (!c.passes.empty()) ns[c.cpus] = c.ns;
    out << clock_line(record.used_mhz) << "Memory talvoren core to core (ns)\n\t";
    for (int cpu : record.pair_cpus) out << cpu << "\t";
    out << "\n";
    for (std::size_t i = 0; i < record.pair_cpus.size(); ++i) {
        const int b = record.pair_cpus[i];
        out << b << "\t";
        for (std::size_t j = 0; j < i; ++j) {
            const int a = record.pair_cpus[j];
            auto it = ns.find({std::min(a, b), std::max(a, b)});
            out << (it == ns.end() ? std::string("") : printed("%.1f", it->second))
                << "\t";
        }
        out << "\n";
    }
}

void write_pair_csv(std::ostream &out, const SweepRecord &record,
                    const std::string &conditions) {
    std::vector<std::string> names;
    for (const PairColumn &col : columns) names.push_back(col.name);
    const PairFindings &f = record.pair_findings;
    out << joined(names, ',') << "\n"
        << conditions << "# cpus_move: " << yes_no(f.cpus_move()) << "\n"
        << "# moved_pairs: " << f.two_speeds.size() << "\n"
        << "# contradictions: " << f.contradictions << "\n";
    for (const PairCell &c : record.pairs) {
        if (c.passes.empty()) continue;
        std::vector<std::string> fields;
        for (const PairColumn &col : columns) fields.push_back(col.text(c));
        out << joined(fields, ',') << "\n";
    }
}

}  // namespace

void write_pair_record(std::ostream &out, const SweepRecord &record,
                       const std::string &conditions) {
    if (record.settings.format == Format::table) write_pair_table(out, record);
    if (record.settings.format == Format::csv) write_pair_csv(out, record, conditions);
    if (record.interrupted) out << interrupted_line(record);
}

namespace {

json pairs_list(const std::vector<CpuPair> &pairs) {
    json list = json::array();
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
        const Pu &pu = by_cpu[cpu];
        json siblings = json::array();
        for (const Pu &other : record.machine.pus)
            if (other.core == pu.core && other.cpu != cpu) siblings.push_back(other.cpu);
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
        if (c.passes.empty()) continue;
        json pair = json::object();
        for (const PairColumn &col : columns) pair[col.name] = col.value(c);
        pairs.push_back(pair);
    }
    return {{"pairs", pairs},
            {"pair_cpus", cpu_places(record)},
            {"pair_findings", findings_json(record.pair_findings)}};
}

std::string pairs_moved_line(const SweepRecord &record) {
    const PairFindings &f = record.pair_findings;
    if (!f.cpus_move()) return "";
    return std::to_string(f.two_speeds.size()) + " of " +
           std::to_string(record.pairs.size()) +
           " pairs read at two speeds and " + std::to_string(f.contradictions) +
           " triples contradict each other: the host moves these CPUs, so "
           "the matrix is no topology";
}
