// Faults of the image's code end in HardFault through the vector table, whose
// handler parks the stage: a floating-point instruction while CPACR denies
// the FPU (the engine alone would run it), and a store to no memory.
#include <cstring>

#include "emu_chip.h"
#include "xmc4200.h"

namespace {

using tovane::test::EmuChip;

uint32_t pin(unsigned n) { return tovane::host::pin_code(PORT0, n); }

void stage_on() {
  PORT0->IOCR4.set_raw(0x0000a098u);
  PORT0->IOCR0.set_raw(0x98a09898u);
}

void expect_parked_in_hard_fault(EmuChip& chip, const char* why) {
  EXPECT_TRUE(chip.cpu().faulted());
  EXPECT_NE(chip.cpu().last_fault().find(why), std::string::npos) << chip.cpu().last_fault();
  EXPECT_EQ(chip.cpu().active_exception(), tovane::emu::kHardFault);
  for (unsigned p = 0; p < 6; ++p) EXPECT_EQ(pin(p), 0x10u) << "P0." << p;
}

TEST(EmuFaults, FloatingPointWhileCpacrDeniesTheFpuTakesHardFault) {
  EmuChip chip;
  ASSERT_TRUE(chip.run_to_main_loop()) << chip.cpu().last_fault();
  // A main-loop pass with the FPU denied, on a quiet chip (no tick, nothing pending).
  chip.cpu().reset();
  tovane::host::reset_registers();
  EmuChip::core_as_main_leaves_it();
  SCB->CPACR.set_raw(0u);
  stage_on();
  EXPECT_FALSE(chip.run_pass(100000u)) << "HardFault never returns";
  expect_parked_in_hard_fault(chip, "CPACR");
}

TEST(EmuFaults, StoreToNoMemoryTakesHardFault) {
  EmuChip chip;
  EmuChip::core_as_main_leaves_it();
  stage_on();
  // movs r0, #0x60; lsls r0, r0, #24; str r0, [r0]; bx lr - in RAM past the variables.
  const uint16_t code[] = {0x2060, 0x0600, 0x6000, 0x4770};
  const uint32_t at = tovane::emu::kDsramBase + 0x100u;
  std::memcpy(chip.cpu().memory(at, sizeof code), code, sizeof code);
  EXPECT_FALSE(chip.cpu().call(at, 100000u));
  expect_parked_in_hard_fault(chip, "0x60000000");
}

}  // namespace
