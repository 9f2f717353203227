// The one way talvoren-sweep reports what ends it.
#include "sweep/report/complaint.h"

#include <cstdio>

#include "sweep/text/wording.h"

int complain(int status, const std::string &what) {
    std::fprintf(stderr, "%s: %s\n", sweep_program, one_line(what).c_str());
    return status;
}

int complain(ProgressLine *line, int status, const std::string &what) {
    progress_erase(line);
    return complain(status, what);
}
