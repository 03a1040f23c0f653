// What differs between the chip and the host run of the same firmware, beyond
// the registers: where the shared state lives and what ends a main-loop pass.
#ifndef TOVANE_PLATFORM_H
#define TOVANE_PLATFORM_H

#if defined(TOVANE_HOST)
// On the host every global of the firmware is kept in one section, so that the
// chip model can put them all back to their initial values, as a reset does.
#define TOVANE_GLOBAL __attribute__((section("tovane_state")))
// Hands control to the host side at the end of every main-loop pass; the host
// may end the run there (false).
extern "C" bool tovane_host_main_loop_pass_done(void);
#define MAIN_LOOP_CONTINUES() tovane_host_main_loop_pass_done()
#else
#define TOVANE_GLOBAL
#define MAIN_LOOP_CONTINUES() 1
#endif

#endif
