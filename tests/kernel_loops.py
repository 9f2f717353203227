"""What the kernels' machine-code checks share, for x86-64
(kernels_codegen.py) and aarch64 (kernels_codegen_aarch64.py) alike: the
sweep's kernels by C name, each function of a program's disassembly, its
innermost loops found by their backward branches, the instructions control
can reach, and the shape a kernel's descriptor asks of its loops and its
fence.

The shape: each main loop (the loop with the most memory accesses) makes
UNROLL accesses of each stream (a kernel of OWN_UNROLL its own count),
loads for a loaded stream and stores for a stored one; a tail loop one of
each kind. Every access of a loop moves one
whole slot of the kernel's width; every store of a non-temporal kernel's
loop streams and none of another's. A non-temporal kernel's fence lies on
the loop over the passes (run again after a pass's stores and before the
next pass's, not once after all of them); another kernel has none.

An Isa says what each architecture's instructions are: how objdump prints
one, which mnemonics branch and which never fall through, which operands
touch memory, what a whole slot and a non-temporal store are, and the
fence's mnemonic."""
import json
import re
import subprocess
import sys
from typing import Callable, NamedTuple

UNROLL = 8
# The kernels whose instruction set sets their own step (Avx512's
# triad_unroll in src/kernels/x86/avx512.cpp).
OWN_UNROLL = {"triad-avx512": 2}
# Kernels checked elsewhere: by name (talvoren's read, by read_kernel's
# own check), and by what they move (the chase and the pair's bounce, by
# their tests).
ELSEWHERE = ("read",)
ELSEWHERE_MOVES = (["chase"], ["bounce"])
FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
SYMBOL = re.compile(r"<[^>]*>")  # the symbol objdump names beside a target
HEX = re.compile(r"[0-9a-f]+")


class Insn(NamedTuple):
    address: int
    mnemonic: str
    operands: str  # without objdump's comment and symbol names
    raw: tuple  # the instruction's bytes in hex, where objdump shows them


class Isa(NamedTuple):
    objdump_options: list
    # An instruction line: groups address, mnemonic, operands (and raw).
    insn: re.Pattern
    comment: str  # where objdump's comment on an instruction begins
    branch: re.Pattern  # mnemonics of direct branches
    no_fall_through: tuple  # mnemonics after which control never goes on
    # The memory accesses of a body: [(mnemonic, operands, is_store)].
    accesses: Callable
    # Whether (kernel, mnemonic, operands) moves one whole slot.
    whole_slot: Callable
    non_temporal: Callable  # whether a mnemonic is a non-temporal store
    fence: str


def listed_kernels(sweep):
    """The sweep's kernels by C name: {symbol: descriptor}."""
    text = subprocess.run([sweep, "--list-kernels", "--format", "json"],
                          capture_output=True, text=True, check=True).stdout
    return {"kernel_" + k["name"].replace("-", "_"): k
            for k in json.loads(text)["kernels"]
            if k["name"] not in ELSEWHERE
            and k["moves"] not in ELSEWHERE_MOVES}


def unroll_of(kernel):
    """The accesses of each stream a main loop's turn makes."""
    return OWN_UNROLL.get(kernel["name"], UNROLL)


def expected_shape(kernel):
    """Loads and stores of a main loop, and whether the stores stream."""
    moves, unroll = kernel["moves"], unroll_of(kernel)
    loads = unroll * moves.count("load")
    stores = unroll * (moves.count("store") + moves.count("nt-store"))
    return loads, stores, "nt-store" in moves


def parsed(isa, line):
    """The Insn of an instruction line, or None."""
    m = isa.insn.match(line)
    if not m:
        return None
    operands = SYMBOL.sub("", m.group("operands").split(isa.comment)[0])
    raw = m.groupdict().get("raw") or ""
    return Insn(int(m.group("address"), 16), m.group("mnemonic"),
                operands.strip(), tuple(raw.split()))


def functions(isa, objdump, program):
    """Every function of the program: {symbol: [Insn]}."""
    text = subprocess.run([objdump, "-d"] + isa.objdump_options + [program],
                          capture_output=True, text=True, check=True).stdout
    found, name = {}, None
    for line in text.splitlines():
        m = FUNCTION.match(line)
        if m:
            name = m.group(1)
            found[name] = []
            continue
        insn = parsed(isa, line)
        if insn and name:
            found[name].append(insn)
    return found


def branch_target(isa, insn):
    """Where a direct branch goes, or None."""
    if not isa.branch.match(insn.mnemonic):
        return None
    for word in insn.operands.replace(",", " ").split():
        if HEX.fullmatch(word):
            return int(word, 16)
    return None


def backward_target(isa, insn):
    """Where a backward branch goes, or None."""
    target = branch_target(isa, insn)
    return target if target is not None and target < insn.address else None


