#!/usr/bin/env bash
# Runs every test: builds the host (plain and with sanitizers) and the target,
# then runs the host test suites. Installs what is missing first.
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

for preset in host host-asan; do
  echo "== test $preset"
  ctest --preset "$preset" -j "$jobs"
done
