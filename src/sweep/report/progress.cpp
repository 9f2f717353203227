// One self-redrawing line on standard error, only where a person watches.
#include "sweep/report/progress.h"

#include <unistd.h>

#include <cstdio>

namespace {

// Returns to the first column and clears to the end of the line; without the clearing, a shorter
// text would leave the tail of a longer one.
constexpr const char *erase_line = "\r\033[K";

}  // namespace

std::string clock_text(double seconds) {
    // Rounds before choosing the form, so 3599.6 seconds reads 1:00:00 and not 60:00. Negative
    // times become 0:00.
    long long s = seconds > 0 ? static_cast<long long>(seconds + 0.5) : 0;
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600,
                      s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

std::string progress_line(long long done, long long planned,
                          const std::string &what, double elapsed_seconds,
                          double duration_seconds) {
    const std::string tail =
        "  " + what + "  " + clock_text(elapsed_seconds) + " elapsed";
    // With a time limit the planned count plays no part, and past the limit the time left stays at
    // 0:00.
    if (duration_seconds > 0)
        return std::to_string(done) + " cells" + tail + "  ~" +
               clock_text(duration_seconds - elapsed_seconds) + " left";
    // After 12 of 48 cells in 60 seconds, 60 * 36 / 12 gives ~3:00 left. With no cell done there
    // is no estimate, which also avoids dividing by zero.
    std::string line =
        std::to_string(done) + "/" + std::to_string(planned) + " cells" + tail;
    // The cells so far stand for the rest: larger working sets come first,
    // so the estimate errs long, never short.
    if (done > 0 && planned >= done)
        line += "  ~" +
                clock_text(elapsed_seconds * static_cast<double>(planned - done) /
                           static_cast<double>(done)) +
                " left";
    return line;
}

ProgressLine progress_on_terminal(bool wanted) {
    return {wanted && isatty(STDERR_FILENO), false};
}

void progress_show(ProgressLine *line, const std::string &text) {
    if (!line->enabled) return;
    std::fprintf(stderr, "%s%s", erase_line, text.c_str());
    std::fflush(stderr);
    line->shown = true;
}

// Does nothing when no line is showing, so it can be called repeatedly.
void progress_erase(ProgressLine *line) {
    if (!line->shown) return;
    std::fprintf(stderr, "%s", erase_line);
    std::fflush(stderr);
    line->shown = false;
}

// Erases first so the note gets a clean line of its own; its newline makes the next progress line
// start below it.
void progress_note(ProgressLine *line, const std::string &text) {
    if (!line->enabled) return;
    progress_erase(line);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}
