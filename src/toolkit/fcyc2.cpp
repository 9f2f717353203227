// fcyc2: times an operation again and again, with the cycle counter or with
// the time of day, and returns the smallest count once the smallest few
// samples agree.
#include "talvoren/fcyc2.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <sys/time.h>
#include <time.h>

#include "talvoren/clock.h"
#include "toolkit/internal.h"

double *samples = nullptr;
int samplecount = 0;

namespace {

constexpr int default_best_count = fcyc2_best_count;
constexpr double default_tolerance = fcyc2_tolerance;
constexpr int default_max_samples = fcyc2_max_samples;
constexpr int default_max_samples_tod = 20;
constexpr double spread_before_enough = 1000.0;
constexpr double us_per_second = 1000000.0;

// The time-of-day flavour's clock rate: one quiet sleep of this length.
constexpr int tod_rate_sleep_seconds = 10;

// clear: walks indices 0, 8, 16, ... below this bound, one int per step,
// reading a buffer larger than the first-level data cache.
constexpr int clear_elems = 131072;
constexpr int clear_step_elems = 8;

double *values = nullptr;
int values_len = 0;   // best_count of the current measurement
int samples_len = 0;  // best_count + max_samples of the current measurement
int sink = 0;
int clear_buffer[clear_elems];
long long walks = 0;

// Time-of-day flavour; separate from the clock unit's counter state.
double Mhz = 0.0;
timeval tstart = {0, 0};
double cyc_per_tick = 0.0;
long long start_tick = 0;

void callibrate(int verbose) {
    calibrate_cyc_per_tick(start_counter_tod, get_counter_tod, user_cpu_ticks,
                           &cyc_per_tick, verbose);
}

// The time of day in whole seconds and microseconds, from a clock that is
// never stepped: the wall clock can be set back mid-interval, which would
// make a count wrong or negative.
timeval tod_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    timeval tv;
    tv.tv_sec = ts.tv_sec;
    tv.tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
    return tv;
}

double *zeroed_or_exit(std::size_t count) {
    // calloc(0) may return null; one element keeps "no memory" unambiguous.
    void *p = std::calloc(count > 0 ? count : 1, sizeof(double));
    if (!p) {
        std::fprintf(stderr, "fcyc2: out of memory for %zu samples\n", count);
        std::exit(EXIT_FAILURE);
    }
    return static_cast<double *>(p);
}

// Retained entries a call may touch: never more than were allocated.
int retained(int best_count) {
    return best_count < values_len ? best_count : values_len;
}

void clear() {
    // Written once so the walk reads real, distinct memory: untouched
    // zero pages would all map to one physical page and evict nothing.
    // Alternating +1 and -1 along the walk keep the sum from growing.
    static bool filled = false;
    if (!filled)
        for (int i = 0; i < clear_elems; ++i)
            clear_buffer[i] = (i / clear_step_elems) % 2 ? -1 : 1;
    filled = true;
    int x = sink;
    for (int i = 0; i < clear_elems; i += clear_step_elems)
        x += clear_buffer[i];
    sink = x;
    walks += 1;
}

// One measurement: per sample, an optional cache walk, an optional untimed
// call, then one call between start() and get(); until the best_count
// smallest agree within tolerance or max_samples are taken, or, with
// enough given, once best_count samples are taken and enough() says so.
// call() is the operation with its arguments or its context bound; it
// inlines, so the timed call is the operation's own.
template <class Call, class Start, class Get, class Enough>
double sample_loop(const Call &call, int use_clear, int warm_up,
                   int best_count, double tolerance, int max_samples,
                   const Start &start, const Get &get, const Enough &enough) {
    init_sampler(best_count, max_samples);
    do {
        if (use_clear) clear();
        if (warm_up) call();
        // Nothing but the call between starting and reading the counter.
        start();
        call();
        double count = get();
        add_sample(count, best_count);
    } while (!has_converged(best_count, tolerance, max_samples) &&
             samplecount < max_samples &&
             !(samplecount >= best_count && enough()));
    return get_min();
}

// The plain operation of the C interface, its two arguments bound.
struct BoundOp {
    measured_op op;
    int first, second;
    int operator()() const { return op(first, second); }
};

// No early end: fcyc2's own rule alone.
int never_enough() { return 0; }

double sample_plain(measured_op op, int first, int second, int use_clear,
                    int warm_up, int best_count, double tolerance,
                    int max_samples, void (*start)(void), double (*get)(void)) {
    return sample_loop(BoundOp{op, first, second}, use_clear, warm_up,
                       best_count, tolerance, max_samples, start, get,
                       never_enough);
}

// The start of a sample whose operation times itself: nothing to open.
void no_start() {}

}  // namespace

