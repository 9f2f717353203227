/* Times one function with both flavours of the measurement: the cycle
 * counter (fcyc2) and the time of day (fcyc2_tod). */
#include <stdio.h>

#include "talvoren/clock.h"
#include "talvoren/fcyc2.h"

static int sum_to(int n, int unused) {
    volatile unsigned s = 0;
    for (int i = 0; i < n; ++i) s = s + i;
    return (int)(s >> 1) + unused;
}

int main(void) {
    double rate = mhz(0);
    double cycles = fcyc2(sum_to, 100000, 0, 0);
    printf("fcyc2:     %.0f cycles, %.1f us\n", cycles, cycles / rate);
    double tod = fcyc2_tod(sum_to, 100000, 0, 0);
    printf("fcyc2_tod: %.0f cycles, %.1f us\n", tod, tod / rate);
    return 0;
}
