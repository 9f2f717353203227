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

Usage: kernels_codegen_aarch64.py OBJDUMP SWEEP_TO_RUN SWEEP [PROGRAM...]:
the kernels are listed by SWEEP_TO_RUN (the emulated sweep), found in
SWEEP; every program is checked for SVE outside them and for its
read_kernel.
"""
import json
import re
import subprocess
import sys

UNROLL = 8
# Kernels checked elsewhere: talvoren's read by read_kernel below, and by
# what they move the chase and the pair's bounce (by their tests).
ELSEWHERE = ("read",)
ELSEWHERE_MOVES = (["chase"], ["bounce"])
SVE_HELPERS = ("sve_vector_bytes",)
READ_KERNEL = "_Z11read_kernelPKlll"

FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSN = re.compile(r"^ +([0-9a-f]+):\t(\S+)\s*(.*)$")
BRANCH = re.compile(r"^(b(\.\w+)?|cbn?z|tbn?z)$")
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


def listed_kernels(sweep):
    """The sweep's kernels by C name: {symbol: descriptor}."""
    text = subprocess.run([sweep, "--list-kernels", "--format", "json"],
                          capture_output=True, text=True, check=True).stdout
    return {"kernel_" + k["name"].replace("-", "_"): k
            for k in json.loads(text)["kernels"]
            if k["name"] not in ELSEWHERE and k["moves"] not in ELSEWHERE_MOVES}


def functions(objdump, program):
    """Every function's instructions: [(address, mnemonic, operands)]."""
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", program],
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
            # The comment and the symbol a branch names are no operands.
            operands = re.sub(r"<[^>]*>", "", m.group(3).split("//")[0]).strip()
            found[name].append((int(m.group(1), 16), m.group(2), operands))
    return found


def branch_target(insn):
    """Where a direct branch goes, or None."""
    _, mnemonic, operands = insn
    if not BRANCH.match(mnemonic):
        return None
    for word in operands.replace(",", " ").split():
        if re.fullmatch(r"[0-9a-f]+", word):
            return int(word, 16)
    return None


def loops(insns):
    """The innermost loops: bodies of backward branches with no other
    backward branch inside."""
    def backward(insn):
        target = branch_target(insn)
        return target if target is not None and target < insn[0] else None
    bodies = []
    for i, insn in enumerate(insns):
        start = backward(insn)
        if start is None:
            continue
        body = [x for x in insns[:i + 1] if x[0] >= start]
        if all(backward(x) is None for x in body[:-1]):
            bodies.append(body)
    return bodies


def reachable(insns, start):
    """The instructions control can reach from insns[start], past it."""
    def successors(i):
        _, mnemonic, _ = insns[i]
        found = [] if mnemonic in ("b", "ret") or i + 1 == len(insns) \
            else [i + 1]
        target = branch_target(insns[i])
        if target is not None:
            found += [k for k, x in enumerate(insns) if x[0] == target]
        return found
    seen, todo = set(), successors(start)
    while todo:
        i = todo.pop()
        if i not in seen:
            seen.add(i)
            todo += successors(i)
    return seen


def accesses(body):
    """Memory accesses outside the stack: (mnemonic, operands, is_store)."""
    found = []
    for _, mnemonic, operands in body:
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


def non_temporal(mnemonic):
    return mnemonic in ("stnp", "stnt1d")


def expected_shape(kernel):
    """Loads and stores of a main loop, and whether the stores stream."""
    moves = kernel["moves"]
    loads = UNROLL * moves.count("load")
    stores = UNROLL * (moves.count("store") + moves.count("nt-store"))
    return loads, stores, "nt-store" in moves


