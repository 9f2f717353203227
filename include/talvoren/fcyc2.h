/* Minimum-of-samples measurement: times an operation again and again and
 * returns its smallest cycle count once the smallest samples agree. */
#ifndef TALVOREN_FCYC2_H
#define TALVOREN_FCYC2_H

#ifdef __cplusplus
extern "C" {
#endif

/* The operation to time: called as op(first, second); its result is
 * ignored (return anything, it only keeps the work from being dropped). */
typedef int (*measured_op)(int first, int second);

/* Every sample of the current measurement in order of arrival, and how
 * many there are. samples holds best_count + max_samples entries; once it
 * is full, further samples still count towards the minimum but are not
 * recorded here and samplecount stops growing. */
extern double *samples;
extern int samplecount;

/* Smallest cycle count of one call of op(first, second): fcyc2_full with
 * best_count 3, tolerance 0.01, max_samples 500, no compensation. */
double fcyc2(measured_op op, int first, int second, int use_clear);

/* Smallest cycle count of one call of op(first, second). Each sample runs
 * op once untimed, then once timed; stops when the best_count smallest
 * samples lie within tolerance (relative) of the smallest, or after
 * max_samples samples. use_clear != 0 walks a cache-sized buffer before
 * each sample; compensate != 0 uses the compensated counter. */
double fcyc2_full(measured_op op, int first, int second, int use_clear,
                  int best_count, double tolerance, int max_samples,
                  int compensate);

/* Records one sample, in cycles, in the current measurement. Without a
 * measurement started by fcyc2 or fcyc2_full it does nothing. */
void add_sample(double value, int best_count);

/* Smallest sample of the current measurement, in cycles; 0.0 before any. */
double get_min(void);

/* Relative spread of the best_count smallest samples; 1000.0 while fewer
 * than best_count have been taken. */
double fcyc2_err(int best_count);

/* fcyc2_err(best_count) by its short name, defined here so that the library
 * exports no symbol named err: a program that uses err(3) and links the
 * toolkit keeps the C library's, and a file that includes both <err.h> and
 * this header does not compile. */
static inline double err(int best_count) { return fcyc2_err(best_count); }

/* samplecount when the best_count smallest samples agree within
 * tolerance, -1 once max_samples samples are taken, else 0. */
int has_converged(int best_count, double tolerance, int max_samples);

/* The time-of-day flavour, for machines whose cycle counter cannot be
 * trusted: counts are microseconds of the time of day times a clock rate
 * in MHz that the first use in a process measures by sleeping ten seconds.
 * Resolution: one microsecond. */

/* Opens an interval; the first call of a process first sleeps ten seconds
 * to measure the clock rate. */
void start_counter_tod(void);

/* Cycle-equivalents since the last start_counter_tod(): whole microseconds
 * times the measured clock rate. */
double get_counter_tod(void);

/* Opens a compensated interval; the first call calibrates quietly. */
void start_comp_counter_tod(void);

/* Cycle-equivalents since start_comp_counter_tod(), less an estimate for
 * every clock tick of user CPU time that passed in the interval. */
double get_comp_counter_tod(void);

/* Smallest count, in cycle-equivalents, of one call of op(first, second),
 * with op called once per sample (no untimed call); otherwise as
 * fcyc2_full. */
double fcyc2_full_tod(measured_op op, int first, int second, int use_clear,
                      int best_count, double tolerance, int max_samples,
                      int compensate);

/* fcyc2_full_tod with best_count 3, tolerance 0.01, max_samples 20, no
 * compensation. */
double fcyc2_tod(measured_op op, int first, int second, int use_clear);

#ifdef __cplusplus
}
#endif

#endif
