// Times a small function with an installed toolkit, from C++.
#include <talvoren/clock.h>
#include <talvoren/fcyc2.h>

#include <cstdio>

static int work(int n, int) {
    volatile unsigned s = 0;
    for (int i = 0; i < n; ++i) s = s + static_cast<unsigned>(i);
    return static_cast<int>(s & 0xff);
}

int main() {
    double cycles = fcyc2(work, 2000, 0, 0);
    std::printf("c++: %.0f cycles, %d samples\n", cycles, samplecount);
    return cycles > 0.0 && samplecount >= 3 && samplecount <= 500 ? 0 : 1;
}
