// The platform clock module: clock set-up at reset and the resulting core clock.
#ifndef TOVANE_SYSTEM_XMC4200_H
#define TOVANE_SYSTEM_XMC4200_H

#include <stdint.h>

extern "C" {
extern uint32_t SystemCoreClock;  // core clock in Hz, 80 000 000 once the PLL runs
void SystemInit(void);
void SystemCoreClockUpdate(void);
uint32_t AllowPLLInitByStartup(void);
}

#endif
