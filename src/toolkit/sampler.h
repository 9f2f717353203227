// The timing toolkit's sampler as the measurement path uses it beyond the
// public fcyc2 interface: its defaults, and the minimum of samples of an
// operation that may time itself and may be stopped early.
#ifndef TALVOREN_TOOLKIT_SAMPLER_H
#define TALVOREN_TOOLKIT_SAMPLER_H

#include "talvoren/fcyc2.h"

// fcyc2's defaults: the smallest samples kept, their allowed relative
// spread, the most samples one measurement takes.
constexpr int fcyc2_best_count = 3;
constexpr double fcyc2_tolerance = 0.01;
constexpr int fcyc2_max_samples = 500;

extern "C" {

// fcyc2(op, first, second, 0), where each sample's count, when count is
// given, is what count() returns after the timed call instead of the
// counter around the call (for an operation that times the part of its
// work that counts by itself), and which, when enough is given, also stops
// after any sample once at least fcyc2_best_count samples are taken and
// enough() returns nonzero.
double fcyc2_sampled(measured_op op, int first, int second,
                     double (*count)(void), int (*enough)(void));
}

// The operation of one measurement and its hooks, all called with one
// context, so they keep their state in it: call is the timed operation;
// count, when given, each sample's count read after the call instead of
// the counter around it; enough, when given, ends the measurement after
// any sample once fcyc2_best_count are taken and it returns nonzero;
// warm_each_sample, fcyc2's untimed call before every timed one.
struct SampledCalls {
    int (*call)(void *context);
    double (*count)(void *context) = nullptr;
    int (*enough)(void *context) = nullptr;
    void *context = nullptr;
    bool warm_each_sample = true;
};

// fcyc2_sampled for an operation with its context.
double fcyc2_sampled_calls(const SampledCalls &calls);

#endif
