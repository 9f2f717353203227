/* Both headers in one file: the short name of the sampler's spread and the
 * C library's err(3) must clash at compile time, not at run time. */
#include <err.h>

#include "talvoren/fcyc2.h"

int main(void) { return 0; }
