// Internals of the timing toolkit that tests reach without the counter,
// /proc or a sleep. Not installed.
#ifndef TALVOREN_TIMING_INTERNAL_H
#define TALVOREN_TIMING_INTERNAL_H

#include <cstddef>

extern "C" {

// Cycles from a start reading to an end reading, each given as two 32-bit
// halves of the counter.
double counter_diff_cycles(unsigned start_hi, unsigned start_lo,
                           unsigned end_hi, unsigned end_lo);

// core_mhz() reading the given file instead of /proc/cpuinfo.
double core_mhz_path(const char *path, int verbose);

// The clock unit's calibrated cycles per clock tick; 0.0 before calibration.
double clock_cyc_per_tick(void);

// Starts a measurement: a fresh, zeroed sampler for best_count retained and
// best_count + max_samples recorded samples. Exits with a message on
// standard error when memory runs out.
void init_sampler(int best_count, int max_samples);

// The retained (smallest, ascending) samples and how many fit; null and 0
// before the first measurement.
const double *sampler_values(void);
int sampler_values_len(void);
}

#endif