def check_loops(program, kernel, bodies, problems):
    name = kernel["name"]
    loads, stores, nt = expected_shape(kernel)
    shapes = {(loads, stores): "main", (loads // UNROLL, stores // UNROLL): "tail"}
    mains = 0
    for body in bodies:
        found = accesses(body)
        for mnemonic, operands, _ in found:
            if not whole_slot(kernel, mnemonic, operands):
                problems.append(f"{program}: {name}: a loop makes an access "
                                f"that is not one slot: {mnemonic} {operands}")
        got_stores = [m for m, _, store in found if store]
        got = (len(found) - len(got_stores), len(got_stores))
        if got not in shapes:
            problems.append(f"{program}: {name}: a loop has {got[0]} loads "
                            f"and {got[1]} stores, expected {loads} and "
                            f"{stores}, or one each of those it makes")
        mains += shapes.get(got) == "main"
        streaming = [m for m in got_stores if non_temporal(m)]
        if len(streaming) != (len(got_stores) if nt else 0):
            problems.append(f"{program}: {name}: {len(streaming)} of "
                            f"{len(got_stores)} stores in a loop "
                            f"non-temporal, expected " + ("all" if nt else "none"))
    if mains == 0:
        problems.append(f"{program}: {name}: no loop of {loads} loads and "
                        f"{stores} stores")


def check_fences(program, kernel, insns, problems):
    """A non-temporal kernel's DSB on the loop over the passes; none in
    another."""
    nt = expected_shape(kernel)[2]
    fences = [i for i, x in enumerate(insns) if x[1] == "dsb"]
    if nt != bool(fences):
        problems.append(f"{program}: {kernel['name']}: " + (
            "no dsb" if nt else "a dsb it does not need"))
    stores = {i for i, x in enumerate(insns) if non_temporal(x[1])}
    if nt and fences and not any(f in reachable(insns, s) for f in fences
                                 for s in stores & reachable(insns, f)):
        problems.append(f"{program}: {kernel['name']}: a dsb only after the "
                        f"passes, expected one in the loop over them")


def check_kernel(program, kernel, insns, problems):
    bodies = [b for b in loops(insns) if accesses(b)]
    if not bodies:
        problems.append(f"{program}: {kernel['name']}: no loop that touches "
                        f"memory")
        return
    check_loops(program, kernel, bodies, problems)
    check_fences(program, kernel, insns, problems)


def check_read_kernel(program, insns, problems):
    """Five scalar 64-bit loads, four of them in one loop into four
    registers, and no vector register."""
    loads = [(m, o) for _, m, o in insns
             if m == "ldr" and re.match(r"x\d+, \[", o)]
    vector = [(m, o) for _, m, o in insns if re.search(r"\b[qvdz]\d+", o)]
    unrolled = [b for b in loops(insns)
                if len([x for x in b if x[1] == "ldr"]) == 4]
    targets = {o.split(",")[0] for b in unrolled for _, m, o in b if m == "ldr"}
    if len(loads) != 5 or not unrolled or len(targets) < 2 or vector:
        problems.append(f"{program}: read_kernel: expected five 64-bit loads, "
                        f"four in its loop, and no vector register; found "
                        f"{loads} and {vector}")


def check_outside(program, name, insns, problems):
    """No SVE instruction in a function that is no SVE kernel."""
    for _, mnemonic, operands in insns:
        if SVE_MNEMONIC.match(mnemonic) or SVE_OPERAND.search(operands):
            problems.append(f"{program}: {name} is no SVE kernel but has "
                            f"{mnemonic} {operands}")
            return


def check_program(objdump, program, kernels, problems):
    found = functions(objdump, program)
    for name, insns in found.items():
        kernel = kernels.get(name)
        if kernel is not None:
            check_kernel(program, kernel, insns, problems)
        if name == READ_KERNEL:
            check_read_kernel(program, insns, problems)
        sve = kernel is not None and kernel["feature"] == "SVE"
        if not sve and name not in SVE_HELPERS:
            check_outside(program, name, insns, problems)
    if READ_KERNEL not in found:
        problems.append(f"{program}: no out-of-line read_kernel()")
    return [kernels[s]["name"] for s in kernels if s in found]


def main(objdump, sweep_to_run, programs):
    problems = []
    kernels = listed_kernels(sweep_to_run)
    for program in programs:
        checked = check_program(objdump, program, kernels, problems)
        print(f"{program}: kernels checked: {', '.join(checked) or 'none'}")
        if program == programs[0] and len(checked) != len(kernels):
            problems.append(f"{program}: has {len(checked)} of the "
                            f"{len(kernels)} kernels it lists")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
