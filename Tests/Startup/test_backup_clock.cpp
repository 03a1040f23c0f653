// Start-up on the backup clock: SystemInit with a PLL that never locks, then
// the firmware's own main. The timers would run at 30 % of every intended
// frequency, so the stage must never start, visibly.
#include "Tovane_isr.h"
#include "adc_start_up_model.h"
#include "clock_model.h"
#include "firmware_test.h"

namespace {

using tovane::test::ClockScenario;

constexpr int kTicksPerPass = 3;
constexpr int kTicks = 36000;  // 1.2 s: past the start delay of 1.05 s

class BackupClock : public FirmwareTest {
 protected:
  // Inputs at which the converter starts at 80 MHz: input voltage inside its
  // window, no current, a frequency command of about 150 kHz.
  static void healthy_inputs() {
    VADC_G0->RES[1].set_raw(0u);
    VADC_G0->RES[2].set_raw(1879u);  // 3800 input-voltage units
    VADC_G0->RES[3].set_raw(1300u);
  }

  // Start-up as the reset handler runs it, then main for `ticks` control
  // ticks, a few per main-loop pass. Returns whether the stage ever ran.
  static bool start_up_and_run(const ClockScenario& scenario, int ticks) {
    tovane::test::install_clock_model(scenario);
    tovane::host::install_adc_start_up_model();
    healthy_inputs();
    SystemInit();
    SystemCoreClockUpdate();
    bus().set_recording(false);
    bool ran = false;
    int passes = 0;
    tovane::host::set_main_loop_hook([&] {
      for (int k = 0; k < kTicksPerPass; ++k) tovane::host::interrupts().raise(SysTick_IRQn);
      ran = ran || (Status_register & SRbit_Running) != 0u;
      return ++passes * kTicksPerPass < ticks;
    });
    tovane::host::run_firmware_main();
    return ran;
  }
};

TEST_F(BackupClock, StageNeverStartsAndTheExternalFaultStaysSet) {
  EXPECT_FALSE(start_up_and_run(ClockScenario{true, false, 4}, kTicks));
  EXPECT_EQ(SystemCoreClock, 24000000u);
  EXPECT_NE(Fault_register & FRbit_External, 0u) << "nothing may clear it";
  for (unsigned p = 0; p < 6; ++p) EXPECT_EQ(pin(p), 0x10u) << "P0." << p;
  EXPECT_EQ(PORT0->OUT.raw() & 0x3Fu, 0u);
  // The time base still follows the actual clock: a tick every 800 clocks of 24 MHz.
  EXPECT_EQ(SysTick->LOAD.raw(), 799u);
}

TEST_F(BackupClock, TheSameStartUpWithThePllLockedRunsTheStage) {
  EXPECT_TRUE(start_up_and_run(ClockScenario{}, kTicks));
  EXPECT_EQ(SystemCoreClock, 80000000u);
  EXPECT_EQ(Fault_register & FRbit_External, 0u);
}

}  // namespace
