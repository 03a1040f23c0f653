#!/usr/bin/env bash
# The main job: builds the host side and runs the default simulation of the
# converter (start-up, sweep and hand-over, load steps, light load with burst
# operation, an input dip with its fault and automatic restart), writing its
# event log to the terminal and its plot to default.png. Installs what is
# missing first. Further arguments go to tovane-sim (see Sim/README.md).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh

cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)"
exec build/host/Sim/tovane-sim default --plot default.png "$@"
