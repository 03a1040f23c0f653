#!/usr/bin/env python3
"""Counts the core cycles of one path through a function of the image.

A hand count, not an emulator: the path is given as the outcome of every
conditional branch and IT block met on the way, in order (T taken / N not
taken; for an IT block T means its first condition holds). Calls (bl) and
tail calls are followed into the callee; the path ends where the function
returns. Figures are those of the Cortex-M4 at zero flash wait states:

  data processing, mul, it, mrs, msr, vadd/vmul/vcvt/vmov/vcmp/vmrs  1
  mla, mls                                         2
  vmla, vmls                                       3
  vdiv, vsqrt                                      14
  sdiv, udiv                                       12 (the worst case; 2..12 by operands)
  ldr* (single)        2, or 1 when it directly follows a load whose result
                       it does not use as its address (pipelined)
  str* (single)        1
  ldrd, strd           3
  ldm/stm/push/pop/vpush/vpop/vldm/vstm   1 + registers (words)
  vldr 2 (1 when pipelined as for ldr), vstr 2
  branch not taken     1
  taken branch, bl, bx, pop into pc       1 + refill: 1, or 2 when the target is
                                          a 32-bit instruction at an address
                                          that is not word-aligned
  conditional instruction skipped in an IT block   1

Usage:
  cycle_count.py --elf ELF FUNCTION PATH...      one path per argument, or
  cycle_count.py --elf ELF --paths FILE          lines "name function period decisions"

In a paths file, period is "-" for plain code, or the number of core clocks
between two runs of an interrupt handler: the handler's figure then includes
exception entry (12) and return (10), and, when its path uses the
floating-point unit, the lazy stacking of the interrupted code's
floating-point state at its first such instruction (17) and its restoring on
return (17); the closing line adds up the handlers' share of the core.
FUNCTION may be NAME@START-STOP (hex): from START until control comes back
to STOP in that function, e.g. one pass of a loop. A path: T/N letters,
whitespace ignored. The "strict" column counts the same path with no load
pipelined and every refill 2 cycles (the upper end of the table). With
--trace every instruction is printed with its cycles and the decision taken;
a path that runs out of decisions stops at the branch it needs next and says
so (exit 1), which is how a path is written down step by step.
Exit status: 0 counted, 1 path does not fit the code, 2 bad input.
"""
import argparse
import re
import shutil
import subprocess
import sys

