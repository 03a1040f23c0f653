// What differs between the chip and the host run of the same firmware, beyond
// the registers: where the shared state lives, what ends a main-loop pass, and
// how the fastest handler reaches the globals.
#ifndef TOVANE_PLATFORM_H
#define TOVANE_PLATFORM_H

#include <stdint.h>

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
#define TOVANE_MAIN
#define MAIN_LOOP_STEP(service) ((void)0)
#define TOVANE_TEXT_OF_ITS_OWN(name)
// The host binds each block to its own model cells: no common base.
#define TOVANE_BLOCK_BASE(block) (block)
#define TOVANE_BLOCK_NEAR(base, block, neighbour) ((void)(base), (neighbour))
static inline uintptr_t Tovane_in_register(uintptr_t value) { return value; }
#else
// Every global in one initialised section, zeros included: the handlers reach
// all of them from one anchor register instead of one for the initialised and
// one for the zeroed ones. Costs a flash copy of the zeroed ones (332 bytes).
#define TOVANE_GLOBAL __attribute__((section(".data.tovane_state")))
#define MAIN_LOOP_CONTINUES() 1
// The globals are reached from one anchor register (section anchors, whole
// image at once). A handler with too few free registers for it loads each
// address from its own literal instead: cheaper than saving and restoring a
// register on every entry.
#define TOVANE_LITERAL_ADDRESSES __attribute__((optimize("no-section-anchors")))
// A function in a code section of its own: literals that its inline assembly
// loads are placed right behind it, within reach of a PC-relative load,
// however large the rest of the image grows.
#define TOVANE_TEXT_OF_ITS_OWN(name) __attribute__((section(".text." name)))
// main runs the main-loop services inlined, the whole loop without a call:
// the calls, returns and register saves of four services cost about 50
// cycles per pass. What they call is inlined too, but for the serial
// monitor's reply, kept out of line so that a pass without a request saves
// no register.
#define TOVANE_MAIN __attribute__((flatten))
// A local symbol where each service of the pass begins (it emits no
// instruction): the emulator finds there the start of a pass and where its
// time goes. The compiler may copy a mark along with the code after it; each
// copy gets a number of its own (Tovane_pass_Fault_observer_41, ...). The
// memory clobber keeps each service's memory accesses on its side of the mark.
#define MAIN_LOOP_STEP(service) __asm__ volatile("Tovane_pass_" #service "_%=:" ::: "memory")
// Neighbouring blocks of one peripheral (the timer's global part and its
// slices) written from one register: the compiler is shown the base only as
// a register value, so it reaches each neighbour by an offset in the store
// instead of loading that neighbour's address from a literal of its own. The
// empty asm emits no instruction; being volatile, it stays among the other
// volatile accesses, so the base is taken only where the writes begin instead
// of holding a register through the arithmetic before them.
#define TOVANE_BLOCK_BASE(block) (Tovane_in_register((uintptr_t)(block)))
#define TOVANE_BLOCK_NEAR(base, block, neighbour) \
  ((decltype(neighbour))((base) + ((uintptr_t)(neighbour) - (uintptr_t)(block))))
static inline __attribute__((always_inline)) uintptr_t Tovane_in_register(uintptr_t address) {
  __asm__ volatile("" : "+r"(address));
  return address;
}
#endif

#endif
