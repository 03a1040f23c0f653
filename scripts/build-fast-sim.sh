#!/usr/bin/env bash
# Builds build/host-pgo/Sim/tovane-sim with profile-guided optimisation, for
# long soaks and sweeps: the same simulator, laid out for the paths a run
# takes (about 5 to 10 % less wall time, see Sim/README.md). It builds the
# simulator once to record a training run (the bench: default and long-run on
# both plants), builds it again from that record, and then checks that the
# result gives the same CSV and event log, byte for byte, as the plain host
# build on `default` with both plants; it removes its binary if not.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
fast=build/host-pgo/Sim/tovane-sim
plain=build/host/Sim/tovane-sim

echo "build-fast-sim: plain build"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs" --target tovane-sim

echo "build-fast-sim: build that records a training run"
rm -rf build/host-pgo/profile
cmake --preset host-pgo -DTOVANE_PROFILE=generate >/dev/null
cmake --build --preset host-pgo -j "$jobs" --target tovane-sim
"$fast" --bench --no-progress >/dev/null

echo "build-fast-sim: build laid out from the record"
cmake --preset host-pgo -DTOVANE_PROFILE=use >/dev/null
cmake --build --preset host-pgo -j "$jobs" --target tovane-sim

echo "build-fast-sim: comparing its results with the plain build's"
check=$(mktemp -d)
trap 'rm -rf "$check"' EXIT
mkdir "$check/plain" "$check/fast"
for plant in exact averaged; do
  for build in plain fast; do
    # Each build writes a file of the same name, in its own folder: the log
    # names it. The wall time is the only line that may differ.
    (cd "$check/$build" && "$OLDPWD/${!build}" default --plant "$plant" --no-progress --csv "$plant.csv" |
      grep -v " wall " >"$plant.log")
  done
  if ! cmp -s "$check/plain/$plant.csv" "$check/fast/$plant.csv" ||
     ! cmp -s "$check/plain/$plant.log" "$check/fast/$plant.log"; then
    rm -f "$fast"
    echo "build-fast-sim: the profile-guided build gives other results than $plain on default ($plant plant);" \
         "its binary is removed" >&2
    exit 1
  fi
done
echo "build-fast-sim: $fast is ready (same results as $plain on default, both plants)"
