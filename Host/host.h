// The host chip model as a whole: what a test or the simulator uses to run the
// firmware's own code on the PC.
//
// The firmware's globals, the registers of every block, the bus (log and hooks)
// and the interrupt controller together stand for one chip. reset() puts all of
// them back to their power-on state, as a reset of the chip does; a test calls
// it before it drives the firmware's functions and handlers directly. reset()
// also forgets every bus hook and timed model: create models after it.
#ifndef TOVANE_HOST_H
#define TOVANE_HOST_H

#include <cstdint>
#include <functional>

#include "bus.h"
#include "chip.h"
#include "interrupts.h"
#include "kernel.h"
#include "xmc4200.h"

namespace tovane::host {

void reset();

// Every firmware global back to its initial value (part of reset()).
void reset_firmware_state();

// Called at the end of every main-loop pass of the firmware's main; returning
// false ends main (on the chip the loop never ends). Without a hook main runs
// exactly one pass. The hook may advance time and raise interrupts.
void set_main_loop_hook(std::function<bool()> hook);

// The firmware's main, as built for the host.
int run_firmware_main();

// Field PCn of pin `pin` in a port's IOCR registers (without logging).
uint32_t pin_code(const PORT_Type* port, unsigned pin);

}  // namespace tovane::host

#endif
