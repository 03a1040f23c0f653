// The exception model around the image's own handlers: the interrupted
// context (core and floating-point registers, stack pointer, FP context flag)
// comes back exactly as it was, with the FP registers stacked lazily when the
// handler uses the FPU; a held-off interrupt waits, and an equal priority
// never preempts.
#include <unicorn/unicorn.h>

#include <cstring>

#include "emu_chip.h"
#include "xmc4200.h"

namespace {

using tovane::emu::CortexM4;
using tovane::test::address_of;
using tovane::test::EmuChip;

constexpr uint32_t kFpca = 1u << 2;

// Runs the control tick taken from thread mode (a call that has not started)
// and returns the thread's registers before and after.
struct Context {
  uint32_t r[13], sp, control, s[16], fpscr;
};

Context context(CortexM4& cpu) {
  Context c{};
  for (int i = 0; i < 13; ++i) c.r[i] = cpu.reg(UC_ARM_REG_R0 + i);
  c.sp = cpu.reg(UC_ARM_REG_SP);
  c.control = cpu.reg(UC_ARM_REG_CONTROL) & 0x7u;  // nPRIV, SPSEL, FPCA: all of CONTROL on the M4
  for (int i = 0; i < 16; ++i) c.s[i] = cpu.reg(UC_ARM_REG_S0 + i);
  c.fpscr = cpu.reg(UC_ARM_REG_FPSCR);
  return c;
}

TEST(EmuExceptions, TheTickLeavesTheInterruptedContextAsItFoundIt) {
  for (bool fp_live : {false, true}) {
    SCOPED_TRACE(fp_live ? "live FP context: 26-word frame, FP registers stacked lazily" : "8-word frame");
    EmuChip chip;
    EmuChip::core_as_main_leaves_it();
    CortexM4& cpu = chip.cpu();
    cpu.start_call(tovane::emu::kCallReturn);
    for (int i = 0; i < 13; ++i) cpu.set_reg(UC_ARM_REG_R0 + i, 0x1000u * static_cast<uint32_t>(i) + 7u);
    for (int i = 0; i < 16; ++i) cpu.set_reg(UC_ARM_REG_S0 + i, 0x3F800000u + static_cast<uint32_t>(i));
    cpu.set_reg(UC_ARM_REG_SP, cpu.reg(UC_ARM_REG_SP) - 4u);  // not 8-byte aligned: the frame realigns
    cpu.set_reg(UC_ARM_REG_CONTROL, fp_live ? kFpca : 0u);
    const Context before = context(cpu);
    cpu.raise(SysTick_IRQn);
    ASSERT_TRUE(cpu.take_pending());
    EXPECT_EQ(cpu.reg(UC_ARM_REG_LR), fp_live ? 0xFFFFFFE9u : 0xFFFFFFF9u);
    EXPECT_EQ(cpu.reg(UC_ARM_REG_SP) % 8u, 0u);
    EXPECT_EQ(before.sp - cpu.reg(UC_ARM_REG_SP), fp_live ? 0x6Cu : 0x24u);
    ASSERT_TRUE(cpu.run_to_return());
    const Context after = context(cpu);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(after.r[i], before.r[i]) << "r" << i;
    EXPECT_EQ(after.sp, before.sp);
    EXPECT_EQ(after.control, before.control);
    if (fp_live) {
      for (int i = 0; i < 16; ++i) EXPECT_EQ(after.s[i], before.s[i]) << "s" << i;
      EXPECT_EQ(after.fpscr, before.fpscr);
    }
    EXPECT_EQ(chip.global("RT_base"), 1u) << "the tick ran";
    EXPECT_EQ(cpu.handler_tally(15).calls, 1u);
    EXPECT_FALSE(cpu.faulted()) << cpu.last_fault();
  }
}

TEST(EmuExceptions, HeldOffOrEqualPriorityWaitsMoreUrgentPreempts) {
  EmuChip chip;
  EmuChip::core_as_main_leaves_it();
  CortexM4& cpu = chip.cpu();
  cpu.start_call(tovane::emu::kCallReturn);
  cpu.set_reg(UC_ARM_REG_BASEPRI, PRIO_CONVERSION_IRQ << 2);  // the firmware's hold-off
  cpu.raise(VADC0_G0_0_IRQn);
  EXPECT_FALSE(cpu.take_pending()) << "held off at its own priority";
  cpu.set_reg(UC_ARM_REG_BASEPRI, 0u);
  EXPECT_TRUE(cpu.take_pending());

  // In the conversion interrupt: another request at the same priority waits
  // for its return (then tail-chains), SysTick (less urgent) too.
  NVIC->IP[USIC0_0_IRQn].set_raw(PRIO_CONVERSION_IRQ << 2);
  cpu.raise(USIC0_0_IRQn);
  cpu.raise(SysTick_IRQn);
  EXPECT_FALSE(cpu.take_pending());
  EXPECT_EQ(cpu.active_exception(), 16 + VADC0_G0_0_IRQn);
  ASSERT_TRUE(cpu.run_to_return());
  EXPECT_EQ(cpu.handler_tally(16 + VADC0_G0_0_IRQn).calls, 1u);
  EXPECT_EQ(cpu.handler_tally(16 + USIC0_0_IRQn).calls, 1u);
  EXPECT_EQ(cpu.handler_tally(15).calls, 1u);
  EXPECT_FALSE(cpu.faulted()) << cpu.last_fault();
}

}  // namespace

// An interrupt taken inside an IT block: the frame keeps the block's state,
// the handler runs unconditioned, and after the return the rest of the block
// obeys its conditions again.
TEST(EmuExceptions, AnInterruptInsideAnItBlockResumesTheBlock) {
  for (const uint32_t r0 : {0u, 1u}) {
    SCOPED_TRACE(r0 == 0 ? "eq: moveq runs" : "ne: movne runs");
    EmuChip chip;
    EmuChip::core_as_main_leaves_it();
    CortexM4& cpu = chip.cpu();
    // cmp r0,#0; itte eq; msreq basepri,r2; moveq r1,#1; movne r1,#2; bx lr.
    // A write of BASEPRI ends the engine's block, so for r0 = 0 the tick it
    // unmasks comes in before `moveq`, two instructions of the block to go.
    // For r0 = 1 the write is skipped and the tick runs after the return.
    const uint16_t code[] = {0x2800, 0xBF06, 0xF382, 0x8811, 0x2101, 0x2102, 0x4770};
    const uint32_t at = tovane::emu::kDsramBase + 0x1000u;
    std::memcpy(cpu.memory(at, sizeof code), code, sizeof code);
    cpu.start_call(at);
    cpu.set_reg(UC_ARM_REG_R0, r0);
    cpu.set_reg(UC_ARM_REG_R1, 0u);
    cpu.set_reg(UC_ARM_REG_R2, 0u);        // BASEPRI 0: nothing masked
    cpu.set_reg(UC_ARM_REG_BASEPRI, 1u);   // everything masked until then
    cpu.raise(SysTick_IRQn);
    ASSERT_TRUE(cpu.run_to_return()) << cpu.last_fault();
    EXPECT_FALSE(cpu.faulted()) << cpu.last_fault();
    EXPECT_EQ(cpu.handler_tally(15).calls, r0 == 0 ? 1u : 0u);
    EXPECT_EQ(cpu.reg(UC_ARM_REG_R1), r0 == 0 ? 1u : 2u);
  }
}
