// Where talvoren-sweep's result goes, made ready before the run so that a
// path that cannot be written ends it at once instead of after an hour. A
// regular file, also one a symbolic link names, is replaced whole through
// a temporary file beside it, keeping its mode and, where permitted, its
// owner; anything else (a FIFO, a device, a terminal, or an open file
// named through /proc such as /dev/stdout) is opened at once and written in
// place, never created, truncated or replaced; one of this process's own
// descriptors (/dev/fd/N) is written through itself, if open for writing.
// A file of the kernel's own file systems (/proc/version, /sys/...) is no
// place for a result and is refused.
#ifndef TALVOREN_SWEEP_OUTPUT_H
#define TALVOREN_SWEEP_OUTPUT_H

#include <string>

// An output made ready: the path as given (empty: standard output), the
// file to replace (links followed), or the descriptor written in place.
struct Output {
    std::string shown;
    std::string target;
    int in_place_fd = -1;
};

// Makes path ready into *out: for a file to replace, that a temporary
// file can be made beside it (made and removed); for anything else,
// opened for writing (a FIFO waits for its reader, as a shell's
// redirection does). An empty path is standard output, which must be
// open for writing. Returns "cannot write PATH: why" (for a file to
// replace, why naming its directory where no file can be made there), or
// "".
std::string output_prepare(Output *out, const std::string &path);

// Whether writing to the output replaces a file that exists now.
bool output_replaces_a_file(const Output &out);

// Writes text whole to the output made ready. Returns "cannot write PATH:
// why" (or "cannot write standard output: why"), or "".
std::string output_write(Output &out, const std::string &text);

// Writes text whole to standard output and flushes it, as every listing,
// help and plan is written: "cannot write standard output: why", or "".
std::string write_standard_output(const std::string &text);

#endif
