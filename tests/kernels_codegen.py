"""The kernels' machine code is what their descriptors say, and nothing
else in the programs uses AVX.

The kernels are the sweep's own list (talvoren-sweep --list-kernels
--format json), each found by its C name (kernel_ and its name with _ for
-). Each vector kernel's loops move whole slots of its access width through
the registers of that width only (%ymm for 32 bytes, %zmm for 64): its main
loop (the loop with the most memory accesses) makes eight accesses of each
stream (or its own count, kernel_loops.OWN_UNROLL), loads for a loaded stream and stores for a stored one, the
non-temporal ones with vmovntdq or vmovntps and a store fence inside the
loop over the passes (the write-combining buffers would otherwise merge a
pass's partial lines with the next pass's, and the stores credited would
never leave the core), and no loop makes a narrower access to memory other
than the stack (no 256-bit or scalar tail in a 512-bit kernel). A scalar
kernel's loops make 8-byte accesses with no vector register wider than
%xmm. No function outside the vector kernels has a VEX or EVEX
instruction or a %ymm or %zmm register, and none outside the AVX-512
kernels an EVEX one, so the programs still run on a CPU without them with
the kernels it has.

talvoren's read is read_kernel's loop, which tests/kernel_codegen.sh
checks; the chase (one dependent load a turn) and the pair kernel (a line
bounced between two threads) are checked by their tests. The functions,
loops and shapes are kernel_loops'; the instructions of x86-64 are here.

Usage: kernels_codegen.py SWEEP [PROGRAM...]: the kernels are SWEEP's;
every program is checked for AVX outside them.
"""
import re
import sys

from kernel_loops import Isa, check_programs, listed_kernels

NON_TEMPORAL = ("vmovntdq", "vmovntps")
REGISTER = {8: None, 32: "%ymm", 64: "%zmm"}
EVEX_FEATURE = "AVX-512F"

# With the raw bytes: address, bytes, mnemonic, operands.
INSN = re.compile(r"^ +(?P<address>[0-9a-f]+):\t(?P<raw>(?:[0-9a-f]{2} )+)"
                  r"\s*\t(?P<mnemonic>\S+)\s*(?P<operands>.*)$")
MEMORY = re.compile(r"(?:0x[0-9a-f]+|-0x[0-9a-f]+)?\((%\w+)(?:,%\w+,\d)?\)")
STACK = ("%rsp", "%rbp")
# Instructions that move a whole slot between memory and a vector
# register (vpaddq with a memory operand is a load and an add, the triad's
# vaddpd and vmulpd a load and arithmetic), and an 8-byte element between
# memory and a register.
WHOLE_SLOT = {"vmovdqa", "vmovdqu", "vmovaps", "vmovups", "vmovapd",
              "vmovupd", "vmovntdq", "vmovntps", "vmovntdqa", "vpaddq",
              "vmovdqa64", "vmovdqu64", "vmovdqa32", "vmovdqu32",
              "vaddpd", "vmulpd"}
ELEMENT = {"mov", "movq", "movsd", "addsd", "mulsd", "add"}
# EVEX's first byte; in 64-bit mode 0x62 begins nothing else.
EVEX_PREFIX = "62"


def accesses(body):
    """Memory accesses outside the stack: (mnemonic, operands, is_store)."""
    found = []
    for insn in body:
        mnemonic, operands = insn.mnemonic, insn.operands
        m = MEMORY.search(operands)
        if not m or m.group(1) in STACK or mnemonic.startswith("lea") \
                or "nop" in mnemonic + operands:
            continue
        found.append((mnemonic, operands, operands.endswith(")")))
    return found


def whole_slot(kernel, mnemonic, operands):
    """Whether an access is one whole slot of the kernel's width: a vector
    of its register's width, or a scalar kernel's 8-byte element."""
    register = REGISTER[kernel["access_bytes"]]
    if register is None:
        return mnemonic in ELEMENT and not re.search(r"%[yz]mm", operands)
    return register in operands and mnemonic in WHOLE_SLOT


X86_64 = Isa(objdump_options=["--insn-width=16"], insn=INSN, comment="#",
             branch=re.compile(r"^j\w+$"), no_fall_through=("jmp", "ret"),
             accesses=accesses, whole_slot=whole_slot,
             non_temporal=lambda m: m in NON_TEMPORAL, fence="sfence")


def evex(insn):
    """Whether an instruction is EVEX-encoded (past any legacy prefix)."""
    raw = [b for b in insn.raw if b not in ("66", "67", "f2", "f3")]
    return bool(raw) and raw[0] == EVEX_PREFIX


def check_outside(program, name, insns, kernel, problems):
    """No AVX in a function that is no vector kernel; no EVEX in one that
    is no AVX-512 kernel."""
    vector = kernel is not None and REGISTER[kernel["access_bytes"]]
    for insn in insns:
        mnemonic, operands = insn.mnemonic, insn.operands
        if not vector and (mnemonic.startswith("v") or
                           re.search(r"%[yz]mm", operands)):
            problems.append(f"{program}: {name} is no vector kernel but has "
                            f"{mnemonic} {operands}")
            return
        if evex(insn) and (kernel is None or
                           kernel["feature"] != EVEX_FEATURE):
            problems.append(f"{program}: {name} is no AVX-512 kernel but has "
                            f"the EVEX {mnemonic} {operands}")
            return


def main(programs):
    kernels = listed_kernels(programs[0])

    def check_functions(program, found, problems):
        for name, insns in found.items():
            check_outside(program, name, insns, kernels.get(name), problems)
    return check_programs(X86_64, "objdump", kernels, programs,
                          check_functions)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
