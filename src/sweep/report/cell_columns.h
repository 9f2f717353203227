// The columns of a measured cell, in CSV's order, and the keys of a cell
// in JSON, in the order JSON has always written them.
#ifndef TALVOREN_SWEEP_REPORT_CELL_COLUMNS_H
#define TALVOREN_SWEEP_REPORT_CELL_COLUMNS_H

#include <span>

#include "sweep/model/record.h"
#include "sweep/report/columns.h"

// A cell with what its columns also tell of its surface and the run.
struct CellRow {
    const Settings &settings;
    const Surface &surface;
    const Cell &cell;
};

std::span<const Column<CellRow>> cell_columns();
std::span<const char *const> cell_json_keys();

// The smallest share of a surface's working sets huge pages back.
double least_huge_share(const Surface &s);

// The CPUs a surface's threads were placed on as the CPU-list writer
// writes them, "0-3,8" (which thread ran where: its placement).
std::string placement_cpus(const Surface &surface);

// "system", "small" or "huge".
const char *pages_name(Pages pages);

#endif
