// Init_ADC: the exact register writes, values and order, and its two waits,
// which the ADC start-up model ends the way the chip does (after a few polls).
#include <vector>

#include "Tovane_init.h"
#include "adc_start_up_model.h"
#include "firmware_test.h"

namespace {

using tovane::host::Access;
using tovane::host::ExpectedSequence;

class InitAdc : public FirmwareTest {
 protected:
  // Reads of `cell` logged before the first write to `until`.
  static std::vector<uint32_t> reads_before(const void* cell, const void* until) {
    std::vector<uint32_t> values;
    for (const Access& a : bus().log()) {
      if (a.kind == Access::Write && a.cell == until) break;
      if (a.kind == Access::Read && a.cell == cell) values.push_back(a.value);
    }
    return values;
  }
};

TEST_F(InitAdc, WritesTheGroupConfigurationInOrderAndEnablesInterrupt18AtPriority15) {
  tovane::host::install_adc_start_up_model(3);
  Init_ADC();
  ExpectedSequence expected;
  expected.rmw(&SCU_CLK->CGATCLR0, 0x01u).rmw(&SCU_RESET->PRSET0, 0x01u).rmw(&SCU_RESET->PRCLR0, 0x01u)
      .write(&VADC->CLC, 0u).write(&VADC->OCS, 0u).write(&VADC->GLOBCFG, 0x80008001u)
      .write(&VADC_G0->CHASS, 0x08u)
      .write(&VADC_G0->QCTRL0, 0x8000c900u).write(&VADC_G0->QMR0, 5u).write(&VADC_G0->QINR0, 0xe3u)
      .write(&VADC->BRSSEL[0], 0x31u).write(&VADC->BRSCTRL, 0xc900u).write(&VADC->BRSMR, 0x15u)
      .write(&VADC_G0->CHCTR[0], 0x10001u).write(&VADC_G0->CHCTR[3], 0x200000u)
      .write(&VADC_G0->CHCTR[4], 0x20001u).write(&VADC_G0->CHCTR[5], 0x30001u)
      .write(&VADC_G0->ICLASS[0], 0x100u).write(&VADC_G0->ICLASS[1], 0u)
      .write(&VADC_G0->RCR[0], 0x170000u).write(&VADC_G0->RCR[1], 0u).write(&VADC_G0->RCR[2], 0u)
      .write(&VADC_G0->RCR[3], 0u)
      // The calibration is still running here: its read-only flag comes back in the write.
      .rmw(&VADC_G0->ARBCFG, 0x10000003u).rmw(&VADC_G0->ARBPR, 0x07000003u)
      .write(&NVIC->IP[18], 60u).write(&NVIC->ISER[0], 1u << 18);
  EXPECT_EQ(expected.mismatch(bus().log()), "");
  EXPECT_TRUE(tovane::host::interrupts().enabled(VADC0_G0_0_IRQn));
  EXPECT_EQ(tovane::host::interrupts().priority_byte(VADC0_G0_0_IRQn), 60u);
}

TEST_F(InitAdc, WaitsForTheModuleClockAndForTheEndOfTheCalibration) {
  for (unsigned polls : {3u, 7u}) {
    tovane::host::reset();
    tovane::host::install_adc_start_up_model(polls);
    Init_ADC();
    // Nothing after the clock request until DISS has cleared.
    const auto clc = reads_before(&VADC->CLC, &VADC->OCS);
    ASSERT_EQ(clc.size(), polls) << polls;
    EXPECT_EQ(clc.back(), 0u);
    // The interrupt is enabled only once CAL reads 0 (the arbiter's own
    // read-modify-write counts as one poll).
    const auto arbcfg = reads_before(&VADC_G0->ARBCFG, &NVIC->IP[18]);
    ASSERT_EQ(arbcfg.size(), polls) << polls;
    EXPECT_EQ(arbcfg.back() & 0x10000000u, 0u);
  }
}

}  // namespace
