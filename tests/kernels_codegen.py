"""The kernels' machine code is what their descriptors say, and nothing
else in the programs uses AVX.

The kernels are the sweep's own list (talvoren-sweep --list-kernels
--format json), each found by its C name (kernel_ and its name with _ for
-). Each vector kernel's loops move whole slots of its access width through
the registers of that width only (%ymm for 32 bytes, %zmm for 64): its main
loop (the loop with the most memory accesses) makes eight accesses of each
stream, loads for a loaded stream and stores for a stored one, the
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
bounced between two threads) are checked by their tests.

Usage: kernels_codegen.py SWEEP [PROGRAM...]: the kernels are SWEEP's;
every program is checked for AVX outside them.
"""
import re
import subprocess
import sys

import json

UNROLL = 8
NON_TEMPORAL = ("vmovntdq", "vmovntps")
# Kernels checked elsewhere (see above): by name, and by what they move.
ELSEWHERE = ("read",)
ELSEWHERE_MOVES = (["chase"], ["bounce"])
REGISTER = {8: None, 32: "%ymm", 64: "%zmm"}
EVEX_FEATURE = "AVX-512F"

FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
# With the raw bytes: address, bytes, mnemonic, operands.
INSN = re.compile(r"^ +([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t(\S+)\s*(.*)$")
BRANCH = re.compile(r"^j\w+$")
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


def listed_kernels(sweep):
    """The sweep's kernels by C name: {symbol: descriptor}."""
    text = subprocess.run([sweep, "--list-kernels", "--format", "json"],
                          capture_output=True, text=True, check=True).stdout
    return {"kernel_" + k["name"].replace("-", "_"): k
            for k in json.loads(text)["kernels"]
            if k["name"] not in ELSEWHERE
            and k["moves"] not in ELSEWHERE_MOVES}


def expected_shape(kernel):
    """Loads and stores of a main loop, and whether the stores stream."""
    moves = kernel["moves"]
    loads = UNROLL * moves.count("load")
    stores = UNROLL * (moves.count("store") + moves.count("nt-store"))
    return loads, stores, "nt-store" in moves


def functions(program):
    """Every function's instructions: [(address, mnemonic, operands)]."""
    text = subprocess.run(["objdump", "-d", "--insn-width=16", program],
                          capture_output=True, text=True, check=True).stdout
    found, name = {}, None
    for line in text.splitlines():
        m = FUNCTION.match(line)
        if m:
            name = m.group(1)
            found[name] = []
            continue
        m = INSN.match(line)
        if m and name:
            found[name].append((int(m.group(1), 16), m.group(3), m.group(4),
                                m.group(2).split()))
    return found


def backward_target(insn):
    """Where a backward branch goes, or None."""
    addr, mnemonic, operands = insn[:3]
    target = operands.split()[0] if operands else ""
    if BRANCH.match(mnemonic) and re.fullmatch(r"[0-9a-f]+", target) \
            and int(target, 16) < addr:
        return int(target, 16)
    return None


def loops(insns):
    """The innermost loops: bodies of backward branches with no other
    backward branch inside."""
    bodies = []
    for i, insn in enumerate(insns):
        start = backward_target(insn)
        if start is None:
            continue
        body = [x for x in insns[:i + 1] if x[0] >= start]
        if all(backward_target(x) is None for x in body[:-1]):
            bodies.append(body)
    return bodies


def successors(insns, i):
    """The instructions control may pass to from insns[i]: the next one
    unless it jumps or returns, and a direct branch's target."""
    _, mnemonic, operands = insns[i][:3]
    found = [] if mnemonic in ("jmp", "ret") or i + 1 == len(insns) \
        else [i + 1]
    target = operands.split()[0] if operands else ""
    if BRANCH.match(mnemonic) and re.fullmatch(r"[0-9a-f]+", target):
        found += [k for k, x in enumerate(insns) if x[0] == int(target, 16)]
    return found


def reachable(insns, start):
    """The instructions control can reach from insns[start], past it."""
    seen, todo = set(), successors(insns, start)
    while todo:
        i = todo.pop()
        if i not in seen:
            seen.add(i)
            todo += successors(insns, i)
    return seen


def fenced_every_pass(insns):
    """Whether an sfence lies on a cycle with the non-temporal stores: run
    again after a pass's stores and before the next pass's, as the loop over
    the passes would, and not once after all of them."""
    stores = {i for i, x in enumerate(insns) if x[1] in NON_TEMPORAL}
    fences = [i for i, x in enumerate(insns) if x[1] == "sfence"]
    return any(f in reachable(insns, s)
               for f in fences for s in stores & reachable(insns, f))