extern "C" {

void init_sampler(int best_count, int max_samples) {
    std::size_t keep = best_count > 0 ? static_cast<std::size_t>(best_count) : 0;
    std::size_t most =
        max_samples > 0 ? static_cast<std::size_t>(max_samples) : 0;
    std::free(values);
    values = zeroed_or_exit(keep);
    values_len = static_cast<int>(keep);
    std::free(samples);
    samples = zeroed_or_exit(keep + most);
    samples_len = static_cast<int>(
        std::min(keep + most, static_cast<std::size_t>(INT_MAX)));
    samplecount = 0;
}

const double *sampler_values(void) { return values; }
long long clear_walks(void) { return walks; }
int sampler_values_len(void) { return values_len; }

void add_sample(double value, int best_count) {
    if (!samples) return;
    int k = retained(best_count);
    int pos = 0;
    if (k < 1) {
        // No retained entries: record the sample only.
    } else if (samplecount < k) {
        pos = samplecount;
        values[pos] = value;
    } else if (value < values[k - 1]) {
        pos = k - 1;
        values[pos] = value;
    }
    if (samplecount < samples_len) samples[samplecount++] = value;
    while (pos > 0 && values[pos - 1] > values[pos]) {
        double t = values[pos - 1];
        values[pos - 1] = values[pos];
        values[pos] = t;
        pos -= 1;
    }
}

double get_min(void) { return values_len > 0 ? values[0] : 0.0; }

double fcyc2_err(int best_count) {
    int k = retained(best_count);
    if (samplecount < best_count || k < 1) return spread_before_enough;
    return (values[k - 1] - values[0]) / values[0];
}

int has_converged(int best_count, double tolerance, int max_samples) {
    int k = retained(best_count);
    if (k >= 1 && samplecount >= best_count &&
        values[k - 1] <= (1 + tolerance) * values[0])
        return samplecount;
    if (samplecount >= max_samples) return -1;
    return 0;
}

double fcyc2_full(measured_op op, int first, int second, int use_clear,
                  int best_count, double tolerance, int max_samples,
                  int compensate) {
    // The untimed call brings the operation's code and data into cache,
    // so the timed call measures the operation, not a cold start.
    const int warm_up = 1;
    return sample_plain(op, first, second, use_clear, warm_up, best_count,
                        tolerance, max_samples,
                        compensate ? start_comp_counter : start_counter,
                        compensate ? get_comp_counter : get_counter);
}

double fcyc2(measured_op op, int first, int second, int use_clear) {
    return fcyc2_full(op, first, second, use_clear, default_best_count,
                      default_tolerance, default_max_samples, 0);
}

double fcyc2_sampled(measured_op op, int first, int second,
                     double (*count)(void), int (*enough)(void)) {
    const int warm_up = 1;
    return sample_loop(BoundOp{op, first, second}, 0, warm_up,
                       default_best_count, default_tolerance,
                       default_max_samples, count ? no_start : start_counter,
                       count ? count : get_counter,
                       enough ? enough : never_enough);
}

double tod_diff_us(long long start_s, long long start_us, long long end_s,
                   long long end_us) {
    // A negative microsecond difference is made up by the seconds.
    return static_cast<double>(end_us - start_us) +
           us_per_second * static_cast<double>(end_s - start_s);
}

double tod_mhz(void) { return Mhz; }
double tod_cyc_per_tick(void) { return cyc_per_tick; }

void start_counter_tod(void) {
    // The rate is measured before the start is taken, never inside it.
    if (Mhz == 0.0) Mhz = mhz_full(0, tod_rate_sleep_seconds);
    tstart = tod_now();
}

double get_counter_tod(void) {
    timeval now = tod_now();
    return tod_diff_us(tstart.tv_sec, tstart.tv_usec, now.tv_sec,
                       now.tv_usec) *
           Mhz;
}

void start_comp_counter_tod(void) {
    if (cyc_per_tick == 0.0) callibrate(0);
    start_tick = user_cpu_ticks();
    start_counter_tod();
}

double get_comp_counter_tod(void) {
    double count = get_counter_tod();
    // Ticks read after the count, so no tick in the interval is missed.
    return compensated_cycles(count, user_cpu_ticks() - start_tick,
                              cyc_per_tick);
}

double fcyc2_full_tod(measured_op op, int first, int second, int use_clear,
                      int best_count, double tolerance, int max_samples,
                      int compensate) {
    // No untimed call: at a microsecond's resolution the operation is long
    // enough that a warm-up call would only double the cost.
    const int warm_up = 0;
    return sample_plain(op, first, second, use_clear, warm_up, best_count,
                        tolerance, max_samples,
                        compensate ? start_comp_counter_tod : start_counter_tod,
                        compensate ? get_comp_counter_tod : get_counter_tod);
}

double fcyc2_tod(measured_op op, int first, int second, int use_clear) {
    return fcyc2_full_tod(op, first, second, use_clear, default_best_count,
                          default_tolerance, default_max_samples_tod, 0);
}

}  // extern "C"

double fcyc2_sampled_calls(const SampledCalls &calls) {
    const int warm_up = calls.warm_each_sample ? 1 : 0;
    void *context = calls.context;
    auto call = [&calls, context] { return calls.call(context); };
    auto enough = [&calls, context] {
        return calls.enough && calls.enough(context);
    };
    // The counter read straight after the call, no choice between them.
    if (!calls.count)
        return sample_loop(call, 0, warm_up, default_best_count,
                           default_tolerance, default_max_samples,
                           start_counter, get_counter, enough);
    auto own_count = [&calls, context] { return calls.count(context); };
    return sample_loop(call, 0, warm_up, default_best_count,
                       default_tolerance, default_max_samples, no_start,
                       own_count, enough);
}
