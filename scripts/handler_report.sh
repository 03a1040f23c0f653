#!/usr/bin/env bash
# Sizes and disassembly checks of the two fast handlers, from the target build.
#
#   scripts/handler_report.sh [TARGET_BUILD_DIR]     (default: build/target)
#
# Build the target preset into that folder first. The image Tovane.elf is
# checked, not the objects: under link-time optimisation the objects hold
# only the compiler's intermediate code, and the image is what runs. Prints
# the size of SysTick_Handler and VADC0_G0_0_IRQHandler (arm-none-eabi-nm
# --size-sort -S, literal pools included), then checks the disassembly:
#   - neither handler calls anything (bl, blx, or a branch to another
#     function, which is how a tail call or a soft-float helper would show);
#   - the conversion interrupt has no floating-point instruction (all VFP
#     mnemonics begin with "v"): it must not pay for FPU context stacking;
#   - no fused multiply-add (vfma, vfms, vfnma, vfnms) anywhere in the image:
#     the controller's arithmetic rounds every product and sum on its own.
#     (vmla/vmls are the chained, separately rounded forms and are allowed.)
# Exits 1 on a violation, 2 when the image or the tools are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/target}
nm_tool=arm-none-eabi-nm
objdump_tool=arm-none-eabi-objdump

for tool in "$nm_tool" "$objdump_tool"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "handler_report: $tool not found (install binutils-arm-none-eabi)" >&2
    exit 2
  fi
done
if [ ! -d "$build_dir" ]; then
  echo "handler_report: no build folder '$build_dir' (cmake --preset target -B $build_dir && cmake --build $build_dir)" >&2
  exit 2
fi

image="$build_dir/Tovane.elf"
if [ ! -f "$image" ]; then
  echo "handler_report: no Tovane.elf in '$build_dir': build the target preset there first" >&2
  exit 2
fi

handlers=(SysTick_Handler VADC0_G0_0_IRQHandler)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

echo "Handler sizes in $image ($nm_tool --size-sort -S, bytes):"
sizes=$("$nm_tool" --size-sort -S "$image")
for h in "${handlers[@]}"; do
  hex=$(awk -v sym="$h" '$4 == sym { print $2 }' <<<"$sizes")
  if [ -z "$hex" ]; then
    fail "$h not found in $image"
    continue
  fi
  printf '  %-24s %5d (0x%s)\n' "$h" "$((16#$hex))" "$hex"
done

# Instruction lines of one function: " c0001a:\tmnemonic\toperands".
disassembly() {
  "$objdump_tool" -d --no-show-raw-insn --disassemble="$1" "$image" |
    awk -v sym="$1" '$0 ~ "^[0-9a-f]+ <" sym ">:" { on = 1; next } /^[0-9a-f]+ </ { on = 0 } on'
}

for h in "${handlers[@]}"; do
  body=$(disassembly "$h")
  if [ -z "$body" ]; then
    fail "no disassembly for $h"
    continue
  fi
  calls=$(grep -E '^\s*[0-9a-f]+:\s+blx?(\.[nw])?\s' <<<"$body" || true)
  # Branches name their target as <function+offset>; one naming another
  # function leaves the handler.
  away=$(grep -E '^\s*[0-9a-f]+:\s+(b[a-z]*|cbn?z)(\.[nw])?\s.*<' <<<"$body" | grep -vE "<$h(\+0x[0-9a-f]+)?>" || true)
  if [ -n "$calls$away" ]; then
    fail "$h calls out:"
    printf '%s\n%s\n' "$calls" "$away" | sed '/^$/d; s/^/    /'
  else
    echo "ok: $h contains no call (bl, blx, branch to another function)"
  fi
done

fp=$(disassembly VADC0_G0_0_IRQHandler | grep -E '^\s*[0-9a-f]+:\s+v[a-z]' || true)
if [ -n "$fp" ]; then
  fail "VADC0_G0_0_IRQHandler uses the floating-point unit:"
  sed 's/^/    /' <<<"$fp"
else
  echo "ok: VADC0_G0_0_IRQHandler contains no floating-point instruction"
fi

fused=$("$objdump_tool" -d --no-show-raw-insn "$image" | grep -E '^\s*[0-9a-f]+:\s+vfn?m[as]' || true)
if [ -n "$fused" ]; then
  fail "fused multiply-add in the image:"
  sed 's/^/    /' <<<"$fused"
else
  echo "ok: no vfma/vfms/vfnma/vfnms in the image"
fi

if [ "$failures" -ne 0 ]; then
  echo "handler_report: $failures check(s) failed"
  exit 1
fi
echo "handler_report: all checks hold"
