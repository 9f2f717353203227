// The columns of a point of latency under load, in the order of CSV, of
// JSON and of the table, which shows some of them.
#ifndef TALVOREN_SWEEP_REPORT_LOAD_COLUMNS_H
#define TALVOREN_SWEEP_REPORT_LOAD_COLUMNS_H

#include <span>

#include "sweep/model/record.h"
#include "sweep/report/columns.h"

// A point with the run it belongs to.
struct LoadRow {
    const SweepRecord &record;
    const LoadPoint &point;
};

std::span<const Column<LoadRow>> load_columns();

#endif
