/*
 * Plays the oscillator, PLL and SysTick behind their registers so that the polling loops of
 * start-up code can end. Installing it loads reset values and hooks handlers onto the registers;
 * those that keep state share one Clock. Writes start or restart the countdowns, and reads of
 * PLLSTAT and SysTick CTRL move them on, so a status bit comes up only while the firmware polls.
 */
#include "clock_model.h"

#include <memory>

#include "host.h"
#include "scu_clock_fields.h"

namespace tovane::test {

namespace {

struct Clock {
  ClockScenario scenario;
  uint32_t systick_elapsed = 0;
  unsigned osc_reads_left = 0;
  bool osc_usable = false;
  unsigned lock_reads_left = 0;
  bool locked = false;
};

bool vco_may_lock(const Clock& clock) {
  const uint32_t con0 = SCU_PLL->PLLCON0.raw();
  return clock.scenario.pll_locks && clock.osc_usable &&
         (con0 & (PLLCON0_VCOPWD | PLLCON0_PLLPWD | PLLCON0_FINDIS)) == 0u;
}

void refresh_pll_status(Clock& clock) {
  // The oscillator goes first, so the read that makes it usable already counts towards the lock. A
  // count of 0 is idle: with polls at 4 the bits appear on the fourth read, with 0 never.
  if (clock.osc_reads_left != 0 && --clock.osc_reads_left == 0) clock.osc_usable = true;
  if (clock.lock_reads_left != 0 && vco_may_lock(clock) && --clock.lock_reads_left == 0) clock.locked = true;
  uint32_t status = (SCU_PLL->PLLCON0.raw() & PLLCON0_VCOBYP) != 0u ? PLLSTAT_VCOBYST : 0u;
  if (clock.osc_usable) status |= PLLSTAT_OSC_USABLE;
  if (clock.locked) status |= PLLSTAT_VCOLOCK;
  SCU_PLL->PLLSTAT.set_raw(status);
}

}  // namespace

void install_clock_model(const ClockScenario& scenario) {
  // Each capturing handler holds its own copy of this pointer, so the state outlives the call.
  auto clock = std::make_shared<Clock>();
  clock->scenario = scenario;
  using host::bus;

  SCU_OSC->OSCHPCTRL.set_raw(OSCHPCTRL_MODE_Msk);
  SCU_PLL->PLLCON0.set_raw(PLLCON0_VCOBYP | PLLCON0_VCOPWD | PLLCON0_PLLPWD);
  SCU_PLL->PLLCON2.set_raw(PLLCON2_PINSEL);
  SCU_PLL->PLLSTAT.set_raw(PLLSTAT_VCOBYST);

  bus().on_write(&SCU_OSC->OSCHPCTRL, [clock](uint32_t value) {
    const bool crystal_mode = (value & OSCHPCTRL_MODE_Msk) == 0u;
    clock->osc_usable = false;
    clock->osc_reads_left = crystal_mode && clock->scenario.crystal ? clock->scenario.polls : 0u;
  });
  bus().on_write(&SCU_PLL->PLLCON0, [clock](uint32_t value) {
    if ((value & PLLCON0_RESLD) != 0u) {
      clock->locked = false;
      clock->lock_reads_left = clock->scenario.polls;
      // RESLD must not stay set, or the next read-modify-write would restart the lock count.
      SCU_PLL->PLLCON0.set_raw(value & ~PLLCON0_RESLD);
    }
  });
  bus().on_read(&SCU_PLL->PLLSTAT, [clock] { refresh_pll_status(*clock); });

  bus().on_write(&SysTick->VAL, [clock](uint32_t) {
    clock->systick_elapsed = 0;
    SysTick->CTRL.set_raw(SysTick->CTRL.raw() & ~SYSTICK_CTRL_COUNTFLAG);
  });
  bus().on_write(&SysTick->CTRL, [](uint32_t value) { SysTick->CTRL.set_raw(value & ~SYSTICK_CTRL_COUNTFLAG); });
  bus().on_read(&SysTick->CTRL, [clock] {
    uint32_t ctrl = SysTick->CTRL.raw() & ~SYSTICK_CTRL_COUNTFLAG;  // the previous read cleared it
    if ((ctrl & SysTick_CTRL_ENABLE_Msk) != 0u) {
      const uint32_t period = SysTick->LOAD.raw() + 1u;
      clock->systick_elapsed += kCyclesPerPoll;
      if (clock->systick_elapsed >= period) {
        // The remainder carries over: with LOAD 1199 the 19th read reaches 1216 clocks, sets the
        // flag and keeps 16.
        clock->systick_elapsed -= period;
        ctrl |= SYSTICK_CTRL_COUNTFLAG;
      }
    }
    SysTick->CTRL.set_raw(ctrl);
  });
}

}  // namespace tovane::test
