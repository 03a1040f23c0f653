#!/usr/bin/env python3
"""Checks the linked Tovane image and prints its size table and stack report.

Checks (each violation is printed; the exit status is then 1):
  - vector table: 128 words; initial stack pointer; reset vector; SysTick
    (exception 15) and interrupts 18, 84, 85 at the firmware's handlers;
    every other entry at Default_Handler, the core's reserved entries 0;
  - no fused multiply-add instruction anywhere in the code;
  - no call (direct, indirect or tail) in the two fast handlers;
  - .data + .bss within 400 bytes;
  - worst-case stack within the stack: main, plus the handlers nested by
    priority, plus a fault on top, each interrupt level with an exception
    frame that holds the floating-point state. Own frames come from the
    compiler's -fstack-usage files (.su); functions without one (run-time
    library) are measured from their prologue. A tail call is counted like a
    call (conservative).

Usage: image_report.py --elf build/target/Tovane.elf --build build/target
                       --config Tovane_code/Tovane_config.h
Exit status: 0 clean, 1 violation, 2 bad input (missing file or tool).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

FAST_HANDLERS = ["SysTick_Handler", "VADC0_G0_0_IRQHandler"]
# Which priority constant of Tovane_config.h each handler runs at.
HANDLER_PRIORITY = {
    "SysTick_Handler": "PRIO_CONTROL_TICK",
    "USIC0_0_IRQHandler": "PRIO_UART_RX",
    "USIC0_1_IRQHandler": "PRIO_UART_TX",
    "VADC0_G0_0_IRQHandler": "PRIO_CONVERSION_IRQ",
}
# Vector table entry -> handler; every other entry Default_Handler.
VECTOR_HANDLERS = {1: "Reset_Handler", 15: "SysTick_Handler", 16 + 18: "VADC0_G0_0_IRQHandler",
                   16 + 84: "USIC0_0_IRQHandler", 16 + 85: "USIC0_1_IRQHandler"}
RESERVED_ENTRIES = {7, 8, 9, 10, 13}
VECTOR_WORDS = 128
DATA_LIMIT = 400
# Exception entry on a Cortex-M4F with the FPU in use: R0-R3, R12, LR, PC, xPSR
# (32 bytes) + S0-S15, FPSCR and a reserved word (72 bytes) + up to 4 bytes to
# align the frame to 8 bytes. Lazy stacking reserves the space in every case.
EXCEPTION_FRAME = 32 + 72 + 4
FMA = re.compile(r"^v(fma|fms|fnma|fnms)\b")


class BadInput(Exception):
    pass


def run(tool, *args):
    try:
        return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout
    except FileNotFoundError:
        raise BadInput(f"{tool} not found (Debian package binutils-arm-none-eabi)")
    except subprocess.CalledProcessError as e:
        raise BadInput(f"{tool} failed: {e.stderr.strip()}")


def bare_name(name):
    """'void {anonymous}::Pause(uint32_t)' or '(anonymous namespace)::Pause(unsigned long)' -> 'Pause'."""
    name = name.replace("(anonymous namespace)", "{anonymous}")
    head = name.split("(", 1)[0]
    return head.split(" ")[-1].split("::")[-1]


class Image:
    def __init__(self, elf, prefix):
        self.elf = elf
        self.prefix = prefix
        self.symbols = {}     # bare name -> address (functions: without the Thumb bit)
        self.functions = {}   # bare name -> (start, end)
        for line in self.tool("readelf", "-sW", elf).splitlines():
            f = line.split()
            if len(f) < 8 or not f[0].endswith(":") or f[3] not in ("FUNC", "NOTYPE", "OBJECT"):
                continue
            address, size, kind, name = int(f[1], 16), int(f[2], 0), f[3], f[7]
            self.symbols.setdefault(name, address)
            if kind == "FUNC":
                start = address & ~1
                self.functions[name] = (start, start + size)
        demangled = self.tool("c++filt", *self.functions.keys()).splitlines()
        self.bare = {m: bare_name(d) for m, d in zip(self.functions.keys(), demangled)}
        self.code = self.disassemble()

    def tool(self, name, *args):
        return run(self.prefix + name, *args)

    def disassemble(self):
        """mangled function name -> list of (address, mnemonic, operands)."""
        code, current = {}, None
        for line in self.tool("objdump", "-d", "--no-show-raw-insn", self.elf).splitlines():
            m = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
            if m:
                current = m.group(2) if m.group(2) in self.functions else None
                if current:
                    code[current] = []
                continue
            m = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
            if m and current and not m.group(2).startswith("."):
                code[current].append((int(m.group(1), 16), m.group(2), m.group(3)))
        return code

    def constructor_tables_empty(self):
        s = self.symbols
        return s.get("__preinit_array_start") == s.get("__preinit_array_end") and \
            s.get("__init_array_start") == s.get("__init_array_end")

    def function_at(self, address):
        for name, (start, end) in self.functions.items():
            if start <= address < end:
                return name
        return None

    def calls(self, name):
        """Direct callees (mangled), and a list of indirect call sites, of function `name`."""
        callees, indirect = set(), []
        start, end = self.functions[name]
        for address, mnemonic, operands in self.code.get(name, []):
            op = mnemonic.split(".")[0]
            target = re.match(r"^([0-9a-f]+) <", operands)
            if op in ("bl", "blx") and target:
                callees.add(self.function_at(int(target.group(1), 16)))
            elif op in ("blx",) or (op == "bx" and operands.strip() != "lr") or \
                    (op in ("mov", "ldr") and operands.startswith("pc,")):
                indirect.append(f"{address:08x}: {mnemonic} {operands}")
            elif re.match(r"^b(eq|ne|cs|cc|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?$", op) and target:
                to = int(target.group(1), 16)
                if not start <= to < end:
                    callees.add(self.function_at(to))  # tail call
        callees.discard(None)
        return callees, indirect


def check_vectors(image, violations):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "vectors.bin")
        image.tool("objcopy", "-O", "binary", "--only-section=.vectors", image.elf, out)
        data = open(out, "rb").read()
    if len(data) != VECTOR_WORDS * 4:
        violations.append(f"vector table: {len(data)} bytes in .vectors, expected {VECTOR_WORDS * 4}")
        print("Vector table: missing or of the wrong size")
        return
    words = [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]
    if words[0] != image.symbols.get("__stack_top"):
        violations.append(f"vector 0: 0x{words[0]:08x} is not __stack_top")
    wrong = 0
    for entry in range(1, VECTOR_WORDS):
        if entry in RESERVED_ENTRIES:
            expected, what = 0, "0 (reserved)"
        else:
            handler = VECTOR_HANDLERS.get(entry, "Default_Handler")
            if handler not in image.functions:
                violations.append(f"vector {entry}: {handler} is not in the image")
                continue
            expected, what = image.functions[handler][0] | 1, handler
        if words[entry] != expected:
            wrong += 1
            violations.append(f"vector {entry}: 0x{words[entry]:08x}, expected {what}")
    print(f"Vector table: {VECTOR_WORDS} words, " + ("all entries as expected" if wrong == 0 else f"{wrong} wrong"))


def check_fma(image, violations):
    found = [f"{image.bare[name]} {a:08x}: {m} {o}" for name, code in image.code.items()
             for a, m, o in code if FMA.match(m)]
    for f in found:
        violations.append(f"fused multiply-add: {f}")
    print(f"Fused multiply-add instructions: {len(found)}")


def check_fast_handlers(image, violations):
    for handler in FAST_HANDLERS:
        if handler not in image.functions:
            violations.append(f"{handler} is not in the image")
            continue
        callees, indirect = image.calls(handler)
        for c in sorted(image.bare[c] for c in callees):
            violations.append(f"{handler} calls {c}")
        for site in indirect:
            violations.append(f"{handler} makes an indirect call or jump: {site}")
        print(f"{handler}: {len(image.code[handler])} instructions, "
              + ("no calls" if not callees and not indirect else "CALLS"))


def section_sizes(image, violations):
    sizes = {}
    for line in image.tool("size", "-A", "-d", image.elf).splitlines():
        f = line.split()
        if len(f) == 3 and f[0].startswith(".") and f[1].isdigit():
            sizes[f[0]] = int(f[1])
    code = sum(sizes.get(s, 0) for s in (".vectors", ".text", ".ARM.extab", ".ARM.exidx", ".init_arrays"))
    data, bss, stack = sizes.get(".data", 0), sizes.get(".bss", 0), sizes.get(".stack", 0)
    print("\nSizes (bytes)")
    print(f"  {'.vectors':<12}{sizes.get('.vectors', 0):>8}")
    print(f"  {'.text':<12}{sizes.get('.text', 0):>8}   code and constants")
    print(f"  {'.data':<12}{data:>8}   initialised variables (load image in flash)")
    print(f"  {'.bss':<12}{bss:>8}   zero-initialised variables")
    print(f"  {'.stack':<12}{stack:>8}")
    print(f"  flash {code + data} of 262144, RAM {stack + data + bss}")
    if data + bss > DATA_LIMIT:
        violations.append(f".data + .bss = {data + bss} bytes, above {DATA_LIMIT}")
    return stack


def read_su(build, image):
    """bare name -> (bytes, qualifiers), the largest where names repeat.

    Under link-time optimisation the link writes them (Tovane.elf.ltrans*.su)
    with the image's own names, mangled where the compiler made a copy of a
    function (_Z13DisplayValluei.part.0)."""
    entries = []
    for root, _, files in os.walk(build):
        for f in files:
            if not f.endswith(".su"):
                continue
            for line in open(os.path.join(root, f)):
                parts = line.rstrip("\n").split("\t")
                if len(parts) == 3:
                    entries.append((parts[0].split(":", 3)[-1], int(parts[1]), parts[2]))
    mangled = [name for name, _, _ in entries if name.startswith("_Z")]
    plain = dict(zip(mangled, image.tool("c++filt", *mangled).splitlines())) if mangled else {}
    frames = {}
    for raw, size, qualifiers in entries:
        name = bare_name(plain.get(raw, raw))
        if name not in frames or size > frames[name][0]:
            frames[name] = (size, qualifiers)
    return frames


def prologue_frame(image, name):
    """Bytes pushed and reserved by the first instructions of a function without a .su entry."""
    total = 0
    for _, mnemonic, operands in image.code.get(name, [])[:8]:
        op = mnemonic.split(".")[0]
        if op == "push" or (op == "stmdb" and operands.startswith("sp!")):
            regs = re.search(r"\{(.*)\}", operands)
            if regs:
                total += 4 * count_registers(regs.group(1))
        elif op == "vpush":
            regs = re.search(r"\{(.*)\}", operands)
            if regs:
                width = 8 if regs.group(1).strip().startswith("d") else 4
                total += width * count_registers(regs.group(1))
        elif op in ("sub", "subw") and operands.startswith("sp"):
            m = re.search(r"#(\d+)", operands)
            if m:
                total += int(m.group(1))
    return total


def count_registers(text):
    n = 0
    for item in text.split(","):
        item = item.strip()
        m = re.match(r"^[a-z]+(\d+)-[a-z]+(\d+)$", item)
        n += int(m.group(2)) - int(m.group(1)) + 1 if m else 1
    return n


class StackWalk:
    def __init__(self, image, frames, violations):
        self.image, self.frames, self.violations = image, frames, violations
        self.memo, self.estimated = {}, set()

    def own(self, name):
        bare = self.image.bare.get(name, name)
        if bare in self.frames:
            size, qualifiers = self.frames[bare]
            if "dynamic" in qualifiers and "bounded" not in qualifiers:
                self.violations.append(f"{bare}: stack use not bounded ({qualifiers})")
            return size
        self.estimated.add(bare)
        return prologue_frame(self.image, name)

    def worst(self, name, path=()):
        """(bytes, deepest call chain) from entry to `name` down."""
        if name not in self.image.functions:
            self.violations.append(f"{name} is not in the image")
            return 0, []
        if name in path:
            self.violations.append("recursion: " + " -> ".join(self.image.bare[n] for n in path + (name,)))
            return 0, [name]
        if name in self.memo:
            return self.memo[name]
        callees, indirect = self.image.calls(name)
        if self.image.bare.get(name) == "__libc_init_array" and self.image.constructor_tables_empty():
            indirect = []  # it calls through the constructor tables only
        for site in indirect:
            self.violations.append(f"{self.image.bare[name]}: indirect call, stack not bounded: {site}")
        deepest, chain = 0, []
        for c in callees:
            size, sub = self.worst(c, path + (name,))
            if size > deepest:
                deepest, chain = size, sub
        result = (self.own(name) + deepest, [name] + chain)
        self.memo[name] = result
        return result


def read_priorities(config):
    text = open(config).read()
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"\b(PRIO_\w+)\s*=\s*(\d+)", text)}


def stack_report(image, build, config, stack_size, violations):
    frames = read_su(build, image)
    if not frames:
        raise BadInput(f"no .su files under {build}: is the image built with -fstack-usage?")
    priorities = read_priorities(config)
    walk = StackWalk(image, frames, violations)

    def chain_text(chain):
        return " > ".join(image.bare[n] for n in chain)

    print("\nStack (bytes): worst case, contexts nested from the least urgent up")
    print(f"  {'context':<24}{'priority':>9}{'code':>7}{'frame':>7}{'total':>8}   deepest chain")
    main_size, main_chain = walk.worst("main")
    total = main_size
    print(f"  {'main':<24}{'-':>9}{main_size:>7}{0:>7}{total:>8}   {chain_text(main_chain)}")

    # One handler per priority level can be active at a time (equal levels do
    # not preempt); more urgent levels nest on top of less urgent ones.
    levels = {}
    for handler, constant in HANDLER_PRIORITY.items():
        if constant not in priorities:
            raise BadInput(f"{constant} not found in {config}")
        if handler not in image.functions:
            violations.append(f"{handler} is not in the image")
            continue
        size, chain = walk.worst(handler)
        level = priorities[constant]
        if level not in levels or size > levels[level][1]:
            levels[level] = (handler, size, chain)
    for level in sorted(levels, reverse=True):
        handler, size, chain = levels[level]
        total += size + EXCEPTION_FRAME
        print(f"  {handler:<24}{level:>9}{size:>7}{EXCEPTION_FRAME:>7}{total:>8}   {chain_text(chain)}")
    fault_size, fault_chain = walk.worst("Default_Handler")
    total += fault_size + EXCEPTION_FRAME
    print(f"  {'fault (Default_Handler)':<24}{'<0':>9}{fault_size:>7}{EXCEPTION_FRAME:>7}{total:>8}   "
          f"{chain_text(fault_chain)}")
    print(f"  worst case {total} of {stack_size} ({stack_size - total} spare)")
    # Reset_Handler enters main with the stack pointer set back to the top.
    reset_size, reset_chain = walk.worst("Reset_sequence")
    print(f"  before main (not nested with the above): {reset_size}   {chain_text(reset_chain)}")
    if not image.constructor_tables_empty():
        violations.append("the constructor tables are not empty: static constructors run before main")
    if walk.estimated:
        print("  measured from the prologue (no .su): " + ", ".join(sorted(walk.estimated)))
    if total > stack_size:
        violations.append(f"worst-case stack {total} bytes exceeds the {stack_size}-byte stack")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--elf", required=True, help="the linked Tovane.elf")
    parser.add_argument("--build", required=True, help="build folder holding the .su files")
    parser.add_argument("--config", required=True, help="Tovane_config.h (handler priorities)")
    parser.add_argument("--tools-prefix", default="arm-none-eabi-")
    args = parser.parse_args()
    try:
        for path in (args.elf, args.build, args.config):
            if not os.path.exists(path):
                raise BadInput(f"{path} does not exist")
        if shutil.which(args.tools_prefix + "objdump") is None:
            raise BadInput(f"{args.tools_prefix}objdump not found (Debian package binutils-arm-none-eabi)")
        image = Image(args.elf, args.tools_prefix)
        violations = []
        print(f"Image {args.elf}")
        check_vectors(image, violations)
        check_fma(image, violations)
        check_fast_handlers(image, violations)
        stack_size = section_sizes(image, violations)
        stack_report(image, args.build, args.config, stack_size, violations)
    except BadInput as e:
        print(f"image_report: {e}", file=sys.stderr)
        return 2
    if violations:
        print(f"\n{len(violations)} violation(s):")
        for v in violations:
            print(f"  {v}")
        return 1
    print("\nimage checks: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
