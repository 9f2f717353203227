// The one way talvoren-sweep reports what ends it.
#include "sweep/report/complaint.h"

#include <cstdio>

#include "sweep/report/progress.h"
#include "sweep/text/wording.h"

int complain(int status, const std::string &what) {
    progress_erase();
    std::fprintf(stderr, "%s: %s\n", sweep_program, one_line(what).c_str());
    return status;
}
