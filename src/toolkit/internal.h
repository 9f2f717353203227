// Internals of the timing toolkit that tests reach without the counter,
// /proc or a sleep: for tests only, never included by production code
// (which uses toolkit/sampler.h). Not installed.
#ifndef TALVOREN_TOOLKIT_INTERNAL_H
#define TALVOREN_TOOLKIT_INTERNAL_H

#include <cstddef>

#include "talvoren/fcyc2.h"
#include "toolkit/sampler.h"

extern "C" {

// Cycles from a start reading to an end reading, each given as two 32-bit
// halves of the counter.
double counter_diff_cycles(unsigned start_hi, unsigned start_lo,
                           unsigned end_hi, unsigned end_lo);

// core_mhz() reading the given file instead of /proc/cpuinfo.
double core_mhz_path(const char *path, int verbose);

// User CPU time of the process in clock ticks.
long long user_cpu_ticks(void);

// Estimates the cycles that one clock tick of user CPU time adds to an
// interval: polls get() until 1000 cycles passed, and at each of 100
// advances of ticks() (user CPU time in clock ticks) keeps the smallest
// per-tick figure above 3000 in *cyc_per_tick (left as it was when none
// is). verbose != 0 prints the figure on standard output.
void calibrate_cyc_per_tick(void (*start)(void), double (*get)(void),
                            long long (*ticks)(void), double *cyc_per_tick,
                            int verbose);

// A compensated count: count cycles less cyc_per_tick for each of ticks
// clock ticks of user CPU time in the interval.
double compensated_cycles(double count, long long ticks, double cyc_per_tick);

// The clock unit's calibrated cycles per clock tick; 0.0 before calibration.
double clock_cyc_per_tick(void);

// Starts a measurement: a fresh, zeroed sampler for best_count retained and
// best_count + max_samples recorded samples. Exits with a message on
// standard error when memory runs out.
void init_sampler(int best_count, int max_samples);

// Microseconds from one time of day to another, each given as whole seconds
// and microseconds.
double tod_diff_us(long long start_s, long long start_us, long long end_s,
                   long long end_us);

// The time-of-day flavour's clock rate in MHz and cycles per clock tick;
// 0.0 until measured.
double tod_mhz(void);
double tod_cyc_per_tick(void);

// How many times the cache walk before a sample has run in this process.
long long clear_walks(void);

// The retained (smallest, ascending) samples and how many fit; null and 0
// before the first measurement.
const double *sampler_values(void);
int sampler_values_len(void);
}

#endif
