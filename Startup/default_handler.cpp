// The handler of every exception and interrupt that has no handler of its own.
#include "startup.h"

#include "Tovane_services.h"

#if defined(TOVANE_HOST)
// The host test ends the wait here; on the chip only a reset does.
extern "C" [[noreturn]] void tovane_host_halt(void);
#define HALT() tovane_host_halt()
#else
#define HALT() \
  for (;;) {   \
  }
#endif

extern "C" void Default_Handler(void) {
  // A fault taken while the converter runs would leave the gates following the
  // timers, with trips, limitation and state machine dead until reset. Both
  // operations act at once, from any context, and need no stack data, clock or
  // timer. None of our handlers preempts this one: the exceptions and
  // interrupts that end here run at priority 0 or a fixed, more urgent one,
  // so the stage stays parked.
  BRIDGE_CFG_OFF;
  SYNC_CFG_OFF;
  HALT();
}
