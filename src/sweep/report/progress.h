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

// Shows the line on standard error when enabled (a terminal, not quiet).
void progress_enable(bool on);
void progress_show(const std::string &line);
// A line of its own above the progress line, where the line is shown.
void progress_note(const std::string &line);
// Erases the line, if one is shown.
void progress_erase();

#endif
