/* Cycle counter and clock rate: intervals in time-stamp-counter cycles,
 * the clock rate in MHz, and a counter compensated for clock-tick work. */
#ifndef TALVOREN_CLOCK_H
#define TALVOREN_CLOCK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Clock rate in GHz found by the last core_mhz(); 1.0 after its fallback. */
extern double cpu_ghz;

/* Reads the time-stamp counter: upper 32 bits to *hi, lower 32 bits to *lo. */
void access_counter(unsigned *hi, unsigned *lo);

/* Opens an interval at the current counter value. */
void start_counter(void);

/* Cycles since the last start_counter(); never negative. */
double get_counter(void);

/* Runs two start_counter()/get_counter() pairs; returns the second count,
 * in cycles: the cost of one empty interval. */
double ovhd(void);

/* Clock rate in MHz from the first "cpu MHz" line of /proc/cpuinfo; 1000.0
 * with a message on standard error when it cannot be read. Where the
 * counter states its own rate (aarch64's generic timer), that rate, which
 * is exact. verbose != 0 prints the rate in GHz on standard output. */
double core_mhz(int verbose);

/* Same as core_mhz(verbose). */
double mhz(int verbose);

/* Clock rate in MHz: counter cycles across a sleep of sleep_seconds
 * seconds. verbose != 0 prints it on standard output. */
double mhz_full(int verbose, int sleep_seconds);

/* Rate of the time-stamp counter in MHz, measured against the system's
 * monotonic clock over about a tenth of a second. */
double tsc_mhz(void);

/* Opens a compensated interval; the first call calibrates for about a
 * second of CPU time and prints the cycles-per-tick figure on stdout. */
void start_comp_counter(void);

/* Cycles since start_comp_counter(), less an estimate for every clock tick
 * of user CPU time that passed in the interval. */
double get_comp_counter(void);

#ifdef __cplusplus
}
#endif

#endif
