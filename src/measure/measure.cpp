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

// One measurement under way: the work, its bound and when it began, the
// context fcyc2 hands back to each of its calls.
struct Sampling {
    const MeasuredWork &work;
    const CellLimit *limit;
    double start_seconds;
};

int call_work(void *s) {
    const MeasuredWork &w = static_cast<Sampling *>(s)->work;
    return w.call(w.context);
}

double work_count(void *s) {
    const MeasuredWork &w = static_cast<Sampling *>(s)->work;
    return w.own_count(w.context);
}

int past_limit(void *s) {
    const Sampling &m = *static_cast<Sampling *>(s);
    return m.limit->now_seconds() - m.start_seconds >= m.limit->seconds;
}

// The minimum of samples, bounded in time when a limit is given. The same
// sampler either way: the fastest-of-samples rule and its convergence do
// not depend on who read the counter.
double sampled_min_cycles(Sampling &sampling) {
    const MeasuredWork &w = sampling.work;
    SampledCalls calls{w.call, nullptr, sampling.limit ? past_limit : nullptr,
                       w.context, w.warm_each_sample};
    // The work's own call is the timed one; only the hooks that need the
    // bound go through the sampling.
    if (calls.enough || w.own_count) {
        calls.call = call_work;
        calls.context = &sampling;
        if (w.own_count) calls.count = work_count;
    }
    return fcyc2_sampled_calls(calls);
}

// The plain C operation of the table and the toolkit's callers, its
// arguments bound, and the calls a sample makes of it.
struct PlainWork {
    measured_op op;
    int first, second;
    int calls;
    bool (*stopped)();
    double (*own_count)();
};

int call_plain(void *w) {
    const PlainWork &p = *static_cast<PlainWork *>(w);
    int sum = 0;
    for (int i = 0; i < p.calls; ++i) sum += p.op(p.first, p.second);
    return sum;
}

bool plain_stopped(void *w) { return static_cast<PlainWork *>(w)->stopped(); }

double plain_count(void *w) { return static_cast<PlainWork *>(w)->own_count(); }

// A measurement: nothing when stopped before it starts; sample(&m) makes
// the untimed call and fills m's minimum of the samples after it and its
// calls per sample. One untimed call first, as the table always made:
// with fcyc2's own untimed call before every sample, even the first
// sample comes after two reads of the working set, so it does not pay for
// caches, TLB and prefetchers still holding the previous cell's working
// set.
template <class Stopped, class Sample>
Measurement measured(const Stopped &stopped, const Sample &sample) {
    const Measurement cut{.cut_short = true};
    if (stopped()) return cut;
    Measurement m;
    sample(m);
    m.samples = samplecount;
    m.converged = has_converged(fcyc2_best_count, fcyc2_tolerance,
                                fcyc2_max_samples) > 0;
    // A stop during any sample leaves samples of nothing, and their
    // minimum is what a figure would be built on: the whole goes.
    if (stopped()) return cut;
    return m;
}

}  // namespace

double steady_seconds() {
    return std::chrono::duration<double>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Measurement measure(const MeasuredWork &work, const CellLimit *limit) {
    auto stopped = [&work] {
        return work.stopped && work.stopped(work.context);
    };
    return measured(stopped, [&work, limit](Measurement &m) {
        // The limit counts from here: the untimed call is the cell's time
        // too.
        Sampling sampling{work, limit, limit ? limit->now_seconds() : 0};
        work.call(work.context);
        m.min_cycles = sampled_min_cycles(sampling);
    });
}

Measurement measure(measured_op op, int first, int second,
                    bool (*stopped)(), const CellLimit *limit,
                    double (*own_count)(), double min_sample_cycles) {
    PlainWork plain{op, first, second, 1, stopped, own_count};
    const MeasuredWork work{call_plain, &plain,
                            stopped ? plain_stopped : nullptr,
                            own_count ? plain_count : nullptr};
    auto was_stopped = [stopped] { return stopped && stopped(); };
    return measured(was_stopped, [&](Measurement &m) {
        Sampling sampling{work, limit, limit ? limit->now_seconds() : 0};
        op(first, second);
        if (!own_count)
            plain.calls = calls_per_sample(op, first, second, min_sample_cycles);
        m.calls_per_sample = plain.calls;
        // The table's own measurement: op itself is the timed call.
        if (plain.calls == 1 && !limit && !own_count)
            m.min_cycles = fcyc2(op, first, second, 0);
        else
            m.min_cycles = sampled_min_cycles(sampling) / plain.calls;
    });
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
