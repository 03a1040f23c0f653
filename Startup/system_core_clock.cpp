// The core clock in Hz, as the clock module last computed it. Chip build only:
// on the host the platform defines it, with the firmware's other globals.
#include "system_xmc4200.h"

uint32_t SystemCoreClock = 80000000u;
