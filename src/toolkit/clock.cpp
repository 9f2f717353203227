// clock: intervals in time-stamp-counter cycles, the clock rate in MHz from
// /proc/cpuinfo (or the counter's own, where it states it) or from a
// sleep, and the tick-compensated counter.
#include "talvoren/clock.h"

#include <sys/times.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "arch/arch.h"
#include "toolkit/internal.h"

double cpu_ghz = 0.0;

namespace {

constexpr const char *cpuinfo_path = "/proc/cpuinfo";
constexpr const char *cpuinfo_key = "cpu MHz";
constexpr const char *cpuinfo_pattern = "cpu MHz\t: %lf";
constexpr const char *cpuinfo_failure =
    "Can't open /proc/cpuinfo to get clock information\n";
constexpr double fallback_mhz = 1000.0;
constexpr double fallback_ghz = 1.0;
constexpr double mhz_per_ghz = 1000.0;
constexpr double us_per_second = 1000000.0;
constexpr int line_buffer_bytes = 512;

// Calibration: poll until this many cycles passed, look at user CPU time,
// and stop after this many advances of it; keep only figures above the floor.
constexpr double calibration_poll_cycles = 1000.0;
constexpr int calibration_tick_events = 100;
constexpr double calibration_floor_cycles = 3000.0;

// Counter rate against the monotonic clock: a bracket of this many readings
// at each end, this far apart.
constexpr int tsc_bracket_tries = 64;
constexpr long tsc_span_ns = 100000000;

unsigned cyc_hi = 0;
unsigned cyc_lo = 0;
double cyc_per_tick = 0.0;
long long start_tick = 0;
char buf[line_buffer_bytes];

void callibrate(int verbose) {
    calibrate_cyc_per_tick(start_counter, get_counter, user_cpu_ticks,
                           &cyc_per_tick, verbose);
}

unsigned long long read_tsc() {
    unsigned hi, lo;
    access_counter(&hi, &lo);
    return (static_cast<unsigned long long>(hi) << 32) | lo;
}

// One monotonic-clock reading with the counter read just before and after
// it; of several tries the tightest bracket wins, so a reading interrupted
// by the scheduler or a hypervisor exit is discarded.
void bracketed_stamp(double *tsc_mid, double *mono_us) {
    unsigned long long best_width = ~0ULL;
    for (int i = 0; i < tsc_bracket_tries; ++i) {
        timespec ts;
        unsigned long long before = read_tsc();
        clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned long long after = read_tsc();
        if (after - before < best_width) {
            best_width = after - before;
            *tsc_mid = static_cast<double>(before) +
                       static_cast<double>(after - before) / 2.0;
            *mono_us = static_cast<double>(ts.tv_sec) * us_per_second +
                       static_cast<double>(ts.tv_nsec) / 1000.0;
        }
    }
}

// Sleeps the whole time even when signals with handlers arrive: the rate is
// computed from the requested duration, so an early wake-up would be a
// wrong rate. An absolute deadline on the monotonic clock loses nothing to
// the rounding of a remaining time.
void sleep_whole_seconds(int seconds) {
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) ==
           EINTR) {
    }
}

}  // namespace

