"""The 256-bit kernels' machine code is what their names say, and nothing
else in the programs uses AVX.

Each kernel's loops move 32-byte slots through %ymm registers only: its
main loop (the loop with the most memory accesses) makes eight 256-bit
loads (reads), eight stores (writes) or both (copies), the non-temporal
ones with vmovntdq or vmovntps and a store fence inside the loop over
the passes (the write-combining buffers would otherwise merge a pass's
partial lines with the next pass's, and the stores credited would never
leave the core), and no loop makes a scalar or 128-bit access to memory other than the stack.
No function outside the kernels has a VEX instruction or a %ymm register,
so the programs still run on a CPU without AVX2 with the scalar kernel.

Usage: kernels_codegen.py SWEEP [PROGRAM...]: the kernels are SWEEP's;
every program is checked for AVX outside them.
"""
import re
import subprocess
import sys

KERNELS = {
    # symbol: (name, loads, stores, non-temporal)
    "_Z9read_avx2Pllli": ("read-avx2", 8, 0, False),
    "_Z10write_avx2Pllli": ("write-avx2", 0, 8, False),
    "_Z8write_ntPllli": ("write-nt", 0, 8, True),
    "_Z9copy_avx2Pllli": ("copy-avx2", 8, 8, False),
    "_Z7copy_ntPllli": ("copy-nt", 8, 8, True),
}
UNROLL = 8
NON_TEMPORAL = ("vmovntdq", "vmovntps")

FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSN = re.compile(r"^ +([0-9a-f]+):\t(\S+)\s*(.*)$")
BRANCH = re.compile(r"^j\w+$")
MEMORY = re.compile(r"(?:0x[0-9a-f]+|-0x[0-9a-f]+)?\((%\w+)(?:,%\w+,\d)?\)")
STACK = ("%rsp", "%rbp")
# Instructions that move a whole 32-byte slot between memory and a %ymm
# register (vpaddq with a memory operand is a load and an add).
WHOLE_SLOT = {"vmovdqa", "vmovdqu", "vmovaps", "vmovups", "vmovapd",
              "vmovupd", "vmovntdq", "vmovntps", "vmovntdqa", "vpaddq"}


def functions(program):
    """Every function's instructions: [(address, mnemonic, operands)]."""
    text = subprocess.run(["objdump", "-d", "--no-show-raw-insn", program],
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
            found[name].append((int(m.group(1), 16), m.group(2), m.group(3)))
    return found


def backward_target(insn):
    """Where a backward branch goes, or None."""
    addr, mnemonic, operands = insn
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
    _, mnemonic, operands = insns[i]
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
    for _, mnemonic, operands in body:
        m = MEMORY.search(operands)
        if not m or m.group(1) in STACK or mnemonic.startswith("lea") \
                or "nop" in mnemonic + operands:
            continue
        found.append((mnemonic, operands, operands.rstrip().endswith(")")))
    return found


def check_kernel(program, symbol, insns, problems):
    name, loads, stores, nt = KERNELS[symbol]
    bodies = [b for b in loops(insns) if accesses(b)]
    if not bodies:
        problems.append(f"{program}: {name}: no loop that touches memory")
        return
    for body in bodies:
        for mnemonic, operands, _ in accesses(body):
            if "%ymm" not in operands or mnemonic not in WHOLE_SLOT:
                problems.append(f"{program}: {name}: a loop makes an access "
                                f"that is not 256 bits: {mnemonic} {operands}")
    # Main loops (one per stride the compiler made its own version for)
    # and tail loops, which make one access of each kind a turn.
    shapes = {(loads, stores): "main", (loads // UNROLL, stores // UNROLL): "tail"}
    mains = 0
    for body in bodies:
        found = accesses(body)
        got_stores = [m for m, _, store in found if store]
        shape = (len(found) - len(got_stores), len(got_stores))
        if shape not in shapes:
            problems.append(f"{program}: {name}: a loop has {shape[0]} loads "
                            f"and {shape[1]} stores, expected {loads} and "
                            f"{stores}, or one each of those it makes")
        mains += shapes.get(shape) == "main"
        streaming = [m for m in got_stores if m in NON_TEMPORAL]
        if len(streaming) != (len(got_stores) if nt else 0):
            problems.append(f"{program}: {name}: {len(streaming)} of "
                            f"{len(got_stores)} stores in a loop "
                            f"non-temporal, expected " + ("all" if nt else "none"))
    if mains == 0:
        problems.append(f"{program}: {name}: no loop of {loads} loads and "
                        f"{stores} stores")
    fences = [addr for addr, m, _ in insns if m == "sfence"]
    if nt != bool(fences):
        problems.append(f"{program}: {name}: " + (
            "no sfence" if nt else "an sfence it does not need"))
    if nt and fences and not fenced_every_pass(insns):
        problems.append(f"{program}: {name}: an sfence only after the "
                        f"passes, expected one in the loop over them")


def check_program(program, problems):
    found = functions(program)
    for name, insns in found.items():
        if name in KERNELS:
            check_kernel(program, name, insns, problems)
            continue
        for _, mnemonic, operands in insns:
            if mnemonic.startswith("v") or re.search(r"%[yz]mm", operands):
                problems.append(f"{program}: {name} is no AVX2 kernel but has "
                                f"{mnemonic} {operands}")
                break
    return [KERNELS[s][0] for s in KERNELS if s in found]


def main(programs):
    problems = []
    for program in programs:
        checked = check_program(program, problems)
        print(f"{program}: kernels checked: {', '.join(checked) or 'none'}")
        if program == programs[0] and len(checked) != len(KERNELS):
            problems.append(f"{program}: has {len(checked)} of the "
                            f"{len(KERNELS)} kernels")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
