// The statistics of a cell's passes: median, spread, and whether enough of
// them agree.
#ifndef TALVOREN_SWEEP_STATISTICS_H
#define TALVOREN_SWEEP_STATISTICS_H

#include <vector>

// Median of the figures (the mean of the middle two for an even count);
// 0 for none.
double median_of(std::vector<double> figures);

// (max - min) / median; 0 for fewer than two figures.
double spread_of(const std::vector<double> &figures);

// Whether some n of the figures agree within spread: the cell's passes
// settle when, outliers aside, n of them say the same. Always true for n
// of 1 or fewer.
bool settled_within(std::vector<double> figures, int n, double spread);

#endif
