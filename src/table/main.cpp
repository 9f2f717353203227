// talvoren: fills a 128 MiB working set, times a strided read of it for
// every working-set size and stride, and prints the throughput in MB/s as
// one tab-separated table. Arguments are ignored.
#include "measure/measure.h"
#include "table/driver.h"
#include "talvoren/clock.h"

int main() {
    init_data(data, max_elems);
    // Counts come from the time-stamp counter, so they are turned into time
    // with the counter's own rate whenever the reported core rate is not it.
    print_table(table_rate_mhz(mhz(0), tsc_mhz()));
    return 0;
}
