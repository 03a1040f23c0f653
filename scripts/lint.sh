#!/usr/bin/env bash
# Static analysis of the firmware and its register layer, as built for the chip.
# Disabled checks, each for a reason:
#   cstyleCast   - the register layer turns a fixed chip address into a block
#                  pointer, ((PORT_Type *)0x48028000UL), the idiom every device
#                  header uses; the firmware reaches registers only through it.
#   missingIncludeSystem - the standard headers are the compiler's, not ours.
set -euo pipefail
cd "$(dirname "$0")/.."
cppcheck --quiet --error-exitcode=1 --std=c++20 --language=c++ --inline-suppr \
  --enable=warning,style,performance,portability \
  --suppress=cstyleCast --suppress=missingIncludeSystem \
  -UTOVANE_HOST -I Tovane_code -I Device \
  Tovane_code Device Startup 2>&1
echo "lint: firmware clean"
