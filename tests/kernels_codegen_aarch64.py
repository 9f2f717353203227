"""The aarch64 kernels' machine code is what their descriptors say, and
nothing outside the SVE kernels uses SVE.

The kernels are the sweep's own list (talvoren-sweep --list-kernels
--format json, run under the emulator with SVE), each found by its C name
(kernel_ and its name with _ for -). A NEON kernel's loops move whole
16-byte slots through q registers (LDR/STR/LD1/ST1 of a q or .2d register,
the non-temporal ones STNP of a vector's two d halves); an SVE kernel's
through z registers (LD1D, ST1D, the non-temporal STNT1D). Each main loop
(the loop with the most memory accesses) makes eight accesses of each
stream, loads for a loaded stream and stores for a stored one, every store
non-temporal in a non-temporal kernel and none in another, which has no
DSB; a non-temporal kernel's DSB lies on the loop over the passes. Tail
loops make one access of each kind. A scalar kernel's loops make 8-byte
accesses through x or d registers. No function but the SVE kernels and
sve_vector_bytes has an SVE instruction, so the programs run on a
processor without SVE with the kernels it has.

talvoren's read (read_kernel) is five scalar 64-bit loads, four in its
unrolled loop into four sums and one in its remainder, and no vector
register; the chase and the pair's bounce are checked by their tests.
The functions, loops and shapes are kernel_loops'; the instructions of
aarch64 are here.

Usage: kernels_codegen_aarch64.py OBJDUMP SWEEP_TO_RUN SWEEP [PROGRAM...]:
the kernels are listed by SWEEP_TO_RUN (the emulated sweep), found in
SWEEP; every program is checked for SVE outside them and for its
read_kernel.
"""
import re
import sys

from kernel_loops import Isa, check_programs, listed_kernels, loops

SVE_HELPERS = ("sve_vector_bytes",)
READ_KERNEL = "_Z11read_kernelPKlll"

INSN = re.compile(r"^ +(?P<address>[0-9a-f]+):\t(?P<mnemonic>\S+)\s*"
                  r"(?P<operands>.*)$")
MEMORY = re.compile(r"\[(\w+)")
STACK = ("sp", "x29")
# Registers and instructions only SVE has.
SVE_OPERAND = re.compile(r"\b(z\d+\.[bhsdq]|z\d+|p\d+(/[zm])?|p\d+\.[bhsd])\b")
SVE_MNEMONIC = re.compile(r"^(ptrue|pfalse|whilel[eots]|cnt[bhwd]|inc[bhwd]|"
                          r"dec[bhwd]|rdvl|addvl|addpl|ld1[bhwd]|st1[bhwd]|"
                          r"ldnt1[bhwd]|stnt1[bhwd]|uaddv|saddv)$")
NEON_SLOT = re.compile(r"^(q\d+|\{ ?v\d+\.2d ?\})")
NT_PAIR = re.compile(r"^d\d+, d\d+, \[")
SVE_SLOT = re.compile(r"^\{ ?z\d+\.d ?\}")
SCALAR_SLOT = re.compile(r"^[xd]\d+, \[")
NON_TEMPORAL = ("stnp", "stnt1d")


def accesses(body):
    """Memory accesses outside the stack: (mnemonic, operands, is_store)."""
    found = []
    for insn in body:
        mnemonic, operands = insn.mnemonic, insn.operands
        m = MEMORY.search(operands)
        if not m or m.group(1) in STACK or mnemonic.startswith("prfm"):
            continue
        if mnemonic.startswith(("ld", "st")):
            found.append((mnemonic, operands, mnemonic.startswith("st")))
    return found


def whole_slot(kernel, mnemonic, operands):
    """Whether an access moves one whole slot of the kernel's width."""
    if kernel["feature"] == "SVE":
        return mnemonic in ("ld1d", "st1d", "stnt1d") and \
            bool(SVE_SLOT.match(operands))
    if kernel["access_bytes"] == 16:
        if mnemonic == "stnp":
            return bool(NT_PAIR.match(operands))
        return mnemonic in ("ldr", "str", "ldur", "stur", "ld1", "st1") and \
            bool(NEON_SLOT.match(operands))
    return mnemonic in ("ldr", "str", "ldur", "stur") and \
        bool(SCALAR_SLOT.match(operands))


AARCH64 = Isa(objdump_options=["--no-show-raw-insn"], insn=INSN,
              comment="//", branch=re.compile(r"^(b(\.\w+)?|cbn?z|tbn?z)$"),
              no_fall_through=("b", "ret"), accesses=accesses,
              whole_slot=whole_slot,
              non_temporal=lambda m: m in NON_TEMPORAL, fence="dsb")


def check_read_kernel(program, insns, problems):
    """Five scalar 64-bit loads, four of them in one loop into four
    registers, and no vector register."""
    loads = [(x.mnemonic, x.operands) for x in insns
             if x.mnemonic == "ldr" and re.match(r"x\d+, \[", x.operands)]
    # A branch's operand is an address, which may read as a register
    # (d19f8).
    vector = [(x.mnemonic, x.operands) for x in insns
              if not AARCH64.branch.match(x.mnemonic) and
              re.search(r"\b[qvdz]\d+\b", x.operands)]
    unrolled = [b for b in loops(AARCH64, insns)
                if len([x for x in b if x.mnemonic == "ldr"]) == 4]
    targets = {x.operands.split(",")[0] for b in unrolled for x in b
               if x.mnemonic == "ldr"}
    if len(loads) != 5 or not unrolled or len(targets) < 2 or vector:
        problems.append(f"{program}: read_kernel: expected five 64-bit loads, "
                        f"four in its loop, and no vector register; found "
                        f"{loads} and {vector}")


def check_outside(program, name, insns, problems):
    """No SVE instruction in a function that is no SVE kernel."""
    for x in insns:
        if SVE_MNEMONIC.match(x.mnemonic) or SVE_OPERAND.search(x.operands):
            problems.append(f"{program}: {name} is no SVE kernel but has "
                            f"{x.mnemonic} {x.operands}")
            return


def main(objdump, sweep_to_run, programs):
    kernels = listed_kernels(sweep_to_run)

    def check_functions(program, found, problems):
        for name, insns in found.items():
            kernel = kernels.get(name)
            if name == READ_KERNEL:
                check_read_kernel(program, insns, problems)
            sve = kernel is not None and kernel["feature"] == "SVE"
            if not sve and name not in SVE_HELPERS:
                check_outside(program, name, insns, problems)
        if READ_KERNEL not in found:
            problems.append(f"{program}: no out-of-line read_kernel()")
    return check_programs(AARCH64, objdump, kernels, programs,
                          check_functions)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
