/* Times a small function with an installed toolkit, from C. */
#include <stdio.h>
#include <talvoren/clock.h>
#include <talvoren/fcyc2.h>

static int work(int n, int unused) {
    volatile unsigned s = 0;
    for (int i = 0; i < n; ++i) s = s + (unsigned)i;
    return (int)(s & 0xff) + unused;
}

int main(void) {
    double cycles = fcyc2(work, 2000, 0, 0);
    printf("c: %.0f cycles, %d samples\n", cycles, samplecount);
    return cycles > 0.0 && samplecount >= 3 && samplecount <= 500 ? 0 : 1;
}
