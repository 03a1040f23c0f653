#!/usr/bin/env bash
# The main job: builds the host side and runs the default simulation of the
# converter. Installs what is missing first. Arguments go to the simulator.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh

cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)"
exec build/host/Host/tovane-host-run "$@"