def accesses(body):
    """Memory accesses outside the stack: (mnemonic, operands, is_store)."""
    found = []
    for _, mnemonic, operands, _ in body:
        m = MEMORY.search(operands)
        if not m or m.group(1) in STACK or mnemonic.startswith("lea") \
                or "nop" in mnemonic + operands:
            continue
        found.append((mnemonic, operands, operands.rstrip().endswith(")")))
    return found


def narrower_access(width, mnemonic, operands):
    """Whether an access is not one whole slot of width bytes."""
    register = REGISTER[width]
    if register is None:
        return mnemonic not in ELEMENT or re.search(r"%[yz]mm", operands)
    return register not in operands or mnemonic not in WHOLE_SLOT


def check_loops(program, name, width, shape, bodies, problems):
    """Every loop whole slots of width, one main loop of the shape."""
    loads, stores, nt = shape
    for body in bodies:
        for mnemonic, operands, _ in accesses(body):
            if narrower_access(width, mnemonic, operands):
                problems.append(f"{program}: {name}: a loop makes an access "
                                f"that is not {width * 8} bits: {mnemonic} "
                                f"{operands}")
    # Main loops (one per stride the compiler made its own version for)
    # and tail loops, which make one access of each kind a turn.
    shapes = {(loads, stores): "main", (loads // UNROLL, stores // UNROLL): "tail"}
    mains = 0
    for body in bodies:
        found = accesses(body)
        got_stores = [m for m, _, store in found if store]
        got = (len(found) - len(got_stores), len(got_stores))
        if got not in shapes:
            problems.append(f"{program}: {name}: a loop has {got[0]} loads "
                            f"and {got[1]} stores, expected {loads} and "
                            f"{stores}, or one each of those it makes")
        mains += shapes.get(got) == "main"
        streaming = [m for m in got_stores if m in NON_TEMPORAL]
        if len(streaming) != (len(got_stores) if nt else 0):
            problems.append(f"{program}: {name}: {len(streaming)} of "
                            f"{len(got_stores)} stores in a loop "
                            f"non-temporal, expected " + ("all" if nt else "none"))
    if mains == 0:
        problems.append(f"{program}: {name}: no loop of {loads} loads and "
                        f"{stores} stores")


def check_kernel(program, kernel, insns, problems):
    name, width = kernel["name"], kernel["access_bytes"]
    shape = expected_shape(kernel)
    bodies = [b for b in loops(insns) if accesses(b)]
    if not bodies:
        problems.append(f"{program}: {name}: no loop that touches memory")
        return
    check_loops(program, name, width, shape, bodies, problems)
    nt = shape[2]
    fences = [addr for addr, m, _, _ in insns if m == "sfence"]
    if nt != bool(fences):
        problems.append(f"{program}: {name}: " + (
            "no sfence" if nt else "an sfence it does not need"))
    if nt and fences and not fenced_every_pass(insns):
        problems.append(f"{program}: {name}: an sfence only after the "
                        f"passes, expected one in the loop over them")


def evex(insn):
    """Whether an instruction is EVEX-encoded (past any legacy prefix)."""
    raw = [b for b in insn[3] if b not in ("66", "67", "f2", "f3")]
    return bool(raw) and raw[0] == EVEX_PREFIX


def check_outside(program, name, insns, kernel, problems):
    """No AVX in a function that is no vector kernel; no EVEX in one that
    is no AVX-512 kernel."""
    vector = kernel is not None and REGISTER[kernel["access_bytes"]]
    for insn in insns:
        _, mnemonic, operands, _ = insn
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


def check_program(program, kernels, problems):
    found = functions(program)
    for name, insns in found.items():
        kernel = kernels.get(name)
        if kernel is not None:
            check_kernel(program, kernel, insns, problems)
        check_outside(program, name, insns, kernel, problems)
    return [kernels[s]["name"] for s in kernels if s in found]


def main(programs):
    problems = []
    kernels = listed_kernels(programs[0])
    for program in programs:
        checked = check_program(program, kernels, problems)
        print(f"{program}: kernels checked: {', '.join(checked) or 'none'}")
        if program == programs[0] and len(checked) != len(kernels):
            problems.append(f"{program}: has {len(checked)} of the "
                            f"{len(kernels)} kernels it lists")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