CONDITIONS = {"eq", "ne", "cs", "cc", "hs", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le"}
LOADS = re.compile(r"^(ldr|ldrb|ldrh|ldrsb|ldrsh|ldrex|vldr)$")
STORES = re.compile(r"^(str|strb|strh|strex|vstr)$")
IT_BLOCK = re.compile(r"^it[te]{0,3}$")
ENTRY, EXIT, LAZY_FP = 12, 10, 17


class BadInput(Exception):
    pass


class PathError(Exception):
    pass


class Instruction:
    def __init__(self, address, size, mnemonic, operands):
        self.address, self.size, self.mnemonic, self.operands = address, size, mnemonic, operands
        self.op = mnemonic.split(".")[0]
        target = re.search(r"\b([0-9a-f]+) <([^>+]+)(\+0x[0-9a-f]+)?>", operands)
        self.target = int(target.group(1), 16) if target else None
        self.target_function = target.group(2) if target else None

    def registers(self):
        m = re.search(r"\{(.*)\}", self.operands)
        n = 0
        for item in (m.group(1).split(",") if m else []):
            r = re.match(r"^\s*[a-z]+(\d+)-[a-z]+(\d+)\s*$", item)
            n += int(r.group(2)) - int(r.group(1)) + 1 if r else 1
        return n


def disassemble(elf):
    """address -> Instruction, and function name -> entry address."""
    if shutil.which("arm-none-eabi-objdump") is None:
        raise BadInput("arm-none-eabi-objdump not found (Debian package binutils-arm-none-eabi)")
    try:
        text = subprocess.run(["arm-none-eabi-objdump", "-d", elf], check=True, capture_output=True,
                              text=True).stdout
    except subprocess.CalledProcessError as e:
        raise BadInput(f"objdump failed: {e.stderr.strip()}")
    code, entries = {}, {}
    for line in text.splitlines():
        m = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
        if m:
            entries[m.group(2)] = int(m.group(1), 16)
            continue
        m = re.match(r"^\s+([0-9a-f]+):\s+((?:[0-9a-f]{4} ?){1,2})\s+(\S+)\s*([^@;]*)", line)
        if m and not m.group(3).startswith("."):
            size = 2 * len(m.group(2).split())
            code[int(m.group(1), 16)] = Instruction(int(m.group(1), 16), size, m.group(3), m.group(4).strip())
    return code, entries


def refill(code, target):
    """Pipeline refill of a branch to `target`: a 32-bit instruction across a word needs two fetches."""
    ins = code.get(target)
    return 2 if ins is not None and ins.size == 4 and target % 4 != 0 else 1


def base_register(ins):
    m = re.search(r"\[(\w+)", ins.operands)
    return m.group(1) if m else None


def destination(ins):
    return ins.operands.split(",")[0].strip()


class Counter:
    def __init__(self, code, entries, trace):
        self.code, self.entries, self.trace = code, entries, trace
        self.cycles = self.strict = self.instructions = self.calls = self.pool_loads = 0
        self.uses_fpu = False
        self.previous_load = None
        self.split = {}  # function called from the counted one (or itself) -> cycles
        self.part = None
        self.decided = None

    def decide(self, decisions, ins):
        if not decisions:
            raise PathError(f"path ends before the decision at {ins.address:08x}: {ins.mnemonic} {ins.operands}")
        self.decided = decisions.pop(0)
        return self.decided == "T"

    def cost(self, ins):
        op = ins.op
        if op in ("mla", "mls"):
            return 2
        if op in ("vmla", "vmls", "vnmla", "vnmls"):
            return 3
        if op in ("vdiv", "vsqrt"):
            return 14
        if op in ("sdiv", "udiv"):
            return 12
        if LOADS.match(op):
            pipelined = self.previous_load is not None and base_register(ins) != destination(self.previous_load)
            return 1 if pipelined else 2
        if STORES.match(op):
            return 2 if op == "vstr" else 1
        if op in ("ldrd", "strd"):
            return 3
        if op in ("ldm", "ldmia", "stm", "stmia", "stmdb", "push", "pop", "vpush", "vpop", "vldmia", "vstmdb",
                  "vldm", "vstm"):
            return 1 + ins.registers()
        return 1

    def strict_cost(self, ins, cycles, executed):
        """The same instruction with no load pipelined and every refill 2 cycles."""
        if not executed:
            return cycles
        if LOADS.match(ins.op):
            return 2
        popped = ins.op in ("pop", "ldmia", "ldm") and "pc" in ins.operands
        if popped or ins.op in ("b", "bl", "bx", "cbz", "cbnz") or ins.op[1:] in CONDITIONS:
            base = 1 + ins.registers() if popped else 1
            return base + 2 if cycles > base else cycles
        return cycles

    def run(self, function, decisions, start=None, stop=None):
        if function not in self.entries:
            raise BadInput(f"no function {function} in the image")
        address = self.entries[function] if start is None else start
        stack = []  # return addresses of followed calls
        it_conditions = []  # conditions of the instructions still in the current IT block
        it_holds = None
        while True:
            ins = self.code.get(address)
            if ins is None:
                raise PathError(f"no instruction at {address:08x}")
            self.instructions += 1
            executed = True
            in_it = bool(it_conditions)
            if in_it:
                cond = it_conditions.pop(0)
                executed = it_holds if cond == "t" else not it_holds
            cycles = self.cost(ins) if executed else 1
            next_address = address + ins.size
            op = ins.op
            if IT_BLOCK.match(op):
                it_conditions = ["t"] + list(op[2:])
                it_holds = self.decide(decisions, ins)
            elif not executed:
                pass
            elif op in ("cbz", "cbnz"):
                if self.decide(decisions, ins):
                    cycles = 1 + refill(self.code, ins.target)
                    next_address = ins.target
            elif op == "b" or (op.startswith("b") and op[1:] in CONDITIONS):
                conditional = op != "b"
                taken = self.decide(decisions, ins) if conditional and not in_it else True
                if taken:
                    cycles = 1 + refill(self.code, ins.target)
                    next_address = ins.target
                    if ins.target_function != function_of(self, address):
                        self.calls += 1  # tail call
                else:
                    cycles = 1
            elif op == "bl":
                self.calls += 1
                cycles = 1 + refill(self.code, ins.target)
                if not stack:
                    self.part = ins.target_function
                stack.append(next_address)
                next_address = ins.target
            elif (op == "bx" and ins.operands == "lr") or (op in ("pop", "ldmia", "ldm") and "pc" in ins.operands):
                # bx lr: 1 + refill; pop {.., pc}: 1 + registers + refill. The
                # return from the counted function itself takes a refill of 1.
                return_to = stack.pop() if stack else None
                cycles = (1 if op == "bx" else cycles) + (refill(self.code, return_to) if return_to else 1)
                if return_to is None:
                    self.account(ins, cycles, executed)
                    return
                next_address = return_to
                if not stack:
                    self.account(ins, cycles, executed)
                    self.part = None
                    address = next_address
                    if address == stop:
                        return
                    continue
            elif op in ("bx", "blx") or (op in ("mov", "ldr") and ins.operands.startswith("pc")):
                raise PathError(f"indirect branch at {address:08x}: not counted")
            if op == "ldr" and "[pc" in ins.operands:
                self.pool_loads += 1
            self.account(ins, cycles, executed)
            address = next_address
            if address == stop and not stack:
                return

    def account(self, ins, cycles, executed):
        self.uses_fpu = self.uses_fpu or ins.op.startswith("v")
        self.cycles += cycles
        self.strict += self.strict_cost(ins, cycles, executed)
        self.split[self.part] = self.split.get(self.part, 0) + cycles
        is_load = executed and (LOADS.match(ins.op) is not None)
        self.previous_load = ins if is_load else None
        if self.trace:
            mark = "" if executed else "   (skipped)"
            if self.decided:
                mark += f"   [{self.decided}]"
                self.decided = None
            print(f"  {ins.address:08x} {cycles:3d}  {ins.mnemonic:<10} {ins.operands}{mark}")


def function_of(counter, address):
    best, best_name = -1, None
    for name, entry in counter.entries.items():
        if best < entry <= address:
            best, best_name = entry, name
    return best_name


def parse_decisions(text):
    text = re.sub(r"#[^\n]*", "", text)
    letters = re.sub(r"\s+", "", text)
    if re.search(r"[^TN]", letters):
        raise BadInput(f"a path holds only T and N: {text.strip()!r}")
    return list(letters)


def count(code, entries, function, path, trace):
    """function: NAME, or NAME@START-STOP (hex addresses) for a stretch such as one loop pass."""
    start = stop = None
    if "@" in function:
        function, span = function.split("@", 1)
        try:
            start, stop = (int(a, 16) for a in span.split("-"))
        except ValueError:
            raise BadInput(f"a stretch is NAME@START-STOP in hex: {function}@{span}")
    decisions = parse_decisions(path)
    counter = Counter(code, entries, trace)
    counter.run(function, decisions, start, stop)
    if decisions:
        raise PathError(f"{function} returned with {len(decisions)} decision(s) left over")
    return counter


def main():
    parser = argparse.ArgumentParser(prog="cycle_count", description=__doc__.split("\n")[0])
    parser.add_argument("--version", action="version", version="cycle_count 1.0")
    parser.add_argument("--elf", required=True, help="the linked image")
    parser.add_argument("--paths", help='file of lines "name function period decisions"')
    parser.add_argument("--trace", action="store_true", help="print every instruction of the path")
    parser.add_argument("--split", action="store_true", help="cycles per function called from the counted one")
    parser.add_argument("function", nargs="?")
    parser.add_argument("path", nargs="*")
    args = parser.parse_args()
    try:
        code, entries = disassemble(args.elf)
        jobs = []
        if args.paths:
            for number, line in enumerate(open(args.paths), 1):
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                fields = line.split()
                if len(fields) < 3 or not (fields[2] == "-" or fields[2].isdigit()):
                    raise BadInput(f"{args.paths}:{number}: expected 'name function period decisions'")
                period = None if fields[2] == "-" else int(fields[2])
                jobs.append((fields[0], fields[1], period, "".join(fields[3:])))
        elif args.function:
            jobs.append((args.function, args.function, None, "".join(args.path)))
        else:
            parser.error("give a function and its path, or --paths")
        load = strict_load = 0.0
        for number, (name, function, period, path) in enumerate(jobs):
            if args.trace:
                print(f"{name}:")
            c = count(code, entries, function, path, args.trace)
            if number == 0 or args.trace:
                print(f"{'path':<24}{'instructions':>13}{'cycles':>8}{'strict':>8}{'calls':>7}{'pool loads':>12}"
                      f"{'with entry/exit':>17}")
            total = ""
            if period:
                frame = ENTRY + EXIT + (2 * LAZY_FP if c.uses_fpu else 0)
                total = f"{c.cycles + frame} / {c.strict + frame}"
                load += (c.cycles + frame) / period
                strict_load += (c.strict + frame) / period
            print(f"{name:<24}{c.instructions:>13}{c.cycles:>8}{c.strict:>8}{c.calls:>7}{c.pool_loads:>12}{total:>17}")
            if args.split and len(c.split) > 1:
                for part, cycles in c.split.items():
                    print(f"  {part or 'own code':<35}{cycles:>8}")
        if load:
            print(f"interrupt load: {100 * load:.1f} % ({100 * strict_load:.1f} % strict)")
    except BadInput as e:
        print(f"cycle_count: {e}", file=sys.stderr)
        return 2
    except PathError as e:
        print(f"cycle_count: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"cycle_count: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
