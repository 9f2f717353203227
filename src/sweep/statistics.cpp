// Median, spread and agreement of a cell's figures.
#include "sweep/statistics.h"

#include <algorithm>

// Taken by value because the sort reorders it; the caller's figures keep their order.
double median_of(std::vector<double> figures) {
    if (figures.empty()) return 0.0;
    std::sort(figures.begin(), figures.end());
    std::size_t n = figures.size();
    return n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
}

double spread_of(const std::vector<double> &figures) {
    if (figures.size() < 2) return 0.0;
    auto [lo, hi] = std::minmax_element(figures.begin(), figures.end());
    double m = median_of(figures);
    // A median of zero or below gives 0 instead of a division.
    return m > 0 ? (*hi - *lo) / m : 0.0;
}

bool settled_within(std::vector<double> figures, int n, double spread) {
    // A single figure is enough here, but an empty list is not settled.
    if (n <= 1) return !figures.empty();
    if (static_cast<int>(figures.size()) < n) return false;
    std::sort(figures.begin(), figures.end());
    // Once sorted, the closest figures are neighbours, so runs of n suffice: 10, 11, 30 with n 2
    // and spread 0.1 settles on 10, 11 (1 / 10.5 = 0.095).
    for (std::size_t i = 0; i + n <= figures.size(); ++i) {
        std::vector<double> window(figures.begin() + i,
                                   figures.begin() + i + n);
        if (spread_of(window) <= spread) return true;
    }
    return false;
}
