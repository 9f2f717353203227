// talvoren-sweep: the throughput surface for any working sets, strides and
// thread counts, measured with talvoren's kernel and measurement path, and
// written as a table, CSV or JSON.
#include <string>

#include "sweep/schedule/estimate.h"
#include "sweep/schedule/load_run.h"
#include "sweep/schedule/pair_run.h"
#include "sweep/cli/options.h"
#include "sweep/schedule/plan.h"
#include "sweep/report/complaint.h"
#include "sweep/model/record.h"
#include "sweep/schedule/run.h"
#include "sweep/machine/stop_signals.h"

namespace {

// The run the options ask for: a matrix of CPU pairs, latency under load,
// or surfaces.
std::string run_chosen(const Plan &plan, const SweepOptions &options,
                       SweepRecord *record) {
    if (plan.kernels.front()->pairs)
        return run_pairs(plan.topology, options, record);
    if (!options.latency.load_threads.empty())
        return run_load(plan, options, record);
    return run_sweep(plan, options, record);
}

}  // namespace

int main(int argc, char **argv) {
    // From the first line: a signal at any time still ends the run whole.
    catch_stop_signals();
    SweepOptions options;
    int status = parse_sweep_options(argc, argv, &options);
    if (status >= 0) return status;
    SweepRecord record;
    Plan plan;
    status = plan_sweep(&options, &record, &plan);
    if (status >= 0) return status;
    if (options.check != CheckOptions::none) return exit_ok;
    if (options.dry_run) return print_plan(plan, options, record.machine);
    start_record(&record, options);
    std::string problem = run_chosen(plan, options, &record);
    return finish_run(&record, plan.output, problem, stop_signal_caught());
}
