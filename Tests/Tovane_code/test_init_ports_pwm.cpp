// Init_Ports and Init_PWM: the exact register writes, values and order
// (read-modify-writes included), on the chip model.
#include "Tovane_init.h"
#include "firmware_test.h"

namespace {

using tovane::host::ExpectedSequence;

class InitPortsPwm : public FirmwareTest {
 protected:
  // Request registers (write 1 to act) keep nothing of what was written: they
  // read 0, so each |= writes exactly its own bits.
  static void requests_read_as_zero() {
    for (auto* cell : {&SCU_RESET->PRSET0, &SCU_RESET->PRCLR0, &SCU_CLK->CGATCLR0, &SCU_CLK->CLKSET, &CCU80->GIDLC,
                       &CCU80->GCSS, &HRPWM0->HRCSTRG}) {
      bus().on_write(cell, [cell](uint32_t) { cell->set_raw(0u); });
    }
  }
};

TEST_F(InitPortsPwm, PortsMakeTestPinAndLedLowOutputsModeFirstAndTouchNoOtherPin) {
  // Neighbouring pins already configured, and both latches high: the masks
  // must keep the former and the order must set the mode before the latch.
  PORT2->IOCR0.set_raw(0xA5A5A5FFu);
  PORT2->OUT.set_raw(0xFFFFu);
  PORT1->IOCR0.set_raw(0xFFA5A5A5u);
  PORT1->OUT.set_raw(0xFFFFu);
  Init_Ports();
  ExpectedSequence expected;
  expected.rmw(&PORT2->IOCR0, 0xA5A5A580u).rmw(&PORT2->IOCR0, 0xA5A5A580u).rmw(&PORT2->OUT, 0xFFFEu)
      .rmw(&PORT1->IOCR0, 0x80A5A5A5u).rmw(&PORT1->IOCR0, 0x80A5A5A5u).rmw(&PORT1->OUT, 0xFFF7u);
  EXPECT_EQ(expected.mismatch(bus().log()), "");
  EXPECT_EQ(tovane::host::pin_code(PORT2, 0), 0x10u);
  EXPECT_EQ(tovane::host::pin_code(PORT1, 3), 0x10u);
}

// The registers every slice takes in the same order, INS to DTC.
void slice(ExpectedSequence& s, CCU8_CC8_TypeDef* cc, uint32_t psl, uint32_t cr1s, uint32_t cr2s, uint32_t chc) {
  s.write(&cc->INS, 0x10007u).write(&cc->CMC, 1u).write(&cc->TC, 0x404u).write(&cc->PSL, psl)
      .write(&cc->PRS, 320u).write(&cc->CR1S, cr1s).write(&cc->CR2S, cr2s).write(&cc->CHC, chc)
      .write(&cc->DTC, 0u);
}

TEST_F(InitPortsPwm, PwmConfiguresEachSliceThenStartsAllFourWithOneGlobalSignal) {
  // As main leaves them: the six power-stage pins low general-purpose outputs.
  BRIDGE_CFG_OFF;
  SYNC_CFG_OFF;
  bus().clear_log();
  requests_read_as_zero();
  Init_PWM();

  ExpectedSequence expected;
  expected.rmw(&SCU_RESET->PRSET0, 0x800080u).rmw(&SCU_RESET->PRCLR0, 0x800080u)
      .rmw(&SCU_CLK->CGATCLR0, 0x800080u).rmw(&SCU_CLK->CLKSET, 0x10u)
      .rmw(&CCU80->GIDLC, 0x100u).write(&CCU80->GCTRL, 0u);
  slice(expected, CCU80_CC80, 0u, 160u, 0u, 0u);
  expected.write(&CCU80_CC80->STC, 0u).rmw(&CCU80->GIDLC, 0x01u).rmw(&CCU80->GCSS, 0x01u);
  expected.rmw(&HRPWM0->HRBSC, 0x100u).write(&HRPWM0->HRCCFG, 0x30031u).write(&HRPWM0_HRC0->GC, 0x790au)
      .write(&HRPWM0_HRC0->GSEL, 0x24002400u).write(&HRPWM0_HRC0->TSEL, 8u).write(&HRPWM0_HRC0->PL, 0u)
      .write(&HRPWM0_HRC0->SDCR, 20u).write(&HRPWM0_HRC0->SDCF, 20u).rmw(&HRPWM0->HRCSTRG, 0x33u)
      .rmw(&HRPWM0->GLBANA, 0x40000u);
  slice(expected, CCU80_CC81, 0u, 0u, 160u, 1u);
  expected.write(&CCU80_CC81->STC, 0u).rmw(&CCU80->GIDLC, 0x02u).rmw(&CCU80->GCSS, 0x10u);
  slice(expected, CCU80_CC82, 0u, 160u, 320u, 1u);
  expected.write(&CCU80_CC82->STC, 0u).rmw(&CCU80->GIDLC, 0x04u).rmw(&CCU80->GCSS, 0x100u);
  slice(expected, CCU80_CC83, 1u, 32u, 0u, 0u);
  expected.write(&CCU80_CC83->INTE, 4u).write(&CCU80_CC83->SRS, 0xcu).rmw(&CCU80->GIDLC, 0x08u)
      .rmw(&CCU80->GCSS, 0x1000u);
  // P0.6 joins slice 3; the rectifier pin P0.4 in the same register keeps its code.
  expected.rmw(&PORT0->IOCR4, 0x00008080u).rmw(&PORT0->IOCR4, 0x00988080u);
  expected.write(&SCU_GENERAL->CCUCON, 0x100u).write(&CCU80_CC83->SWR, 0xf3fu);
  EXPECT_EQ(expected.mismatch(bus().log()), "");

  EXPECT_EQ(pin(6), 0x13u);
  for (unsigned p = 0; p < 6; ++p) EXPECT_EQ(pin(p), 0x10u) << "P0." << p;
}

}  // namespace
