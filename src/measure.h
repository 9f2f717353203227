// The read kernel and the measurement path that both programs share: one
// untimed read, then the minimum of samples; the crediting arithmetic; the
// clock rate the counts are turned into time with; the core's own clock.
#ifndef TALVOREN_MEASURE_H
#define TALVOREN_MEASURE_H

#include <cstdint>

#include "talvoren/fcyc2.h"

// The kernel reads signed 64-bit elements: strides and element counts are
// in these, working sets in bytes.
constexpr int elem_bytes = sizeof(std::int64_t);

// Reads elems elements of base at the given stride (in elements) with four
// accumulators, then the remainder one by one; returns the low 32 bits of
// the sum. Never reads base[elems] or beyond.
int read_kernel(const std::int64_t *base, std::int64_t elems,
                std::int64_t stride);

// Element loads read_kernel(base, elems, stride) makes: four per unrolled
// step, then every element after the last step one by one.
std::int64_t kernel_loads(std::int64_t elems, std::int64_t stride);

// One measurement of an operation, as a value.
struct Measurement {
    double min_cycles = 0;   // smallest count of one call, counter cycles
    int samples = 0;         // timed calls
    bool converged = false;  // best samples agreed before the sample limit
    bool cut_short = false;  // a stop came first: no figure of the operation
};

// One untimed call to bring the working set into whatever cache holds it,
// then fcyc2's minimum of samples with its defaults. stopped, when given,
// says whether a stop has come that makes op return without its work; a
// measurement it has touched at any time is cut short and carries nothing
// else, and one that is stopped before it starts never calls op.
Measurement measure(measured_op op, int first, int second,
                    bool (*stopped)() = nullptr);

// MB/s for bytes read in cycles counter cycles at rate_mhz (cycles per
// microsecond): bytes per microsecond.
double credited_mb_s(double bytes, double cycles, double rate_mhz);

// The clock rate to turn counter cycles into time, in MHz: the rate read
// from the system unless it is no positive finite number or differs from
// the counter's measured rate by more than 1 %.
double table_rate_mhz(double read_mhz, double counter_mhz);

// Core clock in MHz from a chain of chain_cycles dependent additions that
// took counter_cycles counter cycles with the counter at counter_mhz.
double core_mhz_from_chain(double chain_cycles, double counter_mhz,
                           double counter_cycles);

// The core's effective clock rate in MHz now, measured with a dependent
// chain against the counter running at counter_mhz.
double measure_core_mhz(double counter_mhz);

#endif
