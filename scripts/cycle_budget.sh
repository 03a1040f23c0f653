#!/usr/bin/env bash
# The image's cycle budget, from the emulator's cycle table.
#
#   scripts/cycle_budget.sh [HOST_BUILD_DIR [TARGET_BUILD_DIR]]
#                                    (default: build/host build/target)
#
# Runs Tovane.elf in the emulated XMC4200 (tovane-sim --image --cycles) over
# the first 1.5 s of the default scenario, which starts the converter and runs
# it with the rectifiers on for 0.4 s, and prints each figure beside its
# budget:
#   - conversion interrupt without a trip, longest call with entry and exit:
#     at rest (the capacitive-mode counter stays at 0: every switching period
#     out of capacitive mode) and counting (the counter moved);
#   - control tick, longest call with entry, exit and lazy stacking;
#   - main-loop pass started in the running state with the rectifiers on
#     (Running and SyncEn), longest, without the handlers;
#   - interrupt load at the shortest switching period (320 clocks): longest
#     conversion interrupt (at rest; counting) / 320 + longest control tick /
#     tick period.
# The emulator's counts are deterministic: a figure changes only when the code
# does. A figure over its ceiling fails. A budget the image does not meet yet
# has today's figure as its ceiling ("held at"), so a regression still fails
# while the gap stays in plain view.
# Exits 1 when a figure is over its ceiling or missing, 2 when a build or the
# command line is wrong.
set -euo pipefail

program=cycle_budget
usage="usage: scripts/cycle_budget.sh [HOST_BUILD_DIR [TARGET_BUILD_DIR]]"
case "${1:-}" in
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  --version)
    echo "$program 1.0"
    exit 0
    ;;
  -*)
    echo "$program: unknown option '$1'" >&2
    echo "$usage" >&2
    exit 2
    ;;
esac
if [ $# -gt 2 ]; then
  echo "$program: too many arguments" >&2
  echo "$usage" >&2
  exit 2
fi

# Build folders given are taken from where the script is called, the defaults
# from the repository.
host_dir=$(realpath -m "${1:-$(dirname "$0")/../build/host}")
target_dir=$(realpath -m "${2:-$(dirname "$0")/../build/target}")
sim="$host_dir/Sim/tovane-sim"
image="$target_dir/Tovane.elf"
if [ ! -x "$sim" ]; then
  echo "$program: no $sim: build the host preset first (cmake --build --preset host)" >&2
  exit 2
fi
if [ ! -f "$image" ]; then
  echo "$program: no $image: build the target preset first (cmake --build --preset target)" >&2
  exit 2
fi

# name ; start of its row or line in the cycle table ; unit ; budget ; ceiling
# Ceilings above their budget are the figures of the image when this check was
# set up; lower one whenever the image gets faster.
budgets=(
  "conversion interrupt, at rest;  VADC0_G0_0_IRQHandler, at rest ;cycles;40;40"
  "conversion interrupt, counting;  VADC0_G0_0_IRQHandler, counting ;cycles;40;40"
  "control tick;  SysTick_Handler (control tick) ;cycles;280;280"
  "main-loop pass, Running|SyncEn;  main-loop pass, Running|SyncEn ;cycles;450;450"
  "load at period 320, at rest;  at the shortest period (320 clocks), at rest:;%;25;22.44"
  "load at period 320, counting;  at the shortest period (320 clocks), counting:;%;25;25"
)

span=1.5  # seconds
if ! table=$("$sim" --image "$image" default --duration "$span" --cycles --quiet --no-progress); then
  echo "$program: $sim --image $image failed" >&2
  exit 1
fi
if grep -q '^faults:' <<<"$table"; then
  echo "$program: the image faulted in the emulator:" >&2
  grep '^faults:' <<<"$table" >&2
  exit 1
fi

failed=0
echo "cycle budget of $image (emulated, first $span s of the default scenario):"
for entry in "${budgets[@]}"; do
  IFS=';' read -r name start unit budget ceiling <<<"$entry"
  line=$(grep -F -- "$start" <<<"$table" | head -n 1 || true)
  if [ "$unit" = % ]; then
    figure=$(sed -n 's/.*= \([0-9.]*\) %$/\1/p' <<<"$line")
  else
    figure=$(awk '$NF ~ /^[0-9]+$/ { print $NF }' <<<"$line")
  fi
  if [ -z "$figure" ]; then
    printf '  %-32s %-14s FAIL: not measured (missing or not run)\n' "$name" "-"
    failed=1
    continue
  fi
  if awk -v f="$figure" -v b="$budget" 'BEGIN { exit !(f + 0 > b + 0) }'; then
    limit="budget $budget not met: held at $ceiling"
  elif awk -v c="$ceiling" -v b="$budget" 'BEGIN { exit !(c + 0 > b + 0) }'; then
    limit="budget $budget met (ceiling $ceiling: lower it)"
  else
    limit="budget $budget"
  fi
  if awk -v f="$figure" -v c="$ceiling" 'BEGIN { exit !(f + 0 > c + 0) }'; then
    verdict="FAIL: over $ceiling"
    failed=1
  else
    verdict=ok
  fi
  printf '  %-32s %-14s %-36s %s\n' "$name" "$figure $unit" "$limit" "$verdict"
done
if [ "$failed" -ne 0 ]; then
  echo "$program: a figure is over its ceiling or missing (full table: $sim --image $image default --duration $span --cycles --quiet)" >&2
  exit 1
fi
