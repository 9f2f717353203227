// The latency options' values and how they fit the rest of the command
// line, as plain functions that say what is wrong, so every message can
// be tested without a run.
#ifndef TALVOREN_SWEEP_LATENCY_OPTIONS_H
#define TALVOREN_SWEEP_LATENCY_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sweep/model/settings.h"

// Each returns what is wrong with text, and what is expected, or nothing
// once *s holds it.
std::optional<std::string> parse_order(const std::string &text, LatencySettings *s);
std::optional<std::string> parse_seed(const std::string &text, LatencySettings *s);
std::optional<std::string> parse_pages(const std::string &text, LatencySettings *s);
std::optional<std::string> parse_load_threads(const std::string &text,
                                              LatencySettings *s);
std::optional<std::string> parse_load_kernel(const std::string &text,
                                             LatencySettings *s);
std::optional<std::string> parse_load_pauses(const std::string &text,
                                             LatencySettings *s);

// What is wrong with a chase over a grid whose smallest working set is
// size_bytes, at strides, in unit: a stride whose slot is larger than the
// working set (no slot, nothing to chase), or a unit per core cycle, which
// a time per load has none of; or nothing.
std::optional<std::string> chase_grid_problem(std::int64_t size_bytes,
                                              const std::vector<int> &strides,
                                              Unit unit);

// What is wrong with the latency options beside the kernels asked for
// (--kernel as given: whether it has chase, whether it is chase alone),
// the strides given (empty when none were), or nothing.
std::optional<std::string> latency_options_problem(const LatencySettings &s,
                                                   bool chase_asked,
                                                   bool chase_alone,
                                                   bool strides_given,
                                                   std::size_t strides);

#endif
