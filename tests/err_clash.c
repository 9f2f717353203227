/* A program that uses the C library's err(3) and links the toolkit: the
 * call must reach the C library, print its message and end the process
 * with the status given. */
#include <err.h>
#include <errno.h>

#include "talvoren/clock.h"

int main(void) {
    /* Uses the toolkit, so its units are part of the link. */
    start_counter();
    if (get_counter() < 0.0) return 1;
    errno = ENOENT;
    err(7, "cannot open %s", "input");
    return 0; /* not reached */
}
