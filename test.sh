#!/usr/bin/env bash
# Runs every test: builds the host (plain and with sanitizers) and the target,
# then runs the host test suites (the emu tests run the target's image).
# Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh

jobs=$(nproc)
echo "== lint"
scripts/lint.sh

for preset in host host-asan target; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

echo "== handler checks on the target objects"
scripts/handler_report.sh build/target
echo "== image checks: vector table, fused multiply-add, calls, memory, stack"
cmake --build --preset target --target image-report

echo "== cycle budget of the image, emulated"
scripts/cycle_budget.sh build/host build/target

echo "== test host"
ctest --preset host -j "$jobs"
# The emulated image's closed-loop and start-up runs (seconds of simulated
# time each) take minutes under the sanitizers; the other emu tests run there.
echo "== test host-asan"
ctest --preset host-asan -j "$jobs" -E 'EmuClosedLoop|EmuStartUp'

