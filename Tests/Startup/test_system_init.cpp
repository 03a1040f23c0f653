// SystemInit and SystemCoreClockUpdate on the chip model: the exact writes of
// the processor and clock set-up, the waits and time-outs, and the clock
// computed back from the registers.
#include <vector>

#include "clock_model.h"
#include "firmware_test.h"
#include "scu_clock_fields.h"
#include "system_xmc4200.h"

namespace {

using tovane::host::Access;
using tovane::host::ExpectedSequence;
using tovane::test::ClockScenario;
using tovane::test::install_clock_model;

class SystemClock : public FirmwareTest {
 protected:
  // Registers with other bits set at reset, to show that only the named fields change.
  static void reset_values() {
    SCB->CCR.set_raw(0x200u | SCB_CCR_UNALIGN_TRP);
    FLASH0->FCON.set_raw(0x10000006u);
  }

  // The values include the bits preset by reset_values(), so a test must call that before
  // SystemInit: CCR keeps 0x200 and loses only the trap bit, FCON keeps its top digit.
  static void processor_set_up(ExpectedSequence& s) {
    s.rmw(&SCB->CPACR, 0x00F00000u).rmw(&SCB->CCR, 0x200u).write(&SCU_CLK->CLKCLR, 0x20u)
        .rmw(&FLASH0->FCON, 0x10000003u);
  }

  // LOAD takes one less than the cycles wanted because the period is LOAD + 1. Writing VAL clears
  // an old COUNTFLAG, which could otherwise end the new wait at once. The write that stops the
  // timer afterwards is left to the caller.
  static void stopwatch(ExpectedSequence& s, uint32_t cycles) {
    s.write(&SysTick->CTRL, 0u).write(&SysTick->LOAD, cycles - 1u).write(&SysTick->VAL, 0u)
        .write(&SysTick->CTRL, 5u);
  }

