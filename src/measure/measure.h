// The measurement path that both programs share: one untimed read, then
// the minimum of samples; the crediting arithmetic; the clock rate the
// counts are turned into time with; the core's own clock.
#ifndef TALVOREN_MEASURE_MEASURE_H
#define TALVOREN_MEASURE_MEASURE_H

#include <cstdint>

#include "arch/arch.h"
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

// The counter steps a sample must last so that one step is under 1 % of
// it. A counter of 25 to 100 MHz (many ARM servers') steps every 10 to
// 40 ns: a 16 KiB read from L1 is a few steps.
constexpr double min_sample_counter_steps = 100;

// The counter's step in counter cycles, as read reads it: the smallest
// advance between two reads where some reads see no advance at all (the
// counter steps less often than it can be read: qemu's advances 62.5 a
// microsecond, an ARMv8.6 timer may add 20 at 50 MHz); 1 where every read
// sees it advance, as x86-64's time-stamp counter, whose advance between
// two reads is their cost, not its step.
double counter_step_cycles(std::uint64_t (*read)() = counter_read);

// A step of this or longer makes a counter coarse: against a core cycle
// of well under 1 ns. x86-64's time-stamp counter steps every core-rate
// cycle, ARM's generic timer every nanosecond from ARMv8.6 on at best.
constexpr double coarse_counter_step_ns = 2;

// Whether a counter at counter_mhz stepping step_cycles at a time is
// coarse.
bool counter_is_coarse(double step_cycles, double counter_mhz);

// A bound on one measurement's time: it stops sampling once seconds have
// passed since it began, by now_seconds (any steady clock in seconds), and
// it has at least fcyc2's best-count samples; such a measurement has not
// converged.
struct CellLimit {
    double seconds = 0;
    double (*now_seconds)() = nullptr;
};

// One untimed call to bring the working set into whatever cache holds it,
// then fcyc2's minimum of samples with its defaults. stopped, when given,
// says whether a stop has come that makes op return without its work; a
// measurement it has touched at any time is cut short and carries nothing
// else, and one that is stopped before it starts never calls op. limit,
// when given, bounds its time; without it, fcyc2 alone decides when to
// stop, as it does for the table. own_count, when given, is each sample's
// count instead of the counter around the call, read after it: for an
// operation that times its own work. min_sample_cycles, when positive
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

// Core clock in MHz from a chain of chain_cycles dependent additions that
// took counter_cycles counter cycles with the counter at counter_mhz.
double core_mhz_from_chain(double chain_cycles, double counter_mhz,
                           double counter_cycles);

// The core's effective clock rate in MHz now, measured with a dependent
// chain against the counter running at counter_mhz.
double measure_core_mhz(double counter_mhz);

#endif
