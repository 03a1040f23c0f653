// What differs between the chip and the host run of the same firmware, beyond
// the registers: where the shared state lives, what ends a main-loop pass, and
// how the fastest handler reaches the globals.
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
// Nothing to lay out on the host.
#define TOVANE_LITERAL_ADDRESSES
#define TOVANE_OWN_FUNCTION
#else
#define TOVANE_GLOBAL
#define MAIN_LOOP_CONTINUES() 1
// The globals are reached from one anchor register (section anchors, whole
// image at once). A handler with too few free registers for it loads each
// address from its own literal instead: cheaper than saving and restoring a
// register on every entry.
#define TOVANE_LITERAL_ADDRESSES __attribute__((optimize("no-section-anchors")))
// The main-loop services stay functions of their own in the image, each with
// its symbol, instead of being inlined into main by the link: the emulator
// calls, measures and interrupts each of them as it runs on the chip. A call
// costs a few cycles per service and pass; what they call is still inlined,
// but for the serial monitor's reply, kept out of line so that a pass without
// a request saves no register.
#define TOVANE_OWN_FUNCTION __attribute__((noinline, externally_visible))
#endif

#endif
