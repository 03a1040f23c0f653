// The register values that the firmware's start-up writes into the PWM unit,
// the ports and the ADC, written here directly so that the timed models can be
// tested on their own (the firmware's Init_PWM / Init_ADC make the same writes).
#ifndef TOVANE_TESTS_SIM_CHIP_SETUP_H
#define TOVANE_TESTS_SIM_CHIP_SETUP_H

#include <cstdint>

#include "xmc4200.h"

namespace tovane::test {

// Slices 0..3 and HRPWM0 channel 0 as configured before the global start:
// period 320, compares as at start-up, dead time 20, slice-3 compare 32
// routed to service request line 3. The global start is left to the caller.
inline void configure_pwm() {
  CCU80->GIDLC = 0x100u;
  CCU80->GCTRL = 0u;
  struct SliceSetup {
    CCU8_CC8_TypeDef* regs;
    uint32_t psl, cr1, cr2, chc, gcss;
  };
  const SliceSetup slices[] = {{CCU80_CC80, 0, 160, 0, 0, 0x1u},
                               {CCU80_CC81, 0, 0, 160, 1, 0x10u},
                               {CCU80_CC82, 0, 160, 320, 1, 0x100u},
                               {CCU80_CC83, 1, 32, 0, 0, 0x1000u}};
  unsigned n = 0;
  for (const auto& s : slices) {
    s.regs->INS = 0x10007u;
    s.regs->CMC = 1u;
    s.regs->TC = 0x404u;
    s.regs->PSL = s.psl;
    s.regs->PRS = 320u;
    s.regs->CR1S = s.cr1;
    s.regs->CR2S = s.cr2;
    s.regs->CHC = s.chc;
    s.regs->DTC = 0u;
    if (n == 3) {
      s.regs->INTE = 4u;
      s.regs->SRS = 0xcu;
    }
    CCU80->GIDLC = 1u << n;
    CCU80->GCSS = s.gcss;
    if (n == 0) {
      HRPWM0_HRC0->GC = 0x790au;
      HRPWM0_HRC0->GSEL = 0x24002400u;
      HRPWM0_HRC0->TSEL = 8u;
      HRPWM0_HRC0->PL = 0u;
      HRPWM0_HRC0->SDCR = 20u;
      HRPWM0_HRC0->SDCF = 20u;
    }
    ++n;
  }
  PORT0->IOCR4 = (PORT0->IOCR4.raw() & 0xff98ffffu) | 0x00980000u;  // P0.6: slice 3
}

inline void global_start() { SCU_GENERAL->CCUCON = 0x100u; }

// Group 0 as configured by the start-up: channel 3 on queue 0 (10-bit, RES[0],
// refill, source interrupt, trigger input 9 rising), background channels 0, 4,
// 5 (12-bit) into RES[1..3] with autoscan on the same trigger.
inline void configure_adc() {
  VADC->CLC = 0u;
  VADC->GLOBCFG = 0x80008001u;
  VADC_G0->CHASS = 0x08u;
  VADC_G0->QCTRL0 = 0x8000c900u;
  VADC_G0->QMR0 = 5u;
  VADC_G0->QINR0 = 0xe3u;
  VADC->BRSSEL[0] = 0x31u;
  VADC->BRSCTRL = 0xc900u;
  VADC->BRSMR = 0x15u;
  VADC_G0->CHCTR[0] = 0x10001u;
  VADC_G0->CHCTR[3] = 0x200000u;
  VADC_G0->CHCTR[4] = 0x20001u;
  VADC_G0->CHCTR[5] = 0x30001u;
  VADC_G0->ICLASS[0] = 0x100u;
  VADC_G0->ICLASS[1] = 0u;
  VADC_G0->RCR[0] = 0x170000u;
  VADC_G0->ARBCFG = VADC_G0->ARBCFG | 3u;
  VADC_G0->ARBPR = VADC_G0->ARBPR | 0x07000003u;
  NVIC_SetPriority(VADC0_G0_0_IRQn, 15u);
  NVIC_EnableIRQ(VADC0_G0_0_IRQn);
}

}  // namespace tovane::test

#endif
