"""What the plot knows of a kernel: only what a result records of it, its
name and the bytes of one access (access_bytes). No list of kernels: one
the sweep gains is read, summarised and drawn as it is recorded."""

import re

# The kernel of a result that names none (talvoren's table, the sweep's
# results from before there were several): the scalar read, whose
# accesses are 8-byte elements.
READ_KERNEL = "read"
READ_ACCESS_BYTES = 8
# A kernel's name as the sweep writes it: lower-case words of letters and
# digits joined by hyphens ("read", "read-avx2", "copy-nt").
KERNEL_NAME_RE = re.compile(r"[a-z][a-z0-9]*(?:-[a-z0-9]+)*")
KERNEL_SHOWN = ("a kernel's name (lower-case letters and digits, words "
                "joined by hyphens)")
# Far past any vector's width (a 2048-bit vector is 256 bytes).
MAX_ACCESS_BYTES = 4096
# An access of one machine word is an element of the array; a wider one a
# slot of the vector that reads it.
WORD_BYTES = 8


def is_kernel_name(value):
    return isinstance(value, str) and bool(KERNEL_NAME_RE.fullmatch(value))


def access_width(kernel, access_bytes):
    """The bytes of one of the kernel's accesses: as recorded, and for a
    table, which records none, the scalar read's; None where unknown."""
    if access_bytes is None and kernel == READ_KERNEL:
        return READ_ACCESS_BYTES
    return access_bytes


def stride_unit(kernel, access_bytes):
    """What one step of a stride is for the kernel, by its recorded access
    width ('8-byte elements', '32-byte slots'); for a table, which records
    none, the kernel's accesses."""
    access_bytes = access_width(kernel, access_bytes)
    if access_bytes is None:
        return "%s accesses" % kernel
    return "%d-byte %s" % (access_bytes,
                           "elements" if access_bytes == WORD_BYTES
                           else "slots")