def loops(isa, insns):
    """The innermost loops: bodies of backward branches with no other
    backward branch inside."""
    bodies = []
    for i, insn in enumerate(insns):
        start = backward_target(isa, insn)
        if start is None:
            continue
        body = [x for x in insns[:i + 1] if x.address >= start]
        if all(backward_target(isa, x) is None for x in body[:-1]):
            bodies.append(body)
    return bodies


def successors(isa, insns, i):
    """The instructions control may pass to from insns[i]: the next one
    unless it never falls through, and a direct branch's target."""
    found = [] if insns[i].mnemonic in isa.no_fall_through or \
        i + 1 == len(insns) else [i + 1]
    target = branch_target(isa, insns[i])
    if target is not None:
        found += [k for k, x in enumerate(insns) if x.address == target]
    return found


def reachable(isa, insns, start):
    """The instructions control can reach from insns[start], past it."""
    seen, todo = set(), successors(isa, insns, start)
    while todo:
        i = todo.pop()
        if i not in seen:
            seen.add(i)
            todo += successors(isa, insns, i)
    return seen


def check_slots(isa, program, kernel, body, problems):
    """Every access of a loop one whole slot of the kernel's width."""
    for mnemonic, operands, _ in isa.accesses(body):
        if not isa.whole_slot(kernel, mnemonic, operands):
            problems.append(f"{program}: {kernel['name']}: a loop makes an "
                            f"access that is not one whole slot of "
                            f"{kernel['access_bytes']} bytes: {mnemonic} "
                            f"{operands}")


def check_loops(isa, program, kernel, bodies, problems):
    """Every loop whole slots, main or tail; one main loop at least."""
    name = kernel["name"]
    loads, stores, nt = expected_shape(kernel)
    # Main loops (one per stride the compiler made its own version for)
    # and tail loops, which make one access of each kind a turn.
    unroll = unroll_of(kernel)
    shapes = {(loads, stores): "main",
              (loads // unroll, stores // unroll): "tail"}
    mains = 0
    for body in bodies:
        check_slots(isa, program, kernel, body, problems)
        found = isa.accesses(body)
        got_stores = [m for m, _, store in found if store]
        got = (len(found) - len(got_stores), len(got_stores))
        if got not in shapes:
            problems.append(f"{program}: {name}: a loop has {got[0]} loads "
                            f"and {got[1]} stores, expected {loads} and "
                            f"{stores}, or one each of those it makes")
        mains += shapes.get(got) == "main"
        streaming = [m for m in got_stores if isa.non_temporal(m)]
        if len(streaming) != (len(got_stores) if nt else 0):
            problems.append(f"{program}: {name}: {len(streaming)} of "
                            f"{len(got_stores)} stores in a loop non-"
                            f"temporal, expected " + ("all" if nt else "none"))
    if mains == 0:
        problems.append(f"{program}: {name}: no loop of {loads} loads and "
                        f"{stores} stores")


def check_fence(isa, program, kernel, insns, problems):
    """A non-temporal kernel's fence on the loop over the passes; none in
    another (the write-combining buffers would otherwise merge a pass's
    partial lines with the next pass's, and the stores credited would never
    leave the core)."""
    name, nt = kernel["name"], expected_shape(kernel)[2]
    fences = [i for i, x in enumerate(insns) if x.mnemonic == isa.fence]
    if nt != bool(fences):
        problems.append(f"{program}: {name}: " + (
            f"no {isa.fence}" if nt else f"a {isa.fence} it does not need"))
    stores = {i for i, x in enumerate(insns) if isa.non_temporal(x.mnemonic)}
    if nt and fences and not any(
            f in reachable(isa, insns, s) for f in fences
            for s in stores & reachable(isa, insns, f)):
        problems.append(f"{program}: {name}: a {isa.fence} only after the "
                        f"passes, expected one in the loop over them")


def check_kernel(isa, program, kernel, insns, problems):
    bodies = [b for b in loops(isa, insns) if isa.accesses(b)]
    if not bodies:
        problems.append(f"{program}: {kernel['name']}: no loop that touches "
                        f"memory")
        return
    check_loops(isa, program, kernel, bodies, problems)
    check_fence(isa, program, kernel, insns, problems)


def check_programs(isa, objdump, kernels, programs, check_functions):
    """0 when every kernel the first program lists is in it and each of
    them is of its shape in every program, and check_functions(program,
    {symbol: [Insn]}, problems), the architecture's own rules, finds
    nothing; else 1, with each problem on standard error."""
    problems = []
    for program in programs:
        found = functions(isa, objdump, program)
        for name, insns in found.items():
            if name in kernels:
                check_kernel(isa, program, kernels[name], insns, problems)
        check_functions(program, found, problems)
        checked = [kernels[s]["name"] for s in kernels if s in found]
        print(f"{program}: kernels checked: {', '.join(checked) or 'none'}")
        if program == programs[0] and len(checked) != len(kernels):
            problems.append(f"{program}: has {len(checked)} of the "
                            f"{len(kernels)} kernels it lists")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0