extern "C" {

void access_counter(unsigned *hi, unsigned *lo) {
    // The bare read: no fence, so it adds as little as possible to the
    // interval it closes.
    std::uint64_t now = counter_read();
    *hi = static_cast<unsigned>(now >> 32);
    *lo = static_cast<unsigned>(now);
}

void start_counter(void) { access_counter(&cyc_hi, &cyc_lo); }

double counter_diff_cycles(unsigned start_hi, unsigned start_lo,
                           unsigned end_hi, unsigned end_lo) {
    unsigned lo = end_lo - start_lo;
    unsigned borrow = lo > end_lo;
    unsigned hi = end_hi - start_hi - borrow;
    return static_cast<double>(hi) * (1 << 30) * 4 + static_cast<double>(lo);
}

double get_counter(void) {
    unsigned hi, lo;
    access_counter(&hi, &lo);
    return counter_diff_cycles(cyc_hi, cyc_lo, hi, lo);
}

double ovhd(void) {
    double count = 0.0;
    // The first pair warms the code and the counter; the second is the cost.
    for (int i = 0; i < 2; ++i) {
        start_counter();
        count = get_counter();
    }
    return count;
}

double core_mhz_path(const char *path, int verbose) {
    std::FILE *f = std::fopen(path, "r");
    cpu_ghz = 0.0;
    if (f) {
        while (std::fgets(buf, sizeof buf, f)) {
            if (std::strstr(buf, cpuinfo_key)) {
                double value = 0.0;
                std::sscanf(buf, cpuinfo_pattern, &value);
                cpu_ghz = value / mhz_per_ghz;
                break;
            }
        }
        std::fclose(f);
    }
    if (cpu_ghz != 0.0) {
        if (verbose)
            std::printf(
                "Processor Clock Rate ~= %.4f GHz (extracted from file)\n",
                cpu_ghz);
        return cpu_ghz * mhz_per_ghz;
    }
    std::fputs(cpuinfo_failure, stderr);
    cpu_ghz = fallback_ghz;
    return fallback_mhz;
}

// A counter that states its rate counts at that rate exactly, and the
// rate is what turns its cycles into time; /proc/cpuinfo has no MHz line
// there anyway.
double core_mhz(int verbose) {
    double stated = counter_stated_mhz();
    if (stated <= 0.0) return core_mhz_path(cpuinfo_path, verbose);
    cpu_ghz = stated / mhz_per_ghz;
    if (verbose)
        std::printf("Processor Clock Rate ~= %.4f GHz (stated by the counter)\n",
                    cpu_ghz);
    return stated;
}

double mhz(int verbose) { return core_mhz(verbose); }

double mhz_full(int verbose, int sleep_seconds) {
    start_counter();
    sleep_whole_seconds(sleep_seconds);
    double rate = get_counter() / (sleep_seconds * us_per_second);
    if (verbose) std::printf("Processor Clock Rate ~= %.1f MHz\n", rate);
    return rate;
}

double tsc_mhz(void) {
    double tsc0 = 0.0, us0 = 0.0, tsc1 = 0.0, us1 = 0.0;
    bracketed_stamp(&tsc0, &us0);
    timespec pause = {0, tsc_span_ns};
    while (nanosleep(&pause, &pause) != 0) {
    }
    bracketed_stamp(&tsc1, &us1);
    return (tsc1 - tsc0) / (us1 - us0);
}

double clock_cyc_per_tick(void) { return cyc_per_tick; }

long long user_cpu_ticks(void) {
    tms t;
    times(&t);
    return static_cast<long long>(t.tms_utime);
}

void calibrate_cyc_per_tick(void (*start)(void), double (*get)(void),
                            long long (*ticks)(void), double *cyc_per_tick,
                            int verbose) {
    long long old_t = ticks();
    start();
    double old_c = get();
    int events = 0;
    while (events < calibration_tick_events) {
        double new_c = get();
        double d = new_c - old_c;
        if (d < calibration_poll_cycles) continue;
        long long new_t = ticks();
        if (new_t > old_t) {
            double cpt = d / static_cast<double>(new_t - old_t);
            if ((*cyc_per_tick == 0.0 || *cyc_per_tick > cpt) &&
                cpt > calibration_floor_cycles)
                *cyc_per_tick = cpt;
            events += 1;
            old_t = new_t;
        }
        old_c = new_c;
    }
    if (verbose) std::printf("Setting cyc_per_tick to %f\n", *cyc_per_tick);
}

void start_comp_counter(void) {
    if (cyc_per_tick == 0.0) callibrate(1);
    start_tick = user_cpu_ticks();
    start_counter();
}

double compensated_cycles(double count, long long ticks,
                          double cyc_per_tick) {
    return count - static_cast<double>(ticks) * cyc_per_tick;
}

double get_comp_counter(void) {
    double count = get_counter();
    // Ticks read after the count, so no tick in the interval is missed.
    return compensated_cycles(count, user_cpu_ticks() - start_tick,
                              cyc_per_tick);
}

}  // extern "C"
