// The sweep's command line parsed in a test: its status, what it said on
// standard error, and the options it stored.
#ifndef TALVOREN_TESTS_PARSE_OPTIONS_H
#define TALVOREN_TESTS_PARSE_OPTIONS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sweep/cli/options.h"

struct Parsed {
    int status;
    std::string err;
    SweepOptions options;
};

// args after the program's name; what goes to standard output (--help,
// --version) is dropped.
inline Parsed parse(std::vector<const char *> args) {
    args.insert(args.begin(), "talvoren-sweep");
    Parsed p;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    p.status = parse_sweep_options(static_cast<int>(args.size()), args.data(),
                                   &p.options);
    testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

#endif
