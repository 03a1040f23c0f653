// Entry points of the start-up that the vector table names besides the
// firmware's four handlers (xmc4200_handlers.h).
#ifndef TOVANE_STARTUP_H
#define TOVANE_STARTUP_H

extern "C" {
void Reset_Handler(void);
// Every other exception and interrupt, faults included: parks the power stage,
// then waits for a reset.
void Default_Handler(void);
}

#endif
