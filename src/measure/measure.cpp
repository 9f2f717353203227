// The per-cell measurement and its arithmetic, shared by talvoren and
// talvoren-sweep, and the core's own clock.
#include "measure/measure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "arch/arch.h"
#include "toolkit/sampler.h"

namespace {

// The rate read from the system (/proc/cpuinfo) is kept when it agrees
// with the counter's measured rate within 1 %: it is the rate the table
// has always used and printed, and within 1 % both name the same clock,
// the measured one only adding the noise of its 100 ms bracket. Beyond
// 1 % they are different clocks (the read one can follow power
// management, the counter does not), and counter cycles only turn into
// time right at the counter's own rate.
constexpr double rate_agreement = 0.01;

// The core-clock chain: this many blocks of dependent one-cycle additions
// per call, timed like any operation, so its count is the chain's length
// in core cycles and its duration in counter cycles.
constexpr int chain_blocks = 200;

// noipa: called through a pointer by the harness; must stay as written.
__attribute__((noipa)) int dependent_chain(int blocks, int) {
    std::uint64_t x = 1;
    for (int i = 0; i < blocks; ++i) x = chain_block(x);
    return static_cast<int>(x);
}

// Successive readings for the counter's resolution: its step is the least
// of a thousand (as a clock-granularity check takes the least of many),
// its pair cost their median; a few milliseconds at the start of a run.
constexpr int resolution_readings = 1000;

// The limit of the measurement under way, and when it began: fcyc2 asks
// through a plain function after each sample.
const CellLimit *active_limit = nullptr;
double limit_start_seconds = 0;

int past_limit() {
    return active_limit->now_seconds() - limit_start_seconds >=
           active_limit->seconds;
}

// The operation a lengthened sample repeats, and how often: fcyc2 calls a
// plain function.
measured_op repeated_op = nullptr;
int repeated_calls = 1;

int repeated(int first, int second) {
    int sum = 0;
    for (int i = 0; i < repeated_calls; ++i) sum += repeated_op(first, second);
    return sum;
}

// Enough calls to time one whatever it does (an operation a stop made
// return at once is never long enough).
constexpr int max_calls_per_sample = 1 << 20;

// Counter cycles of calls calls of op, the faster of two tries: an
// interruption (or an emulator translating the code on its first run)
// lengthens one.
double cycles_of_calls(measured_op op, int first, int second, int calls) {
    std::uint64_t fastest = ~std::uint64_t{0};
    for (int t = 0; t < 2; ++t) {
        const std::uint64_t start = counter_read();
        for (int i = 0; i < calls; ++i) op(first, second);
        fastest = std::min(fastest, counter_read() - start);
    }
    return static_cast<double>(fastest);
}

// The calls a sample makes to last min_sample_cycles: the fewest of 1, 2,
// 4, ... that do (the first, untimed call has warmed the working set
// already).
int calls_per_sample(measured_op op, int first, int second,
                     double min_sample_cycles) {
    int calls = 1;
    while (min_sample_cycles > 0 && calls < max_calls_per_sample &&
           cycles_of_calls(op, first, second, calls) < min_sample_cycles)
        calls *= 2;
    return calls;
}

// The minimum of samples, bounded in time when a limit is given. The same
// sampler either way: the fastest-of-samples rule and its convergence do
// not depend on who read the counter.
double sampled_min_cycles(measured_op op, int first, int second,
                          const CellLimit *limit, double (*own_count)()) {
    if (!limit && !own_count) return fcyc2(op, first, second, 0);
    active_limit = limit;
    double cycles = fcyc2_sampled(op, first, second, own_count,
                                  limit ? past_limit : nullptr);
    active_limit = nullptr;
    return cycles;
}

}  // namespace

double steady_seconds() {
    return std::chrono::duration<double>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Measurement measure(measured_op op, int first, int second,
                    bool (*stopped)(), const CellLimit *limit,
                    double (*own_count)(), double min_sample_cycles) {
    const Measurement cut{.cut_short = true};
    if (stopped && stopped()) return cut;
    // The limit counts from here: the untimed call is the cell's time too.
    if (limit) limit_start_seconds = limit->now_seconds();
    // One untimed call first, as the table always made: with fcyc2's own
    // untimed call before every sample, even the first sample comes after
    // two reads of the working set, so it does not pay for caches, TLB and
    // prefetchers still holding the previous cell's working set.
    op(first, second);
    Measurement m;
    if (!own_count)
        m.calls_per_sample =
            calls_per_sample(op, first, second, min_sample_cycles);
    if (m.calls_per_sample > 1) {
        repeated_op = op;
        repeated_calls = m.calls_per_sample;
        op = repeated;
    }
    m.min_cycles = sampled_min_cycles(op, first, second, limit, own_count) /
                   m.calls_per_sample;
    m.samples = samplecount;
    m.converged = has_converged(fcyc2_best_count, fcyc2_tolerance,
                                fcyc2_max_samples) > 0;
    // A stop during any sample leaves samples of nothing, and their
    // minimum is what a figure would be built on: the whole goes.
    if (stopped && stopped()) return cut;
    return m;
}

double credited_mb_s(double bytes, double cycles, double rate_mhz) {
    return bytes / (cycles / rate_mhz);
}

double table_rate_mhz(double read_mhz, double counter_mhz) {
    if (!(counter_mhz > 0.0 && std::isfinite(counter_mhz))) return read_mhz;
    // A read rate that is no positive finite number agrees with nothing.
    if (!(read_mhz > 0.0 && std::isfinite(read_mhz))) return counter_mhz;
    if (std::fabs(read_mhz - counter_mhz) > rate_agreement * counter_mhz)
        return counter_mhz;
    return read_mhz;
}

CounterResolution measure_counter_resolution() {
    CounterResolution r;
    std::vector<double> pairs;
    double step = std::numeric_limits<double>::infinity();
    for (int k = 0; k < resolution_readings; ++k) {
        const std::uint64_t first = counter_read();
        std::uint64_t next = counter_read();
        pairs.push_back(static_cast<double>(next - first));
        // Read on until the counter moves: the least it moves by between
        // successive readings is its step.
        while (next == first) next = counter_read();
        step = std::min(step, static_cast<double>(next - first));
    }
    std::sort(pairs.begin(), pairs.end());
    r.step_cycles = step;
    r.pair_cycles = pairs[pairs.size() / 2];
    return r;
}

double resolution_cycles(const CounterResolution &r) {
    return std::max(r.step_cycles, r.pair_cycles);
}

bool counter_is_coarse(const CounterResolution &r) {
    return r.pair_cycles < r.step_cycles;
}

double core_mhz_from_chain(double chain_cycles, double counter_mhz,
                           double counter_cycles) {
    return chain_cycles * counter_mhz / counter_cycles;
}

double measure_core_mhz(double counter_mhz) {
    double cycles = fcyc2(dependent_chain, chain_blocks, 0, 0);
    return core_mhz_from_chain(
        static_cast<double>(chain_block_adds) * chain_blocks, counter_mhz,
        cycles);
}
