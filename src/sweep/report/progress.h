// The sweep's progress line on a terminal: cells done of all, the current
// cell, elapsed time and an estimate of the time left, redrawn in place and
// erased at the end.
#ifndef TALVOREN_SWEEP_PROGRESS_H
#define TALVOREN_SWEEP_PROGRESS_H

#include <string>

// "37/210 cells  pass 1 threads 1 4m s7  0:42 elapsed  ~3:10 left". Under
// a duration (duration_seconds > 0) the run's cells are not known ahead,
// only its time: "412 cells  ...  0:18 elapsed  ~0:42 left", the time left
// of the duration, and no total that moves with every round.
std::string progress_line(long long done, long long planned,
                          const std::string &what, double elapsed_seconds,
                          double duration_seconds = 0);

// "1:02:03" or "4:05" for seconds.
std::string clock_text(double seconds);

// A run's progress line on standard error: whether it is drawn at all
// (a terminal, not quiet), and whether it stands there now, so that
// whatever else the run writes there first erases it. Each run owns its
// own and passes it to what writes while it runs.
struct ProgressLine {
    bool enabled = false;
    bool shown = false;
};

// The line of a run that wants one: enabled where standard error is a
// terminal.
ProgressLine progress_on_terminal(bool wanted);

// Draws text as the line, in place of what it showed, when enabled.
void progress_show(ProgressLine *line, const std::string &text);
// A line of its own above the progress line, when enabled.
void progress_note(ProgressLine *line, const std::string &text);
// Erases the line, if one is shown.
void progress_erase(ProgressLine *line);

#endif
