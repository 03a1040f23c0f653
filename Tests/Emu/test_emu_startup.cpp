// Start-up of the image from reset: SystemInit with the modelled clock,
// the copy of the variables, main, and the first control ticks.
#include "Tovane_config.h"
#include "emu_chip.h"
#include "xmc4200.h"

namespace {

using tovane::test::EmuChip;

uint32_t pin(unsigned n) { return tovane::host::pin_code(PORT0, n); }

// Inputs at which the converter starts: input voltage in its window, no
// current, a frequency command of about 150 kHz.
void healthy_inputs() {
  VADC_G0->RES[1].set_raw(0u);
  VADC_G0->RES[2].set_raw(1879u);
  VADC_G0->RES[3].set_raw(1300u);
}

// Runs `seconds` after main, noting whether a control tick ever left the stage running.
bool ran_the_stage(EmuChip& chip, double seconds) {
  bool ran = false;
  const uint32_t status = tovane::test::address_of("Status_register");
  chip.cpu().set_handler_done([&](int exception) {
    if (exception == tovane::emu::kSysTickException) ran = ran || (chip.cpu().read32(status) & SRbit_Running) != 0u;
  });
  chip.cpu().run_until(tovane::host::kernel().now() + static_cast<tovane::host::Cycles>(seconds * 80e6));
  return ran;
}

TEST(EmuStartUp, BootsThroughSystemInitToMainAt80MHzAndRunsTheStage) {
  EmuChip chip;
  healthy_inputs();
  ASSERT_TRUE(chip.run_to_main()) << chip.cpu().last_fault();
  EXPECT_EQ(chip.global("SystemCoreClock"), 80000000u);
  EXPECT_EQ(chip.global("RTs05_AftSt"), DELAY_S05_AFTST) << "initialised data copied";
  EXPECT_EQ(SCB->VTOR.raw(), tovane::emu::kFlashBase);
  EXPECT_TRUE(ran_the_stage(chip, 1.2)) << chip.cpu().last_fault() << " status " << chip.global("Status_register")
                                        << " fault " << chip.global("Fault_register") << " ticks "
                                        << chip.cpu().handler_tally(15).calls << " conv " << chip.cpu().handler_tally(34).calls
                                        << " RT_s05 " << chip.global("RT_s05") << " Uin " << chip.global("Uin_real");
  EXPECT_FALSE(chip.cpu().faulted()) << chip.cpu().last_fault();
  EXPECT_EQ(chip.global("Fault_register"), 0u);
  EXPECT_EQ(SysTick->LOAD.raw(), 80000000u / (INTERRUPT_FREQ * 1000) - 1u);
}

TEST(EmuStartUp, OnTheBackupClockTheStageNeverStartsAndTheExternalFaultIsSet) {
  EmuChip chip(tovane::emu::ClockOptions{true, false});
  healthy_inputs();
  ASSERT_TRUE(chip.run_to_main()) << chip.cpu().last_fault();
  EXPECT_EQ(chip.global("SystemCoreClock"), 24000000u);
  EXPECT_FALSE(ran_the_stage(chip, 1.2));
  EXPECT_NE(chip.global("Fault_register") & FRbit_External, 0u);
  for (unsigned p = 0; p < 6; ++p) EXPECT_EQ(pin(p), 0x10u) << "P0." << p;
  EXPECT_EQ(PORT0->OUT.raw() & 0x3Fu, 0u);
  EXPECT_FALSE(chip.cpu().faulted()) << chip.cpu().last_fault();
}

}  // namespace
