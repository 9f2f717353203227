// talvoren-sweep's name in its messages and its exit statuses.
#ifndef TALVOREN_SWEEP_MODEL_EXIT_STATUS_H
#define TALVOREN_SWEEP_MODEL_EXIT_STATUS_H

constexpr const char *sweep_program = "talvoren-sweep";

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;     // output or memory
constexpr int exit_usage = 2;       // bad command line
constexpr int exit_unsettled = 3;   // --strict and figures that disagree
// Interrupted by a signal, its number added: 129 SIGHUP, 130 SIGINT, 143
// SIGTERM, as a shell reports a process the signal ended.
constexpr int exit_signal_base = 128;

#endif
