// What a cell's passes hold, read out in the order measured.
#include "sweep/model/surface.h"

std::vector<double> figures_of(const Cell &cell) {
    std::vector<double> f;
    for (const Pass &p : cell.passes) f.push_back(p.in_unit);
    return f;
}
