/* The toolkit from a C program: both headers compile as C, and a timed
 * function gives a positive count within the sampler's bounds. */
#include <stdio.h>

#include "talvoren/clock.h"
#include "talvoren/fcyc2.h"

static volatile int sink;

static int add_up(int n, int step) {
    int s = 0;
    for (int i = 0; i < n; i += step) s += i;
    sink = s;
    return s;
}

int main(void) {
    double cycles = fcyc2(add_up, 1000, 1, 0);
    unsigned hi, lo;
    access_counter(&hi, &lo);
    if (!(cycles > 0.0) || samplecount < 3 || samplecount > 500) {
        fprintf(stderr, "fcyc2 gave %f cycles in %d samples\n", cycles,
                samplecount);
        return 1;
    }
    printf("%.0f cycles in %d samples\n", cycles, samplecount);
    return 0;
}