  // The last value read from `cell` before the write of `value` to `written`.
  static uint32_t last_read_before(const void* cell, const void* written, uint32_t value) {
    uint32_t last = 0xDEADBEEFu;
    for (const Access& a : bus().log()) {
      // The value is part of the match because registers such as PLLCON1 are written several
      // times, and it picks out the step meant.
      if (a.kind == Access::Write && a.cell == written && a.value == value) return last;
      if (a.kind == Access::Read && a.cell == cell) last = a.value;
    }
    // ADD_FAILURE does not end the function, so a value still has to be returned.
    ADD_FAILURE() << "no such write";
    return last;
  }
};

TEST_F(SystemClock, SetsUpProcessorAndRaisesThePllTo80MHzInThreeSteps) {
  install_clock_model(ClockScenario{});
  reset_values();
  // Cleared so that the 80 MHz checked at the end can only come from SystemInit.
  SystemCoreClock = 0u;
  SystemInit();

  ExpectedSequence expected;
  processor_set_up(expected);
  expected.rmw(&SCU_OSC->OSCHPCTRL, 0x00020000u).write(&SCU_PLL->PLLCON2, 0u)
      .rmw(&SCU_PLL->PLLCON0, PLLCON0_VCOBYP);
  // One stopwatch covers both the crystal and the lock wait; it is stopped only after the bypass
  // ends.
  stopwatch(expected, 5000000u);
  // The input is disconnected while the dividers change and reconnected before RESLD, as the model
  // counts towards lock only with FINDIS clear. K2DIV starts at 19: 480 MHz / 20 = 24 MHz, the
  // speed of the backup clock, so the later switch to the PLL causes no jump.
  expected.rmw(&SCU_PLL->PLLCON0, PLLCON0_VCOBYP | PLLCON0_FINDIS).write(&SCU_PLL->PLLCON1, 0x01134f01u)
      .rmw(&SCU_PLL->PLLCON0, PLLCON0_VCOBYP).rmw(&SCU_PLL->PLLCON0, PLLCON0_VCOBYP | PLLCON0_RESLD)
      .rmw(&SCU_PLL->PLLCON0, 0u).write(&SysTick->CTRL, 0u);
  // The CPU, peripheral and timer dividers are set before SYSCLKCR selects the PLL.
  expected.write(&SCU_CLK->CPUCLKCR, 0u).write(&SCU_CLK->PBCLKCR, 0u).write(&SCU_CLK->CCUCLKCR, 0u)
      .write(&SCU_CLK->SYSCLKCR, 0x10000u);
  stopwatch(expected, 1200u);  // 50 us at 24 MHz
  // K2DIV 7 gives 480 / 8 = 60 MHz, and K2DIV 5 below gives 480 / 6 = 80 MHz.
  expected.write(&SysTick->CTRL, 0u).write(&SCU_PLL->PLLCON1, 0x01074f01u);
  stopwatch(expected, 3000u);  // 50 us at 60 MHz
  expected.write(&SysTick->CTRL, 0u).write(&SCU_PLL->PLLCON1, 0x01054f01u);
  // The expected sequence names no polling reads, so the waits are checked separately below.
  EXPECT_EQ(expected.mismatch(bus().log()), "");

  // Each step waited for what it needs: the crystal before the dividers, the
  // lock before the bypass ends, normal mode before the switch, the pauses.
  EXPECT_EQ(last_read_before(&SCU_PLL->PLLSTAT, &SCU_PLL->PLLCON1, 0x01134f01u) & PLLSTAT_OSC_USABLE,
            PLLSTAT_OSC_USABLE);
  EXPECT_NE(last_read_before(&SCU_PLL->PLLSTAT, &SCU_PLL->PLLCON0, 0u) & PLLSTAT_VCOLOCK, 0u);
  // The model refreshes VCOBYST only when PLLSTAT is read, so this holds only if SystemInit read
  // it again after clearing VCOBYP.
  EXPECT_EQ(last_read_before(&SCU_PLL->PLLSTAT, &SCU_CLK->SYSCLKCR, 0x10000u) & PLLSTAT_VCOBYST, 0u);
  EXPECT_NE(last_read_before(&SysTick->CTRL, &SCU_PLL->PLLCON1, 0x01074f01u) & SYSTICK_CTRL_COUNTFLAG, 0u);
  EXPECT_NE(last_read_before(&SysTick->CTRL, &SCU_PLL->PLLCON1, 0x01054f01u) & SYSTICK_CTRL_COUNTFLAG, 0u);

  EXPECT_EQ(SystemCoreClock, 80000000u);
  // Integer division: 80000000 / 30000 gives 2666, less 1 for the reload.
  EXPECT_EQ(SystemCoreClock / 30000u - 1u, 2665u) << "the control tick's reload";
  EXPECT_EQ(SysTick->CTRL.raw() & SysTick_CTRL_ENABLE_Msk, 0u) << "main finds SysTick stopped";
}

TEST_F(SystemClock, StaysOnTheBackupClockWhenCrystalOrPllDoNotComeUpIn5000000Cycles) {
  struct Case {
    const char* what;
    ClockScenario scenario;
  };
  for (const Case& c : {Case{"no crystal", {false, true, 4}}, Case{"PLL never locks", {true, false, 4}}}) {
    tovane::host::reset();
    install_clock_model(c.scenario);
    SystemInit();
    EXPECT_EQ(SystemCoreClock, 24000000u) << c.what;
    std::vector<uint32_t> loads;
    bool clock_switched = false;
    for (const Access& a : bus().writes()) {
      if (a.cell == &SysTick->LOAD) loads.push_back(a.value);
      if (a.cell == &SCU_CLK->SYSCLKCR || a.cell == &SCU_CLK->CPUCLKCR) clock_switched = true;
    }
    // A single LOAD value shows that the time-out is not started anew between the crystal and the
    // lock wait.
    EXPECT_EQ(loads, std::vector<uint32_t>{4999999u}) << c.what;
    EXPECT_FALSE(clock_switched) << c.what;
    EXPECT_EQ(SysTick->CTRL.raw() & SysTick_CTRL_ENABLE_Msk, 0u) << c.what;
    size_t polls = 0;
    for (const Access& a : bus().log()) polls += a.kind == Access::Read && a.cell == &SysTick->CTRL;
    // At 64 clocks a read, the full time-out takes at least 78125 reads of CTRL.
    EXPECT_GE(polls * tovane::test::kCyclesPerPoll, 5000000u) << c.what << ": gave up before the time-out";
  }
}

// No clock model is installed here: the registers simply hold a locked PLL that already drives the
// system. Beyond the processor set-up, the log must show no write, since touching the PLL would
// disturb the running clock.
TEST_F(SystemClock, WarmRestartKeepsTheRunningPllAndOnlyRecomputesTheClock) {
  reset_values();
  SCU_PLL->PLLSTAT.set_raw(PLLSTAT_VCOLOCK);
  SCU_PLL->PLLCON1.set_raw(0x01054f01u);
  SCU_CLK->SYSCLKCR.set_raw(SYSCLKCR_SYSSEL_PLL);
  SystemCoreClock = 0u;
  SystemInit();
  ExpectedSequence expected;
  processor_set_up(expected);
  EXPECT_EQ(expected.mismatch(bus().log()), "");
  EXPECT_EQ(SystemCoreClock, 80000000u);
}

TEST_F(SystemClock, CoreClockFollowsTheClockRegisters) {
  struct Row {
    const char* what;
    uint32_t sysclkcr, cpuclkcr, pllcon1, pllcon2, pllstat;
    uint32_t hz;
  };
  // The crystal rows follow from 12 MHz: the VCO runs at 480 MHz and is divided by K2DIV + 1, then
  // by SYSDIV + 1 and CPUDIV + 1. The 24 MHz backup clock as PLL input doubles 80 to 160 MHz. In
  // the largest N row, 24 MHz * 128 = 3072000000 still fits uint32_t but not a signed 32-bit
  // integer.
  const Row rows[] = {
      {"80 MHz tree", 0x10000u, 0u, 0x01054f01u, 0u, PLLSTAT_VCOLOCK, 80000000u},
      {"K2DIV 7", 0x10000u, 0u, 0x01074f01u, 0u, PLLSTAT_VCOLOCK, 60000000u},
      {"K2DIV 19", 0x10000u, 0u, 0x01134f01u, 0u, PLLSTAT_VCOLOCK, 24000000u},
      {"SYSDIV 1", 0x10001u, 0u, 0x01054f01u, 0u, PLLSTAT_VCOLOCK, 40000000u},
      {"CPUDIV 1", 0x10000u, 1u, 0x01054f01u, 0u, PLLSTAT_VCOLOCK, 40000000u},
      {"PLL fed by the backup clock", 0x10000u, 0u, 0x01054f01u, 1u, PLLSTAT_VCOLOCK, 160000000u},
      {"prescaler mode: crystal / (K1DIV + 1)", 0x10000u, 0u, 0x01054f01u, 0u, PLLSTAT_VCOBYST, 6000000u},
      {"largest N, no 32-bit overflow", 0x10000u, 0u, 0x007f7f00u, 1u, PLLSTAT_VCOLOCK, 24000000u},
      {"backup clock", 0u, 0u, 0x01054f01u, 0u, PLLSTAT_VCOLOCK, 24000000u},
      {"backup clock, SYSDIV 2", 2u, 0u, 0u, 0u, 0u, 8000000u},
  };
  // Every row sets all five registers, so none depends on the row before it.
  for (const Row& r : rows) {
    SCU_CLK->SYSCLKCR.set_raw(r.sysclkcr);
    SCU_CLK->CPUCLKCR.set_raw(r.cpuclkcr);
    SCU_PLL->PLLCON1.set_raw(r.pllcon1);
    SCU_PLL->PLLCON2.set_raw(r.pllcon2);
    SCU_PLL->PLLSTAT.set_raw(r.pllstat);
    SystemCoreClockUpdate();
    EXPECT_EQ(SystemCoreClock, r.hz) << r.what;
  }
}

}  // namespace
