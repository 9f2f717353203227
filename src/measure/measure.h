// The measurement path that both programs share: one untimed read, then
// the minimum of samples; the crediting arithmetic; the clock rate the
// counts are turned into time with; the core's own clock.
#ifndef TALVOREN_MEASURE_MEASURE_H
#define TALVOREN_MEASURE_MEASURE_H

#include "kernels/read_kernel.h"
#include "talvoren/fcyc2.h"

// One measurement of an operation, as a value.
struct Measurement {
    double min_cycles = 0;   // smallest count of one call, counter cycles
    int samples = 0;         // timed samples
    bool converged = false;  // best samples agreed before the sample limit
    bool cut_short = false;  // a stop came first: no figure of the operation
    int calls_per_sample = 1;  // more where one call was too short to time
};

// A bound on one measurement's time: it stops sampling once seconds have
// passed since it began, by now_seconds (any steady clock in seconds), and
// it has at least fcyc2's best-count samples; such a measurement has not
// converged.
struct CellLimit {
    double seconds = 0;
    double (*now_seconds)() = nullptr;
};

// The work one measurement times, with its context: call is one call of
// it; stopped, when given, says whether a stop has come that makes call
// return without its work; own_count, when given, is each sample's count
// instead of the counter around the call, read after it: for work that
// times itself; warm_each_sample, whether an untimed call comes before
// every sample's timed one (work whose data never leaves the caches it
// runs from, such as a line two threads bounce, has no use for it).
struct MeasuredWork {
    int (*call)(void *context);
    void *context = nullptr;
    bool (*stopped)(void *context) = nullptr;
    double (*own_count)(void *context) = nullptr;
    bool warm_each_sample = true;
};

// One untimed call of the work to bring the working set into whatever
// cache holds it, then fcyc2's minimum of samples with its defaults. A
// measurement a stop has touched at any time is cut short and carries
// nothing else, and one that is stopped before it starts never calls the
// work. limit, when given, bounds its time; without it, fcyc2 alone
// decides when to stop, as it does for the table.
Measurement measure(const MeasuredWork &work, const CellLimit *limit = nullptr);

// The same for a plain operation of the C interface, called op(first,
// second), with its hooks stopped and own_count as the work's; without a
// limit, an own count or more calls a sample the timed call is op itself,
// as the table has always timed it. min_sample_cycles, when positive
// (and without own_count), is the least a sample lasts in counter cycles:
// where one call is shorter, each sample makes as many calls as that takes
// (the count found by timing 1, 2, 4, ... calls) and its count is divided
// by them, so min_cycles is still one call's.
Measurement measure(measured_op op, int first, int second,
                    bool (*stopped)() = nullptr,
                    const CellLimit *limit = nullptr,
                    double (*own_count)() = nullptr,
                    double min_sample_cycles = 0);

// Seconds on the steady clock, for a CellLimit.
double steady_seconds();

// MB/s for bytes read in cycles counter cycles at rate_mhz (cycles per
// microsecond): bytes per microsecond.
double credited_mb_s(double bytes, double cycles, double rate_mhz);

// The clock rate to turn counter cycles into time, in MHz: the rate read
// from the system unless it is no positive finite number or differs from
// the counter's measured rate by more than 1 %.
double table_rate_mhz(double read_mhz, double counter_mhz);

// What the counter can tell apart, in counter cycles: the smallest nonzero
// difference of two successive readings (its step), and the median
// difference of a pair of readings back to back (what one interval's own
// readings cost it).
struct CounterResolution {
    double step_cycles = 0, pair_cycles = 0;
};

// The counter's resolution from successive readings taken now. A
// measurement needs an interval of a hundred times the larger of the two
// for either to stay under 1 % of it.
CounterResolution measure_counter_resolution();

// The larger of a resolution's step and pair: the least interval that is
// one reading's uncertainty.
double resolution_cycles(const CounterResolution &r);

// Whether the counter is coarse: steps less often than it can be read, so
// that a pair of readings back to back mostly sees no step (many ARM
// servers' generic timer at 25 to 100 MHz, a step of 10 to 40 ns; an
// ARMv8.6 timer adding 20 at 50 MHz; qemu's). x86-64's time-stamp counter
// moves at every reading.
bool counter_is_coarse(const CounterResolution &r);

// The resolutions a sample lasts at the least so that one is under 1 %
// of it.
constexpr double min_sample_resolutions = 100;

// Core clock in MHz from a chain of chain_cycles dependent additions that
// took counter_cycles counter cycles with the counter at counter_mhz.
double core_mhz_from_chain(double chain_cycles, double counter_mhz,
                           double counter_cycles);

// The core's effective clock rate in MHz now, measured with a dependent
// chain against the counter running at counter_mhz.
double measure_core_mhz(double counter_mhz);

#endif
