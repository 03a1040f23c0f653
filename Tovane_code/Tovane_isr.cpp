// The interrupt handlers. The control tick and the conversion interrupt run up
// to 30 000 and 250 000 times a second: straight-line code, no calls, no loops.
#include "Tovane_isr.h"

#include "Tovane_main.h"
#include "Tovane_services.h"
#include "xmc4200.h"

extern "C" void SysTick_Handler(void) {}

extern "C" void VADC0_G0_0_IRQHandler(void) {}

extern "C" void USIC0_0_IRQHandler(void) {}

extern "C" void USIC0_1_IRQHandler(void) {}
