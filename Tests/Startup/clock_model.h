// The clock system of the chip model, as SystemInit drives it.
//
// What it models:
// - SysTick counting core clocks while CTRL.ENABLE is set. The model has no
//   time of its own while the firmware polls, so each read of CTRL stands for
//   kCyclesPerPoll clocks (coarse, to keep a 5 000 000-clock time-out short on
//   the host; the chip counts in its own hardware); COUNTFLAG reads 1 once LOAD + 1 clocks have passed
//   since VAL was written, and reading CTRL clears it.
// - The crystal oscillator: with a crystal fitted, the oscillator watchdog's
//   PLLLV, PLLHV and PLLSP read 1 from the `polls`-th read of PLLSTAT after
//   OSCHPCTRL selected crystal mode (MODE = 0).
// - The PLL: VCOBYST follows VCOBYP; RESLD (reads 0) restarts lock detection;
//   VCOLOCK reads 1 from the `polls`-th read of PLLSTAT after that, while VCO
//   and PLL are powered, the input connected and the crystal usable - unless
//   the scenario says the PLL never locks.
// - Reset values (assumed): OSCHPCTRL MODE = 3 (off), PLLCON0 with VCOBYP,
//   VCOPWD and PLLPWD set, PLLCON2 PINSEL = 1 (backup clock), PLLSTAT VCOBYST.
// What it does not model: frequencies, divider limits, loss of lock, the
// backup clock's trimming, any effect of the clock on other peripherals.
#ifndef TOVANE_TESTS_CLOCK_MODEL_H
#define TOVANE_TESTS_CLOCK_MODEL_H

#include <cstdint>

namespace tovane::test {

constexpr uint32_t kCyclesPerPoll = 64;

struct ClockScenario {
  bool crystal = true;
  bool pll_locks = true;
  unsigned polls = 4;
};

// Sets the reset values above and watches the registers; after host::reset().
void install_clock_model(const ClockScenario& scenario);

}  // namespace tovane::test

#endif
